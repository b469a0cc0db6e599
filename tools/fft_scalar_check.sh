#!/usr/bin/env bash
# Runs every test with FFTW held to its scalar code (build-fft-scalar, Release,
# ORVALIS_FFT_SCALAR=ON). FFTW picks its codelets by CPU at run time, so a test
# that compares an FFT path with a stored result must hold with other codelets
# than the ones this machine picks; this run gives it different ones. Kept out
# of test.sh for time: it builds and runs the whole suite once more.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$root/tools/install_deps.sh"

"$root/tools/build.sh" build-fft-scalar -DCMAKE_BUILD_TYPE=Release -DORVALIS_FFT_SCALAR=ON -DORVALIS_BUILD_BENCH=OFF
echo "== release build, FFTW scalar code ==" >&2
ctest --test-dir "$root/build-fft-scalar" --output-on-failure -j "$jobs"

#!/usr/bin/env bash
# ThreadSanitizer run of the threaded code: the worker pool, the engine with the
# declipper's channels on the worker threads, and the stages. Builds build-tsan
# (Sanitize build type: -O1, no debug information) and runs those test programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$root/tools/install_deps.sh"

cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DORVALIS_TSAN=ON \
  -DORVALIS_BUILD_BENCH=OFF >&2
cmake --build "$root/build-tsan" --target core_tests stages_tests engine_tests >&2
echo "== thread sanitizer ==" >&2
# As in the other sanitizer run, the long whole-program runs stay in Release.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" GTEST_FILTER='-*EngineRun*.*' \
  ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -R '^(core|stages|engine)_tests'

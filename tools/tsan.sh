#!/usr/bin/env bash
# ThreadSanitizer run of the threaded code: the worker pool, the engine with the
# declipper's channels on the worker threads, the stages, and the web server
# with its settings hand-over to a processing engine and the displays polled
# while that engine fills them. Builds build-tsan
# (Sanitize build type: -O1, no debug information) and runs those test programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$root/tools/install_deps.sh"

cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DORVALIS_TSAN=ON \
  -DORVALIS_BUILD_BENCH=OFF >&2
cmake --build "$root/build-tsan" --target core_tests stages_tests engine_tests web_tests >&2
echo "== thread sanitizer ==" >&2
# ThreadSanitizer cannot map its shadow memory under the widest address-space
# randomisation of some kernels; without randomisation it always can. Where the
# system refuses to switch it off (some containers), run as is.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
# As in the other sanitizer run, the long whole-program runs stay in Release,
# and so does the full sweep of far setting values (thousands of short engine
# runs on one thread each; its lean form runs here).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" GTEST_FILTER='-*EngineRun*.*:*SettingExtremes.*' \
  "${no_aslr[@]}" ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -R '^(core|stages|engine|web)_tests'

#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each on its corpus of tests/fuzz/corpus.
#
#   tools/fuzz.sh [seconds] [target...]
#                               each target (default: all) for that long
#                               (default 60); new inputs go to
#                               build-fuzz/corpus/<target>, findings to
#                               build-fuzz/findings/
#   tools/fuzz.sh --ci          a short bounded run (5 s a target; not the engine
#                               settings and web request targets, whose corpora
#                               the test suites replay) after every corpus input
#                               has been run once: a reader change that fails on
#                               a known input fails here (build in build-fuzz-ci)
#
# The engine settings target takes its dictionary from the registry
# (tests/fuzz/engine_settings.dict, generated) and starts from the example
# settings files and every built-in preset as "-x" exports it (written into
# build-fuzz/seeds/ before the run), besides its own corpus.
#
# FUZZ_JOBS (1 to 3, default 1) runs that many targets at once. FUZZ_FORK (1 or
# 2) runs each target in that many child processes that go on past a finding
# (libFuzzer's -fork with -ignore_crashes), for long runs. The status is
# non-zero when a target fails: a crash, a hang of more than 10 s on one input,
# a leak or a sanitizer report; the input that caused it is in build-fuzz/findings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seconds=60
# Timed runs want speed: the targets are optimised (Release). The CI run is
# short and mostly replays the corpus: it is built at -O0, which compiles in
# about half the time, in a folder of its own.
build="$root/build-fuzz"
build_options=(-DCMAKE_BUILD_TYPE=Release)
ci=0
if [ "${1:-}" = "--ci" ]; then
  ci=1
  seconds=5
  build="$root/build-fuzz-ci"
  build_options=(-DCMAKE_BUILD_TYPE=Sanitize "-DCMAKE_CXX_FLAGS_SANITIZE=-O0 -DNDEBUG")
elif [ -n "${1:-}" ]; then
  seconds=$1
fi
if [ $# -gt 0 ]; then shift; fi
case "$seconds" in
  '' | *[!0-9]*) echo "usage: tools/fuzz.sh [seconds [target...] | --ci]" >&2; exit 2 ;;
esac
jobs=${FUZZ_JOBS:-1}
if [ "$jobs" -lt 1 ] || [ "$jobs" -gt 3 ]; then jobs=1; fi

"$root/tools/install_deps.sh" clang libclang-rt-14-dev

targets=(pcm_input settings_file parameter_text rds_text engine_settings web_request)
# The engine target runs a whole engine per input (most of a second): five
# seconds fuzz nothing, and building every audio library with the fuzzer's
# compiler would take minutes of a two-core CI run. The web request target
# links the engine too: its build was more than half of the CI fuzz build, for
# five seconds of fuzzing. The corpora of both are replayed by the test
# suites instead (the engine_settings_corpus and web_request_corpus tests of
# both builds, the sanitizer tree's under AddressSanitizer and
# UndefinedBehaviorSanitizer).
if [ "$ci" -eq 1 ]; then
  targets=(pcm_input settings_file parameter_text rds_text)
fi
if [ $# -gt 0 ]; then targets=("$@"); fi
fork=${FUZZ_FORK:-0}
if [ "$fork" -lt 0 ] || [ "$fork" -gt 2 ]; then fork=0; fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${build_options[@]}" -DORVALIS_FUZZ=ON >&2
build_targets=("${targets[@]/#/fuzz_}")
for target in "${targets[@]}"; do
  if [ "$target" = engine_settings ]; then build_targets+=(engine_fuzz_inputs); fi
done
cmake --build "$build" --target "${build_targets[@]}" >&2
mkdir -p "$build/findings" "$build/logs"

# Seeds of the engine target: the examples and the built-in presets.
for target in "${targets[@]}"; do
  if [ "$target" = engine_settings ]; then
    seeds="$build/seeds/engine_settings"
    rm -rf "$seeds"
    mkdir -p "$seeds"
    cp "$root"/examples/*.orv "$seeds/"
    ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/engine_fuzz_inputs" seeds "$seeds" >&2
  fi
done

# Absolute paths throughout: the radio-text target works in its fixture folder.
run_target() {
  local target=$1
  local corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  local dictionary="$root/tests/fuzz/orvalis.dict"
  local inputs=("$corpus" "$root/tests/fuzz/corpus/$target")
  if [ "$target" = engine_settings ]; then
    dictionary="$root/tests/fuzz/engine_settings.dict"
    inputs+=("$build/seeds/engine_settings")
  fi
  local options=()
  if [ "$fork" -gt 0 ]; then options=(-fork="$fork" -ignore_crashes=1); fi
  # A small quarantine keeps the targets that allocate per input fast; it still
  # catches every use of memory freed within one input.
  ASAN_OPTIONS=quarantine_size_mb=16:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    "${options[@]}" -dict="$dictionary" -artifact_prefix="$build/findings/$target-" \
    "${inputs[@]}" >"$build/logs/$target.log" 2>&1
}

failed=0
report() {
  local target=$1 status=$2 log="$build/logs/$1.log"
  local runs coverage
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $target: ${runs:-0} runs, ${coverage:-no coverage line}, no failure" >&2
  else
    failed=1
    echo "fuzz $target: FAILED (status $status); log: $log" >&2
    grep -E 'ERROR:|runtime error|SUMMARY|Test unit written' "$log" | head -10 >&2 || true
  fi
}

# In batches of FUZZ_JOBS targets.
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
  batch=("${targets[@]:first:jobs}")
  pids=()
  for target in "${batch[@]}"; do
    run_target "$target" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    report "${batch[$i]}" "$status"
  done
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz: a target failed" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds} s without a failure" >&2

#!/usr/bin/env bash
# Real-time factor of the whole program with its default settings.
# Builds Release, writes a deterministic 5-minute programme at 44,100 and 192,000 Hz,
# runs orvalis on each (and once more at 44,100 Hz with R128 normalisation) and
# prints "realtime_factor <case> <x>" (audio seconds per wall-clock second) on its
# last lines.
#   bench/realtime.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
"$root/tools/install_deps.sh"
"$root/tools/build.sh" build -DCMAKE_BUILD_TYPE=Release
work=$(mktemp -d "${TMPDIR:-/tmp}/orvalis_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

results=()
for rate in 44100 192000; do
  "$root/build/bench/bench_make_programme" "$work/in_$rate.wav" "$seconds" "$rate"
  start=$(date +%s.%N)
  "$root/build/orvalis" "$work/in_$rate.wav" "$work/out_$rate.wav" -q -r "$rate"
  end=$(date +%s.%N)
  factor=$(awk -v s="$seconds" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", s / (b - a) }')
  results+=("realtime_factor default_${rate} $factor")
done

# EBU R128 normalisation of the 44,100 Hz programme: the measuring pass (engine and
# loudness meter), any further pass and the final pass, all counted. Its decisions
# go to stderr even with -q; they are kept apart and shown only on a failure.
start=$(date +%s.%N)
if ! "$root/build/orvalis" "$work/in_44100.wav" "$work/out_r128.wav" -q -1 2>"$work/r128.log"; then
  cat "$work/r128.log" >&2
  exit 1
fi
end=$(date +%s.%N)
factor=$(awk -v s="$seconds" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", s / (b - a) }')
results+=("realtime_factor r128_44100 $factor")
printf '%s\n' "${results[@]}"

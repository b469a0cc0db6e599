#!/usr/bin/env bash
# The default road against a plain copy of the same file, on real music.
# Decodes about 300 s of Debian's planetblupi-music-ogg to 16-bit stereo 44,100 Hz
# WAV, times `sox in.wav out.wav` and `orvalis in.wav out.wav -q` on it (best of
# several runs each), and prints both real-time factors and the ratio of their
# times; then the start-up (orvalis on a 0.1 s file of the same music) and, from
# the stage benchmark, every built stage on at once, single- and multi-core, on
# its test tones and on the music.
#   bench/sox_ratio.sh [seconds] [repeats]
# The machine may be shared: the load average is printed with the figures, and the
# best of the repeats is the least disturbed run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
repeats=${2:-5}
music=/usr/share/planetblupi/music

need=()
command -v sox >/dev/null || need+=(sox libsox-fmt-all)
[ -d "$music" ] || need+=(planetblupi-music-ogg)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
[ -x "$root/build/orvalis" ] && [ -x "$root/build/bench/bench_stage_speed" ] ||
  "$root/tools/build.sh" build -DCMAKE_BUILD_TYPE=Release

work=$(mktemp -d "${TMPDIR:-/tmp}/orvalis_sox.XXXXXX")
trap 'rm -rf "$work"' EXIT
# No settings file of the user's: the default road.
export HOME="$work"

mapfile -t files < <(ls "$music"/*.ogg | sort)
sox "${files[@]}" -b 16 -e signed-integer -c 2 -r 44100 "$work/music.wav" trim 0 "$seconds"
sox "$work/music.wav" "$work/short.wav" trim 0 0.1
actual=$(soxi -D "$work/music.wav")

# Best wall-clock seconds of `repeats` runs of the command.
best_of() {
  local best=""
  for _ in $(seq "$repeats"); do
    local start end took
    start=$(date +%s.%N)
    "$@" >/dev/null 2>>"$work/stderr.log"
    end=$(date +%s.%N)
    took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
  done
  echo "$best"
}

sox_s=$(best_of sox "$work/music.wav" "$work/copy.wav")
orvalis_s=$(best_of "$root/build/orvalis" "$work/music.wav" "$work/out.wav" -q)
startup_s=$(best_of "$root/build/orvalis" "$work/short.wav" "$work/short_out.wav" -q)

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v n="$actual" -v s="$sox_s" -v o="$orvalis_s" -v u="$startup_s" 'BEGIN {
  printf "sox copy        %8.3f s  %8.1f x real time\n", s, n / s
  printf "orvalis default %8.3f s  %8.1f x real time\n", o, n / o
  printf "ratio orvalis / sox copy: %.2f\n", o / s
  printf "start-up (0.1 s file): %.1f ms\n", u * 1000
}'

# Every built stage on: the stage benchmark's "all" rows, best of three each, on
# 5 s of its clipped test programme (the declipper's and the clippers' worst
# case) and on the first 30 s of the music.
sox "$work/music.wav" -t raw "$work/music.raw" trim 0 30
all_rows() {
  awk -v what="$1" '
    $1 == "all" && $2 == "single" { single = $3 }
    $1 == "all" && $2 == "multi" { multi = $3 }
    END {
      printf "all stages on, %s: single core %6.1f x real time, multicore %6.1f x: %.2f times faster\n", what, single, multi, multi / single
    }'
}
"$root/build/bench/bench_stage_speed" 5 all | all_rows "clipped tones"
"$root/build/bench/bench_stage_speed" 30 all 44100 "$work/music.raw" | all_rows "music"

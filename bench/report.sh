#!/usr/bin/env bash
# Every speed figure the README gives, from one run on real music.
# Decodes Debian's planetblupi-music-ogg (installed with sox if missing) to 16-bit
# stereo, and then:
#   - times a `sox` copy of `seconds` of it and the default `orvalis` run, on one
#     core (NUMBER_OF_PROCESSORS=1) and on all, and the same runs with the web
#     interface on and no page open: best of `repeats` each, taken in rounds of
#     one run of each;
#   - the start-up (a 0.1 s file);
#   - the stage benchmark, every case, on the first `stage_seconds` at 44,100 Hz,
#     and the FM chain on the same music at 192,000 Hz.
# Prints the stage benchmark's rows, then the summary table as Markdown.
#   bench/report.sh [seconds] [repeats] [stage_seconds]
# Run it on an otherwise idle machine: the load average is printed with the figures,
# and the best of the repeats is the least disturbed run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
repeats=${2:-5}
stage_seconds=${3:-20}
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

work=$(mktemp -d "${TMPDIR:-/tmp}/orvalis_report.XXXXXX")
trap 'rm -rf "$work"' EXIT
# No settings file of the user's: the default road.
export HOME="$work"

mapfile -t files < <(ls "$music"/*.ogg | sort)
# Repeatable (-R): sox seeds its dither afresh on every run unless told, and
# the 192 kHz programme (a resampling, then dither to 16 bits) would differ
# from run to run, and with it that case's output hash.
sox -R "${files[@]}" -b 16 -e signed-integer -c 2 -r 44100 "$work/music.wav" trim 0 "$seconds"
sox -R "$work/music.wav" "$work/short.wav" trim 0 0.1
sox -R "$work/music.wav" -t raw "$work/music.raw" trim 0 "$stage_seconds"
sox -R "$work/music.wav" -t raw -r 192000 "$work/music192.raw" trim 0 "$stage_seconds"
actual=$(soxi -D "$work/music.wav")

# The same settings but for the web interface, so that only it differs.
port=$((20000 + RANDOM % 20000))
printf '[Orvalis Configuration]\nEnable web interface=0\nPort=%d\n' "$port" >"$work/web_off.orv"
printf '[Orvalis Configuration]\nEnable web interface=1\nPort=%d\n' "$port" >"$work/web_on.orv"

# Wall-clock seconds of one run of the command.
time_once() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>>"$work/stderr.log"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}
# best[name] := the least of its value and `took`.
declare -A best=()
keep_best() {
  local name=$1 took=$2
  if [ -z "${best[$name]:-}" ] || awk -v t="$took" -v b="${best[$name]}" 'BEGIN { exit !(t < b) }'; then
    best[$name]=$took
  fi
}
# Best wall-clock seconds of `repeats` runs of the command.
best_of() {
  for _ in $(seq "$repeats"); do keep_best "$1" "$(time_once "${@:2}")"; done
  echo "${best[$1]}"
}
one_core() { NUMBER_OF_PROCESSORS=1 "$@"; }

orvalis=$root/build/orvalis
# The copy and the four runs it is compared with go in rounds, one run of each
# a round: the machine's speed drifts over minutes, and a drift then meets
# every command of a ratio alike.
for _ in $(seq "$repeats"); do
  keep_best sox "$(time_once sox "$work/music.wav" "$work/copy.wav")"
  keep_best road1 "$(time_once one_core "$orvalis" "$work/music.wav" "$work/out.wav" -q -s "$work/web_off.orv")"
  keep_best web1 "$(time_once one_core "$orvalis" "$work/music.wav" "$work/out.wav" -q -s "$work/web_on.orv")"
  keep_best roadn "$(time_once "$orvalis" "$work/music.wav" "$work/out.wav" -q -s "$work/web_off.orv")"
  keep_best webn "$(time_once "$orvalis" "$work/music.wav" "$work/out.wav" -q -s "$work/web_on.orv")"
done
sox_s=${best[sox]}
road1_s=${best[road1]}
web1_s=${best[web1]}
roadn_s=${best[roadn]}
webn_s=${best[webn]}
startup_s=$(best_of startup "$orvalis" "$work/short.wav" "$work/short_out.wav" -q)

stage=$work/stage.txt
"$root/build/bench/bench_stage_speed" "$stage_seconds" - 44100 "$work/music.raw" | tee "$stage"
"$root/build/bench/bench_stage_speed" "$stage_seconds" fmchain 192000 "$work/music192.raw" |
  sed -n 's/^fmchain /fmchain192 /p' | tee -a "$stage"

echo
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
# factor <case> <single|multi|pipe>
factor() { awk -v c="$1" -v k="$2" '$1 == c && $2 == k { print $3 }' "$stage"; }
awk -v n="$actual" -v s="$sox_s" -v r1="$road1_s" -v rn="$roadn_s" -v w1="$web1_s" -v wn="$webn_s" \
    -v u="$startup_s" -v stage_seconds="$stage_seconds" \
    -v all1="$(factor all single)" -v allp="$(factor all pipe)" -v allm="$(factor all multi)" \
    -v clip1="$(factor LdEnab single)" -v clipm="$(factor LdEnab multi)" -v clipp="$(factor LdEnab pipe)" \
    -v fm1="$(factor fmchain192 single)" -v fmm="$(factor fmchain192 multi)" -v fmp="$(factor fmchain192 pipe)" '
  function max(a, b) { return a > b ? a : b }
  function met(ok) { return ok ? "yes" : "no" }
  BEGIN {
    print "| what | one core | all cores | aim | met |"
    print "|---|---|---|---|---|"
    printf "| `sox` copy, %d s | %.3f s (%.0f x real time) | | | |\n", n, s, n / s
    printf "| default road, %d s | %.3f s (%.0f x): %.2f x the copy | %.3f s (%.0f x): %.2f x the copy | within 2.5 x the copy | %s |\n",
      n, r1, n / r1, r1 / s, rn, n / rn, rn / s, met(r1 / s <= 2.5 && rn / s <= 2.5)
    printf "| the same, web interface on, no page open | %.3f s: %.3f x without | %.3f s: %.3f x without | within 1.1 x | %s |\n",
      w1, w1 / r1, wn, wn / rn, met(w1 / r1 <= 1.1 && wn / rn <= 1.1)
    printf "| start-up, 0.1 s file | %.1f ms | | | |\n", u * 1000
    printf "| every stage on, %d s at 44.1 kHz (multicore / pipelined) | %.1f x | %.1f / %.1f x | 5 / 14 x | %s |\n",
      stage_seconds, all1, allm, allp, met(all1 >= 5 && allp >= 14)
    printf "| clip stage alone (multicore / pipelined) | %.1f x | %.1f / %.1f x | 35 / 70 x | %s |\n",
      clip1, clipm, clipp, met(clip1 >= 35 && max(clipm, clipp) >= 70)
    printf "| FM chain at 192 kHz (multicore / pipelined) | %.1f x | %.1f / %.1f x | 3.5 / 7 x | %s |\n",
      fm1, fmm, fmp, met(fm1 >= 3.5 && max(fmm, fmp) >= 7)
  }'

#!/usr/bin/env bash
# Builds the program when it is missing or out of date, then runs it with the given
# arguments.
#
# The first call installs what is missing, configures build/ in Release and builds
# the program alone (not the tests or benchmarks). Later calls only ask ninja, which
# configures again by itself when a CMakeLists.txt changed and otherwise returns in
# a fraction of a second. What the build prints goes to build/orvalis-build.log; a
# build that has work to do says so on standard error with ninja's step count
# ([n/m]), rewritten on one line on a terminal and as a few lines elsewhere, and
# the log is shown only when the build fails. A call with nothing to build prints
# nothing of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build="$root/build"
log="$build/orvalis-build.log"

build_program() {
  if [ -f "$build/build.ninja" ] && command -v ninja >/dev/null 2>&1; then
    ninja -C "$build" orvalis
  elif [ -f "$build/build.ninja" ]; then
    cmake --build "$build" --target orvalis
  else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
      cmake --build "$build" --target orvalis
  fi
}

# Reads the build's output, keeps all of it in the log and shows the steps; the
# last line is the build's exit status, which it returns. The announcement comes
# before the first step (at once when `announce_now` is 1: the first
# configuration takes a while before ninja counts anything). On a terminal one
# line is rewritten; elsewhere at most the announcement, the steps at each
# quarter and the end are shown.
show_progress() {
  local announcement=$1 announce_now=$2
  local terminal=0 announced=0 quarter=0 status=1 line done total
  [ -t 2 ] && terminal=1
  announce() {
    announced=1
    if [ "$terminal" -eq 1 ]; then printf '%s' "$announcement" >&2; else printf '%s\n' "$announcement" >&2; fi
  }
  [ "$announce_now" -eq 1 ] && announce
  while IFS= read -r line; do
    if [[ $line =~ ^orvalis-build-status\ ([0-9]+)$ ]]; then
      status=${BASH_REMATCH[1]}
      continue
    fi
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    # Step 0 is ninja's look at the globbed source folders, made on every call.
    [ "$done" -gt 0 ] || continue
    [ "$announced" -eq 1 ] || announce
    if [ "$terminal" -eq 1 ]; then
      printf '\r\033[K%s [%s/%s]' "$announcement" "$done" "$total" >&2
    elif [ "$total" -gt 0 ] && [ $((4 * done / total)) -gt "$quarter" ] && [ "$done" -lt "$total" ]; then
      quarter=$((4 * done / total))
      printf '  [%s/%s]\n' "$done" "$total" >&2
    fi
  done
  if [ "$announced" -eq 1 ]; then
    local outcome=done
    [ "$status" -eq 0 ] || outcome=failed
    [ "$terminal" -eq 1 ] && printf '\r\033[K' >&2
    printf '%s %s\n' "$announcement" "$outcome" >&2
  fi
  return "$status"
}

announcement="Building orvalis..."
announce_now=0
if [ ! -f "$build/build.ninja" ]; then
  "$root/tools/install_deps.sh"
  announcement="Building orvalis (the first run takes a few minutes)..."
  announce_now=1
fi
mkdir -p "$build"
: >"$log"
# ninja's step count in the form the progress reads, whatever the environment says.
export NINJA_STATUS='[%f/%t] '
if ! { build_program 2>&1 && status=0 || status=$?; echo "orvalis-build-status $status"; } |
  show_progress "$announcement" "$announce_now"; then
  cat "$log" >&2
  echo "Building the program failed (the output above is kept in $log)." >&2
  exit 1
fi
exec "$build/orvalis" "$@"

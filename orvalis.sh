#!/usr/bin/env bash
# Builds the program when it is missing or out of date, then runs it with the given
# arguments.
#
# The first call installs what is missing, configures build/ in Release and builds
# the program alone (not the tests or benchmarks). Later calls only ask ninja, which
# configures again by itself when a CMakeLists.txt changed and otherwise returns in
# a fraction of a second. What the build prints goes to build/orvalis-build.log and
# is shown only when the build fails.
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

if [ ! -f "$build/build.ninja" ]; then
  "$root/tools/install_deps.sh"
fi
mkdir -p "$build"
if ! build_program >"$log" 2>&1; then
  cat "$log" >&2
  echo "Building the program failed (the output above is kept in $log)." >&2
  exit 1
fi
exec "$build/orvalis" "$@"

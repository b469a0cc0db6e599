#!/usr/bin/env bash
# Writes the fingerprint table of every preset's and example's sound anew
# (tests/presets/preset_fingerprints.txt) from the Release tree, after a change
# of sound that is meant: the commit that says why carries the new table. The
# note and the tolerance at the top of the table are kept as they are.
#
#   tools/regenerate_fingerprints.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
table="$root/tests/presets/preset_fingerprints.txt"
"$root/tools/build.sh" build -DCMAKE_BUILD_TYPE=Release
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
"$root/tools/fingerprint_rows.sh" "$root/build" "$rows"
{
  grep -aE '^(#|tolerance_db)' "$table" || true
  cat "$rows"
} > "$table.new"
mv "$table.new" "$table"
echo "written: $table" >&2

#!/usr/bin/env bash
# Writes the fingerprint rows of every preset and example run, as a built tree
# gives them, to a file: one row a run, sorted by name, in the table's form.
#
#   tools/fingerprint_rows.sh FOLDER OUTPUT [VARIABLE=VALUE...]
#
# FOLDER is a built tree (build, build-fft-scalar, ...); the variables are set
# for the program's runs (NUMBER_OF_PROCESSORS=1 runs every block on one core).
# The runs are shared out over as many processes as there are cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$(cd "$1" && pwd)
output=$2
shift 2
shards=$(nproc 2>/dev/null || echo 2)
rows=$(mktemp -d)
trap 'rm -rf "$rows"' EXIT
for ((shard = 0; shard < shards; shard++)); do
  env "$@" ORVALIS_FINGERPRINT_OUTPUT="$rows/$shard" ORVALIS_TEST_PROGRAM="$folder/orvalis" \
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
    "$folder/tests/presets_tests" --gtest_filter='EveryPresetAndExample/PresetFingerprint.*' --gtest_brief=1 \
    > "$rows/log$shard" 2>&1 &
done
status=0
for ((shard = 0; shard < shards; shard++)); do
  wait -n || status=1
done
if [ $status -ne 0 ]; then
  cat "$rows"/log* >&2
  echo "fingerprint_rows: a run failed" >&2
  exit 1
fi
cat "$rows"/[0-9]* | LC_ALL=C sort > "$output"
echo "$(wc -l < "$output") rows from $folder in $output" >&2

#!/usr/bin/env bash
# Configures and builds one build folder: build.sh FOLDER [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$1; shift
if [ ! -f "$root/$folder/build.ninja" ]; then
  cmake -S "$root" -B "$root/$folder" -G Ninja "$@" >&2
fi
cmake --build "$root/$folder" >&2

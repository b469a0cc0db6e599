#!/usr/bin/env bash
# Configures and builds one build folder: build.sh FOLDER [cmake options...]
# The configure step runs every time (it is quick), so that changed options reach
# a folder configured before.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$1; shift
cmake -S "$root" -B "$root/$folder" -G Ninja "$@" >&2
cmake --build "$root/$folder" >&2

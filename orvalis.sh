#!/usr/bin/env bash
# Installs what is missing, builds Orvalis in Release and runs it with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/tools/install_deps.sh"
"$root/tools/build.sh" build -DCMAKE_BUILD_TYPE=Release
exec "$root/build/orvalis" "$@"

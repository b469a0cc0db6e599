#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those missing.
# chromium and nodejs run the web pages in tests: the page script under node,
# the served pages in a headless browser. Names given as arguments are installed
# as well (tools/fuzz.sh adds clang and its libFuzzer runtime this way).
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libfftw3-dev libgtest-dev libbenchmark-dev libebur128-dev chromium nodejs "$@")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then
    echo "Packages are missing and this is not root; install them: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

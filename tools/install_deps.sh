#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those missing.
# chromium and nodejs run the web pages in tests: the page script under node,
# the served pages in a headless browser. Names given as arguments are installed
# as well (tools/fuzz.sh adds clang and its libFuzzer runtime this way). sox
# turns a user's audio file into the 16-bit stereo WAVE the program reads; the
# tests run the commands the program offers for that on real files: sox with
# its MP3 format library, opusdec and opusenc of opus-tools, and the file
# names in them through bash, zsh and ksh.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libfftw3-dev libgtest-dev libbenchmark-dev libebur128-dev chromium nodejs sox libsox-fmt-mp3 opus-tools zsh ksh "$@")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Quiet when nothing is missing; otherwise each step says what it does, as the
# package manager runs quietly and an install takes minutes.
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "The build needs packages that are not installed, and installing them needs root:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing the packages the build needs: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  echo "  updating the package lists (apt-get update)..." >&2
  apt-get update -qq >&2
  echo "  downloading and installing ${#missing[@]} packages (apt-get install; this can take a few minutes)..." >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  echo "  packages installed." >&2
fi

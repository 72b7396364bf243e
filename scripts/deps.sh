#!/usr/bin/env bash
# Installs the Debian packages that building and testing lumaroll need, when
# they are missing. Usage: scripts/deps.sh [extra-package...]
set -euo pipefail

# clang-14, its sanitizer and libFuzzer runtimes and llvm-14 (whose
# llvm-symbolizer names the frames of a finding) serve the fuzz targets;
# valgrind checks the C interface's tests for memory errors and leaks.
# FFmpeg's libraries decode the poster frames of videos.
packages=(g++ gcc make cmake pkg-config libgtest-dev libgmock-dev
          rapidjson-dev libvips-dev libavformat-dev libavcodec-dev
          libswscale-dev libavutil-dev clang-14 libclang-rt-14-dev llvm-14
          valgrind)
# Used by the tests only: the ffmpeg program writes their video fixtures.
test_packages=(ffmpeg)
packages+=("${test_packages[@]}" "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "lumaroll needs these Debian packages: ${missing[*]}" >&2
  echo "install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Installs the Debian packages that building and running lumaroll need, and
# with --test those of the test tools too, when they are missing. Quiet when
# nothing is missing. Usage: scripts/deps.sh [--test] [extra-package...]
set -euo pipefail

# Building and running: the compiler, CMake, GoogleTest (the tests are built
# by default), RapidJSON, SQLite (the Photos library's database), the
# image, camera RAW, BMP (stb_image's header) and video decoders, and libexiv2
# (a photo's EXIF, XMP and IPTC, carried into its preview and sidecar);
# libtiff also writes the RAW tests' DNG files.
build_packages=(g++ gcc make cmake pkg-config libgtest-dev libgmock-dev
                libsqlite3-dev rapidjson-dev zlib1g-dev libvips-dev libtiff-dev
                libraw-dev libstb-dev libavformat-dev libavcodec-dev
                libswscale-dev libavutil-dev libexiv2-dev)

# Testing: clang-14, its sanitizer and libFuzzer runtimes and llvm-14 (whose
# llvm-symbolizer names the frames of a finding) serve the fuzz targets;
# valgrind checks the C interface's tests for memory errors and leaks;
# ffmpeg makes the video and BMP fixtures; man-db and groff render the man page;
# zsh and fish check their completions; sqlite3 is the plain SQL read the
# listing bench compares with; dpkg-dev, fakeroot and lintian build
# and check the Debian package; exiftool (libimage-exiftool-perl) and the
# exiv2 program read previews' and sidecars' metadata back independently.
test_packages=(clang-14 libclang-rt-14-dev llvm-14 valgrind ffmpeg sqlite3
               man-db groff-base zsh fish dpkg-dev fakeroot lintian file
               libimage-exiftool-perl exiv2)

packages=("${build_packages[@]}")
if [ "${1:-}" = --test ]; then
  shift
  packages+=("${test_packages[@]}")
fi
packages+=("$@")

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

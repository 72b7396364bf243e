#!/usr/bin/env bash
# Configures and builds lumaroll, installing the Debian packages that building
# needs first. Shows the compiler's progress and messages; a build with nothing
# to do prints nothing. The build's parallelism is CMAKE_BUILD_PARALLEL_LEVEL
# (default: the number of CPUs).
# Usage: scripts/build.sh <build-dir> [cmake-arg...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
bash scripts/deps.sh
# Configured when new or when given settings; later builds reconfigure by
# themselves when a CMakeLists.txt changes.
if [ ! -f "$dir/CMakeCache.txt" ] || [ $# -gt 0 ]; then
  echo "configuring $dir" >&2
  cmake -S . -B "$dir" "$@" >/dev/null
fi
# The lines that only say a target is up to date are left out.
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" 2>&1 |
  { grep -v -E '^\[ *[0-9]+%\] Built target |^Consolidate compiler generated dependencies' || true; } >&2

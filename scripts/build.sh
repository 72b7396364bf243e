#!/usr/bin/env bash
# Configures and builds lumaroll. Usage: scripts/build.sh <build-dir> [cmake-arg...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
bash scripts/deps.sh
cmake -S . -B "$dir" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null

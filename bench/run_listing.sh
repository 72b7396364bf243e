#!/usr/bin/env bash
# Builds lumaroll and the listing benchmark (optimised) and runs it: whole
# process times of albums, tree and photos, and lookups by identifier, for
# generated libraries of several sizes.
# Usage: bench/run_listing.sh [build-dir] [--runs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-bench}
shift || true
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DLUMAROLL_TESTS=OFF \
  -DLUMAROLL_BRIDGE=platform >/dev/null
cmake --build "$dir" -j "$(nproc)" --target lumaroll listing_perftest >/dev/null
exec "$dir/bench/listing_perftest" "$dir/cmd/lumaroll/lumaroll" "$@"

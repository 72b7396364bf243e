#!/usr/bin/env bash
# Builds lumaroll (when needed, with the packages building and running need)
# and runs it with the given arguments.
# Usage: scripts/run.sh <command> [flags...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build"
exec "$root/build/cmd/lumaroll/lumaroll" "$@"

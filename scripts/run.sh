#!/usr/bin/env bash
# Builds lumaroll (when needed) and runs it with the given arguments.
# Usage: scripts/run.sh <command> [flags...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build" >&2
exec "$root/build/cmd/lumaroll/lumaroll" "$@"

#!/usr/bin/env bash
# Runs the tests of the C interface under valgrind's memcheck: the stub's,
# NativeBridge's over the stub and over a recording C interface, and the
# platform bridge's own. Any error, or any leak that is not one of the
# libraries' own (scripts/valgrind.supp), fails the run.
# Usage: scripts/valgrind.sh [build-dir]   (default: build; an ordinary,
# unsanitized build, which is configured and built here as needed)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build}

tests=(
  bridge_stub/bridge_stub_test
  internal/photos/native_bridge_test
  internal/photos/native_bridge_calls_test
  bridge/bridge_test
  bridge/bridge_export_single_test
  bridge/bridge_batch_test
)

bash scripts/deps.sh --test
cmake -S . -B "$dir" >/dev/null
if grep -q '^LUMAROLL_SANITIZE:STRING=.\+' "$dir/CMakeCache.txt"; then
  echo "valgrind needs a build without sanitizers; $dir has them" >&2
  exit 1
fi
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${tests[@]##*/}" >/dev/null

# liborc's generated vector code cannot be followed by valgrind; libvips then
# takes its plain C paths, which compute the same pixels.
export VIPS_NOVECTOR=1
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for t in "${tests[@]}"; do
  valgrind --quiet --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,possible --num-callers=40 \
    --suppressions="$root/scripts/valgrind.supp" \
    "$dir/$t" --gtest_brief=1 >"$logs/${t##*/}.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!tests[@]}"; do
  name=${tests[$i]##*/}
  if wait "${pids[$i]}"; then
    echo "valgrind: $name clean" >&2
  else
    echo "valgrind: $name FAILED" >&2
    cat "$logs/$name.log" >&2
    failed=1
  fi
done
exit $failed

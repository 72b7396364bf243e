#!/usr/bin/env bash
# Runs every test: a normal build (whose C-interface tests then run again
# under valgrind) and a build under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer, then the cancellation tests
# under ThreadSanitizer and every fuzz target for a bounded time
# (FUZZ_SECONDS each, default 60). Installs the Debian packages of the build
# and of the test tools first, when missing. Tests run CTEST_PARALLEL_LEVEL
# at a time (default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test

run_suite() {
  local dir=$1
  shift
  echo "== $dir" >&2
  bash scripts/build.sh "$dir" "$@"
  ctest --test-dir "$dir" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
}

run_suite build
echo "== valgrind" >&2
bash scripts/valgrind.sh build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp \
  run_suite build-asan -DLUMAROLL_SANITIZE=address,undefined
echo "== build-tsan" >&2
bash scripts/tsan.sh
echo "== build-fuzz" >&2
bash scripts/fuzz.sh

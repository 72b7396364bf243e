#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 14 into build-fuzz and runs
# each for a bounded time on a scratch copy of its seed corpus (the checked-in
# corpus never grows). Any finding fails the script; the crashing input is
# printed in base64 with the command that replays it.
# Usage: scripts/fuzz.sh [target...]     (default: every target)
# Environment: FUZZ_SECONDS  seconds per target (default 60)
#              FUZZ_JOBS     targets run at once (default: the number of CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=$root/build-fuzz
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}

bash scripts/deps.sh --test
# The whole project is configured with clang; only the fuzz targets and the
# libraries they link are built. The ignore list exempts one check in one
# third-party header (see there).
ignore="-fsanitize-ignorelist=$root/fuzz/ubsan_ignorelist.txt"
cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$ignore" -DCMAKE_CXX_FLAGS="$ignore" \
  -DLUMAROLL_FUZZ=ON -DLUMAROLL_SANITIZE=fuzzer-no-link,address,undefined \
  >/dev/null
cmake --build "$dir" --target lumaroll_fuzzers -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$dir/fuzz/fuzzers.txt"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one target; its output goes to $work/<target>/log, its exit status to
# $work/<target>/rc.
run_target() {
  local t=$1 w=$work/$1
  mkdir -p "$w/corpus" "$w/findings"
  if [ -d "fuzz/corpus/$t" ]; then cp -R "fuzz/corpus/$t/." "$w/corpus/"; fi
  # Optional per target: fuzz/<target>.dict (tokens) and
  # fuzz/<target>.options (more libFuzzer flags, which win over these).
  local extra=()
  if [ -f "fuzz/$t.dict" ]; then extra+=(-dict="fuzz/$t.dict"); fi
  if [ -f "fuzz/$t.options" ]; then
    local opts=()
    read -r -a opts <<<"$(grep -v '^#' "fuzz/$t.options" | tr '\n' ' ')"
    extra+=("${opts[@]}")
  fi
  local rc=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp \
    "$dir/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$w/findings/" "${extra[@]}" "$w/corpus" \
      >"$w/log" 2>&1 || rc=$?
  echo "$rc" >"$w/rc"
}

# Prints the end of a failed target's log and every input it kept.
report_failure() {
  local t=$1 w=$work/$1
  echo "== fuzz $t: FAILED" >&2
  tail -n 80 "$w/log" >&2
  local f
  for f in "$w/findings"/*; do
    [ -e "$f" ] || continue
    echo "-- input $(basename "$f") ($(wc -c <"$f") bytes), base64:" >&2
    base64 -w 76 "$f" >&2
    echo "-- replay: base64 -d > input <<'END' ... END;" \
         "build-fuzz/fuzz/${t}_fuzzer input" >&2
  done
}

echo "== fuzz: ${targets[*]} (${seconds}s each, $jobs at a time)" >&2
failed=()
running=0
for t in "${targets[@]}"; do
  if [ ! -x "$dir/fuzz/${t}_fuzzer" ]; then
    echo "no fuzz target $t" >&2
    failed+=("$t")
    continue
  fi
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait
for t in "${targets[@]}"; do
  [ -x "$dir/fuzz/${t}_fuzzer" ] || continue  # reported above
  if [ "$(cat "$work/$t/rc" 2>/dev/null)" = 0 ]; then
    echo "== fuzz $t: ok, $(grep -Eo 'number_of_executed_units: *[0-9]+' \
      "$work/$t/log" | grep -Eo '[0-9]+$') runs" >&2
  else
    failed+=("$t")
    report_failure "$t"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi

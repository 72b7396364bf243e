#!/usr/bin/env bash
# Originals benchmark: times lumaroll's exclusive copy (temporary file, kernel
# copy, no-replace rename) against cp on large files and on many photo-sized
# files, source in the page cache, target on the same file system. The copy
# alone is files_perftest; the whole program is `lumaroll export --originals`.
#
# Usage: bench/originals_bench.sh
# Environment: RUNS (timed runs, median kept, 3), DIR (where the files go,
# /tmp), OURS (auto | lumaroll | copy: whether lumaroll is timed too),
# BUILD (build directory).
#
# `lumaroll export --originals --album-id <set> --out <dir>` runs with HOME
# at a generated pictures folder whenever lumaroll is built with the
# platform bridge and lists that folder's albums (OURS=auto); until then
# only the copy is timed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-3}
DIR=${DIR:-/tmp}
OURS=${OURS:-auto}
BUILD=${BUILD:-$root/build-bench-media}

bash "$root/scripts/deps.sh"
echo "building in $BUILD" >&2
if ! cmake -S "$root" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
     -DLUMAROLL_TESTS=OFF -DLUMAROLL_BRIDGE=platform >/dev/null 2>&1; then
  cmake -S "$root" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
    -DLUMAROLL_TESTS=OFF -DLUMAROLL_BRIDGE=stub >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)" --target files_perftest >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target lumaroll >/dev/null 2>&1 || true
PERFTEST=$BUILD/platform/os/files_perftest
LUMAROLL=$BUILD/cmd/lumaroll/lumaroll

work=$(mktemp -d "$DIR/originals_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
pictures=$work/home/Pictures
mkdir -p "$pictures" "$work/xdg"

# Sets: two 1 GiB videos, ten of 256 MiB, 300 photos of 6 MiB.
echo "generating files" >&2
make_set() {  # name count size-in-MiB extension
  mkdir -p "$pictures/$1"
  head -c "$(($3 << 20))" /dev/urandom >"$work/master"
  local i
  for i in $(seq -f %04g 1 "$2"); do
    cp "$work/master" "$pictures/$1/FILE_$i.$4"
  done
  rm "$work/master"
}
make_set bench_2x1024MiB 2 1024 mov
make_set bench_10x256MiB 10 256 mov
make_set bench_300x6MiB 300 6 jpg

ours_mode=perftest
if [ "$OURS" = lumaroll ] ||
   { [ "$OURS" = auto ] && [ -x "$LUMAROLL" ] &&
     HOME=$work/home XDG_CONFIG_HOME=$work/xdg "$LUMAROLL" albums 2>/dev/null |
       grep -q bench_300x6MiB; }; then
  ours_mode=lumaroll
fi
echo "lumaroll: $([ "$ours_mode" = lumaroll ] && echo timed || echo not timed)" >&2

run_lumaroll() {
  HOME=$work/home XDG_CONFIG_HOME=$work/xdg \
    "$LUMAROLL" export --originals --album-id "$1" --out "$2" \
    >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
}
run_copy() { "$PERFTEST" --out "$2" "$pictures/$1"/*; }
run_cp() { cp "$pictures/$1"/* "$2/"; }

# measure TOOL SET: median wall time over RUNS in ms; sets REPLY. The
# written data is flushed (untimed) before each run so that no run pays for
# the one before it.
measure() {
  local times=() r start end out=$work/out
  for ((r = 0; r <= RUNS; r++)); do  # run 0 warms the page cache
    rm -rf "$out"
    mkdir -p "$out"
    sync
    start=$(date +%s%N)
    "run_$1" "$2" "$out"
    end=$(date +%s%N)
    if ! cmp -s <(cd "$pictures/$2" && cat -- *) <(cd "$out" && cat -- *); then
      echo "$1 did not copy $2 exactly" >&2
      exit 1
    fi
    [ "$r" -gt 0 ] && times+=($(((end - start) / 1000000)))
  done
  REPLY=$(printf '%s\n' "${times[@]}" | sort -n |
          sed -n "$(((RUNS + 1) / 2))p")
}

printf '\nms per set (median of %d runs), on %s\n' "$RUNS" \
  "$(df -T "$work" | awk 'NR == 2 {print $2}')"
printf '%-18s %9s %9s %9s %9s %9s %10s\n' set lumaroll copy cp \
  lumaroll/cp copy/cp "copy GB/s"
for s in bench_2x1024MiB bench_10x256MiB bench_300x6MiB; do
  t_lumaroll=0
  if [ "$ours_mode" = lumaroll ]; then
    measure lumaroll "$s"
    t_lumaroll=$REPLY
  fi
  measure copy "$s"
  t_copy=$REPLY
  measure cp "$s"
  t_cp=$REPLY
  bytes=$(du -sb "$pictures/$s" | cut -f1)
  awk -v s="$s" -v l="$t_lumaroll" -v a="$t_copy" -v b="$t_cp" -v n="$bytes" \
      'BEGIN {
    printf "%-18s %9s %9d %9d %9s %9.2f %10.2f\n", s, l ? l : "-", a, b,
      l ? sprintf("%.2f", l / b) : "-", a / b, n / (a / 1000) / 1e9 }'
done

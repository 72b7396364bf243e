#!/usr/bin/env bash
# Preview benchmark: times lumaroll's preview path (render into a square box,
# JPEG at factor 0.85, atomic write) against vipsthumbnail, ImageMagick and
# GraphicsMagick on the same generated photos (2, 12 and 24 megapixels,
# baseline and progressive JPEG), and measures peak memory, including for an
# album of many photos. Prints times per image and ratios per set.
#
# Usage: bench/preview_bench.sh
# Environment: N (photos per set, 20), RUNS (timed runs, median kept, 3),
# SIZE (box, 1024), FLAT (albums of the memory check, SET:COUNT each,
# "2mp_baseline:20 2mp_baseline:2000 12mp_progressive:10 12mp_progressive:100"),
# OURS (auto | lumaroll | perftest), BUILD (build directory).
#
# Our side is `lumaroll export --album-id <set> --out <dir>` run with HOME
# at a generated pictures folder whenever lumaroll is built with the
# platform bridge and lists that folder's albums (OURS=auto); until then it
# is image_perftest, the same rendering and writing code without the
# command-line front end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
N=${N:-20}
RUNS=${RUNS:-3}
SIZE=${SIZE:-1024}
FLAT=${FLAT:-"2mp_baseline:20 2mp_baseline:2000 12mp_progressive:10 12mp_progressive:100"}
OURS=${OURS:-auto}
BUILD=${BUILD:-$root/build-bench-media}

# -- Tools, from Debian's packages. The real ImageMagick is /usr/bin/convert.
# shellcheck source=bench/bench_setup.sh
. "$root/bench/bench_setup.sh"
bench_need_tools libvips-tools imagemagick graphicsmagick time
CONVERT=/usr/bin/convert
GM=/usr/bin/gm
TIME=/usr/bin/time

# -- Build (optimised). lumaroll with the platform bridge when it builds.
echo "building in $BUILD" >&2
if ! cmake -S "$root" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
     -DLUMAROLL_TESTS=OFF -DLUMAROLL_BRIDGE=platform >/dev/null 2>&1; then
  cmake -S "$root" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
    -DLUMAROLL_TESTS=OFF -DLUMAROLL_BRIDGE=stub >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)" --target image_perftest >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target lumaroll >/dev/null 2>&1 || true
PERFTEST=$BUILD/platform/render/image_perftest
LUMAROLL=$BUILD/cmd/lumaroll/lumaroll

work=$(mktemp -d /tmp/preview_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
pictures=$work/home/Pictures
mkdir -p "$pictures" "$work/xdg"

# -- Photos: smooth colour fields with fine grain, like a real photo's
# mixture of flat areas and texture; one master per size, N copies per set.
declare -A dims=([2]="1732 1155" [12]="4243 2828" [24]="6000 4000")
sets=()
echo "generating photos" >&2
for mp in 2 12 24; do
  read -r w h <<<"${dims[$mp]}"
  m=$work/master_$mp
  bench_master_photo "$m" "$w" "$h"
  vips jpegsave "$m.v" "$m.baseline.jpg" --Q 92
  vips jpegsave "$m.v" "$m.progressive.jpg" --Q 92 --interlace
  for kind in baseline progressive; do
    set_name=bench_${mp}mp_$kind
    mkdir -p "$pictures/$set_name"
    for i in $(seq -f %04g 1 "$N"); do
      cp "$m.$kind.jpg" "$pictures/$set_name/IMG_$i.jpg"
    done
    sets+=("$set_name")
  done
  rm -f "$m".*.v "$m.v"
done

# -- Which of our programs runs.
ours_mode=perftest
if [ "$OURS" = lumaroll ] ||
   { [ "$OURS" = auto ] && [ -x "$LUMAROLL" ] &&
     HOME=$work/home XDG_CONFIG_HOME=$work/xdg "$LUMAROLL" albums 2>/dev/null |
       grep -q bench_2mp_baseline; }; then
  ours_mode=lumaroll
fi
echo "our side: $ours_mode" >&2

# run_TOOL SET OUTDIR: one tool over every photo of a set.
run_ours() {
  if [ "$ours_mode" = lumaroll ]; then
    HOME=$work/home XDG_CONFIG_HOME=$work/xdg \
      "$LUMAROLL" export --album-id "$1" --out "$2" --size "$SIZE"
  else
    "$PERFTEST" --size "$SIZE" --out "$2" "$pictures/$1"/*.jpg
  fi
}
run_vips() {
  vipsthumbnail --size "$SIZE" -o "$2/%s.jpg[Q=85,strip]" "$pictures/$1"/*.jpg
}
run_convert() {
  local f
  for f in "$pictures/$1"/*.jpg; do
    "$CONVERT" "$f" -resize "${SIZE}x${SIZE}" -quality 85 "$2/$(basename "$f")"
  done
}
run_gm() {
  local f
  for f in "$pictures/$1"/*.jpg; do
    "$GM" convert "$f" -resize "${SIZE}x${SIZE}" -quality 85 \
      "$2/$(basename "$f")"
  done
}

# measure TOOL SET COUNT: median wall time over RUNS in ms per photo, and the
# largest peak resident size of any process of the run in MB; sets REPLY.
measure() {
  local tool=$1 set_name=$2 count=$3 times=() peak=0 r out start end kb
  for ((r = 0; r <= RUNS; r++)); do  # run 0 warms the page cache
    out=$work/out
    rm -rf "$out"
    mkdir -p "$out"
    start=$(date +%s%N)
    "$TIME" -f %M -o "$work/rss" bash -c "$(declare -f "run_$tool"); \
      $(declare -p work pictures SIZE ours_mode LUMAROLL PERFTEST CONVERT GM); \
      run_$tool \"\$@\"" _ "$set_name" "$out" >/dev/null 2>"$work/err" || {
      echo "$tool failed on $set_name:" >&2
      tail -5 "$work/err" >&2
      exit 1
    }
    end=$(date +%s%N)
    written=$(find "$out" -type f -name '*.jpg' | wc -l)
    if [ "$written" -ne "$count" ]; then
      echo "$tool wrote $written of $count previews for $set_name" >&2
      exit 1
    fi
    kb=$(tail -1 "$work/rss")
    [ "$kb" -gt "$peak" ] && peak=$kb
    [ "$r" -gt 0 ] && times+=($(((end - start) / 1000)))
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p")
  REPLY="$(awk -v us="$median" -v n="$count" 'BEGIN{printf "%.1f", us/n/1000}') \
$((peak / 1024))"
}

# A preview of ours must fit the box and decode.
check_ours() {
  rm -rf "$work/check"
  mkdir -p "$work/check"
  run_ours "$1" "$work/check" >/dev/null 2>&1
  local f
  f=$(find "$work/check" -name '*.jpg' | head -1)
  w=$(vipsheader -f width "$f")
  h=$(vipsheader -f height "$f")
  if [ "$w" -gt "$SIZE" ] || [ "$h" -gt "$SIZE" ] ||
     { [ "$w" -ne "$SIZE" ] && [ "$h" -ne "$SIZE" ]; }; then
    echo "our preview of $1 is ${w}x${h}, not fitted to $SIZE" >&2
    exit 1
  fi
}

printf '\nms per photo (median of %d runs of %d photos), box %d, ours = %s\n' \
  "$RUNS" "$N" "$SIZE" "$ours_mode"
printf '%-22s %8s %8s %8s %8s | %9s %9s %9s | %s\n' set ours vips convert gm \
  ours/vips convert/us gm/us "peak MB: ours vips convert gm"
for s in "${sets[@]}"; do
  check_ours "$s"
  measure ours "$s" "$N"; read -r t_ours m_ours <<<"$REPLY"
  measure vips "$s" "$N"; read -r t_vips m_vips <<<"$REPLY"
  measure convert "$s" "$N"; read -r t_im m_im <<<"$REPLY"
  measure gm "$s" "$N"; read -r t_gm m_gm <<<"$REPLY"
  awk -v s="$s" -v a="$t_ours" -v b="$t_vips" -v c="$t_im" -v d="$t_gm" \
      -v ma="$m_ours" -v mb="$m_vips" -v mc="$m_im" -v md="$m_gm" 'BEGIN {
    printf "%-22s %8.1f %8.1f %8.1f %8.1f | %9.2f %9.2f %9.2f | %d %d %d %d\n",
      s, a, b, c, d, a / b, c / a, d / a, ma, mb, mc, md }'
done

# -- Peak memory as the album grows: one photo, hard-linked many times.
printf '\npeak memory of one export by album size, ours = %s\n' "$ours_mode"
for entry in $FLAT; do
  source_set=bench_${entry%%:*}
  count=${entry##*:}
  album=bench_flat_$count
  mkdir -p "$pictures/$album"
  for i in $(seq -f %05g 1 "$count"); do
    ln "$pictures/$source_set/IMG_0001.jpg" "$pictures/$album/IMG_$i.jpg"
  done
  runs_saved=$RUNS
  RUNS=1
  measure ours "$album" "$count"
  read -r t m <<<"$REPLY"
  RUNS=$runs_saved
  printf '%-18s %6d photos: peak %4d MB, %.1f ms per photo\n' \
    "${entry%%:*}" "$count" "$m" "$t"
  rm -rf "$pictures/$album"
done

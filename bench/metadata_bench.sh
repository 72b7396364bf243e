#!/usr/bin/env bash
# Metadata benchmark: the cost of carrying a photo's metadata into its
# preview. Times `lumaroll export` of this tree against another build of
# lumaroll (BASE, e.g. one of the commit before a change) on the same photos,
# paired: the two run in turn, run after run, so that a loaded machine slows
# both alike. The photos are the preview bench's (2, 12 and 24 megapixels,
# baseline and progressive JPEG), each set once without metadata and once
# with what a camera writes (make, model, lens, exposure, dates, GPS, a maker
# note, XMP keywords), stamped by the exiv2 program. Prints per set the
# median wall time and the median CPU time (user + system) per photo of each
# side, and their ratios.
#
# Usage: BASE=/path/to/other/lumaroll bench/metadata_bench.sh
# Environment: BASE (required), N (photos per set, 20), RUNS (timed runs a
# side, median kept, 7), BUILD (build directory of this tree).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
N=${N:-20}
RUNS=${RUNS:-7}
BUILD=${BUILD:-$root/build-bench-metadata}
: "${BASE:?BASE must name the lumaroll to compare with}"

# shellcheck source=bench/bench_setup.sh
. "$root/bench/bench_setup.sh"
bench_need_tools libvips-tools exiv2 time
TIME=/usr/bin/time

bench_build_lumaroll "$BUILD"
NEW=$LUMAROLL

work=$(mktemp -d /tmp/metadata_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
pictures=$work/home/Pictures
mkdir -p "$pictures" "$work/xdg"

# What a camera writes, set on a copy of each master.
camera=(-M"set Exif.Image.Make Lumix" -M"set Exif.Image.Model DMC-GX80"
        -M"set Exif.Image.Orientation 1" -M"set Exif.Image.Artist Ann Example"
        -M"set Exif.Image.Copyright (c) 2023 Ann Example"
        -M"set Exif.Photo.DateTimeOriginal 2023:07:14 18:42:07"
        -M"set Exif.Photo.OffsetTimeOriginal +02:00"
        -M"set Exif.Photo.ExposureTime 1/250" -M"set Exif.Photo.FNumber 28/10"
        -M"set Exif.Photo.ISOSpeedRatings 200"
        -M"set Exif.Photo.LensModel LUMIX G VARIO 12-32/F3.5-5.6"
        -M"set Exif.Photo.MakerNote $(seq -s ' ' 1 255) $(seq -s ' ' 1 255)"
        -M"set Exif.GPSInfo.GPSLatitudeRef N"
        -M"set Exif.GPSInfo.GPSLatitude 60/1 23/1 24/1"
        -M"set Exif.GPSInfo.GPSLongitudeRef E"
        -M"set Exif.GPSInfo.GPSLongitude 5/1 19/1 12/1"
        -M"set Xmp.dc.subject harbour" -M"set Xmp.photoshop.City Bergen")

declare -A dims=([2]="1732 1155" [12]="4243 2828" [24]="6000 4000")
sets=()
echo "generating photos" >&2
for mp in 2 12 24; do
  read -r w h <<<"${dims[$mp]}"
  m=$work/master_$mp
  bench_master_photo "$m" "$w" "$h"
  for kind in baseline progressive; do
    if [ $kind = baseline ]; then
      vips jpegsave "$m.v" "$m.$kind.jpg" --Q 92
    else
      vips jpegsave "$m.v" "$m.$kind.jpg" --Q 92 --interlace
    fi
    cp "$m.$kind.jpg" "$m.$kind.camera.jpg"
    exiv2 "${camera[@]}" "$m.$kind.camera.jpg"
    for variant in plain camera; do
      set_name=${mp}mp_${kind}_$variant
      mkdir -p "$pictures/$set_name"
      src=$m.$kind.jpg
      [ $variant = camera ] && src=$m.$kind.camera.jpg
      for i in $(seq -f %04g 1 "$N"); do
        cp "$src" "$pictures/$set_name/IMG_$i.jpg"
      done
      sets+=("$set_name")
    done
  done
  rm -f "$m".*.v "$m.v"
done

# run PROGRAM SET: one export into a fresh directory; the wall time in
# microseconds and the CPU time in microseconds, on one line.
run() {
  local out=$work/out
  rm -rf "$out"
  mkdir -p "$out"
  local start end
  start=$(date +%s%N)
  HOME=$work/home XDG_CONFIG_HOME=$work/xdg "$TIME" -f "%U %S" -o "$work/cpu" \
    "$1" export --album-id "$2" --out "$out" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v wall=$(((end - start) / 1000)) '{printf "%d %d\n", wall, ($1 + $2) * 1000000}' "$work/cpu"
}

median() { sort -n | sed -n "$(((RUNS + 1) / 2))p"; }

printf '\nms per photo (median of %d paired runs of %d photos)\n' "$RUNS" "$N"
printf '%-24s %8s %8s %6s | %8s %8s %6s\n' set base new ratio base_cpu new_cpu ratio
for s in "${sets[@]}"; do
  : >"$work/base"
  : >"$work/new"
  for ((r = 0; r <= RUNS; r++)); do  # run 0 warms the page cache
    b=$(run "$BASE" "$s")
    n=$(run "$NEW" "$s")
    if [ "$r" -gt 0 ]; then
      echo "$b" >>"$work/base"
      echo "$n" >>"$work/new"
    fi
  done
  bw=$(cut -d' ' -f1 "$work/base" | median)
  nw=$(cut -d' ' -f1 "$work/new" | median)
  bc=$(cut -d' ' -f2 "$work/base" | median)
  nc=$(cut -d' ' -f2 "$work/new" | median)
  awk -v s="$s" -v bw="$bw" -v nw="$nw" -v bc="$bc" -v nc="$nc" -v n="$N" 'BEGIN {
    printf "%-24s %8.1f %8.1f %6.3f | %8.1f %8.1f %6.3f\n", s, bw / n / 1000,
      nw / n / 1000, nw / bw, bc / n / 1000, nc / n / 1000, nc / bc }'
done

#!/usr/bin/env bash
# Memory benchmark: the peak resident size of one `lumaroll export` over
# albums of 100, 500 and 2,000 generated photos, as previews and as
# originals, measured with /usr/bin/time -v. Prints a table and whether the
# peak stays flat as the album grows (no growth per photo); exits 1 when it
# does not.
#
# Usage: bench/memory_bench.sh
# Environment: SIZES (album sizes, "100 500 2000"), DISTINCT (different
# photos generated, 40; the albums hold hard links to them under names of
# their own), PHOTO (pixels of each photo, 3000x2000), PREVIEW (--size,
# 1024), BUILD (build directory, build-bench-memory), KEEP=1 keeps the
# generated library.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
SIZES=${SIZES:-"100 500 2000"}
DISTINCT=${DISTINCT:-40}
PHOTO=${PHOTO:-3000x2000}
PREVIEW=${PREVIEW:-1024}
BUILD=${BUILD:-$root/build-bench-memory}
TIME=/usr/bin/time

# shellcheck source=bench/bench_setup.sh
. "$root/bench/bench_setup.sh"
bench_need_tools libvips-tools time
bench_build_lumaroll "$BUILD"

work=$(mktemp -d /tmp/lumaroll_memory_bench.XXXXXX)
if [ "${KEEP:-0}" = 1 ]; then
  echo "library kept in $work" >&2
else
  trap 'rm -rf "$work"' EXIT
fi
home=$work/home
pictures=$home/Pictures
mkdir -p "$pictures" "$work/photos"

# -- Photos: smooth colour noise, which neither compresses to nothing nor
# decodes faster than a real photo of its size.
width=${PHOTO%x*}
height=${PHOTO#*x}
echo "generating $DISTINCT photos of ${width}x$height" >&2
for i in $(seq 1 "$DISTINCT"); do
  t=$work/tmp
  mkdir -p "$t"
  for b in 0 1 2; do
    vips gaussnoise "$t/$b.v" "$width" "$height" --sigma 40 \
      --seed $((i * 3 + b))
  done
  vips bandjoin "$t/0.v $t/1.v $t/2.v" "$t/rgb.v"
  vips gaussblur "$t/rgb.v" "$t/blur.v" 1.5
  vips cast "$t/blur.v" "$work/photos/$i.jpg[Q=90]" uchar
  rm -rf "$t"
done

for n in $SIZES; do
  album=$pictures/Album$n
  mkdir -p "$album"
  for k in $(seq 1 "$n"); do
    ln "$work/photos/$(((k - 1) % DISTINCT + 1)).jpg" \
      "$album/$(printf 'IMG_%05d.jpg' "$k")"
  done
done

# One export: sets PEAK_MB and SECONDS_TAKEN.
measure() {
  local n=$1 mode=$2 out=$work/out flags=()
  [ "$mode" = originals ] && flags=(--originals) ||
    flags=(--size "$PREVIEW")
  rm -rf "$out"
  mkdir -p "$out"
  HOME=$home XDG_CONFIG_HOME=$home/.config \
    $TIME -v -o "$work/time.txt" "$LUMAROLL" export --album-id "Album$n" \
    --out "$out" "${flags[@]}" 2>"$work/err.txt"
  local exported
  exported=$(find "$out" -type f | wc -l)
  if [ "$exported" -ne "$n" ]; then
    echo "export of Album$n ($mode) wrote $exported files, not $n" >&2
    tail -c 300 "$work/err.txt" >&2
    exit 1
  fi
  local kb
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  PEAK_MB=$(awk -v kb="$kb" 'BEGIN {printf "%.1f", kb / 1024}')
  SECONDS_TAKEN=$(awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0
    for (i = 1; i <= n; i++) s = s * 60 + p[i]
    printf "%.1f", s }' "$work/time.txt")
  rm -rf "$out"
}

declare -A peak
printf '\npeak resident size of lumaroll export (%s photos, previews of %s px)\n' \
  "$PHOTO" "$PREVIEW"
printf '%8s  %14s %9s  %14s %9s\n' photos "previews MB" seconds \
  "originals MB" seconds
for n in $SIZES; do
  measure "$n" previews
  peak[$n,previews]=$PEAK_MB
  prev_s=$SECONDS_TAKEN
  measure "$n" originals
  peak[$n,originals]=$PEAK_MB
  printf '%8s  %14s %9s  %14s %9s\n' "$n" "${peak[$n,previews]}" "$prev_s" \
    "${peak[$n,originals]}" "$SECONDS_TAKEN"
done

# Flat: the largest album's peak within 10 % (and at least 16 MB) of the
# smallest album's.
read -r -a sizes <<<"$SIZES"
first=${sizes[0]}
last=${sizes[${#sizes[@]} - 1]}
status=0
for mode in previews originals; do
  verdict=$(awk -v a="${peak[$first,$mode]}" -v b="${peak[$last,$mode]}" \
    'BEGIN { slack = a * 0.10; if (slack < 16) slack = 16
             print (b - a <= slack) ? "flat" : "GROWS" }')
  printf '%s: %s MB at %s photos, %s MB at %s photos: %s\n' "$mode" \
    "${peak[$first,$mode]}" "$first" "${peak[$last,$mode]}" "$last" "$verdict"
  [ "$verdict" = flat ] || status=1
done
exit $status

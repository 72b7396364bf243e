#!/usr/bin/env bash
# Update benchmark, in two parts.
#
# unchanged: an album of 2,000 photos exported as previews and as originals,
# then exported again with --update over the unchanged library, which reads
# headers and writes nothing. Prints the times (median of RUNS) and checks
# the targets: an update of previews takes at most 5 % of the first export,
# and an update (previews or originals) at most twice the album's listing
# (`lumaroll photos`); and the update wrote nothing (every output's inode and
# status change time unchanged).
#
# partial: a library of 32 albums of 4 to 40 photos, backed up (previews)
# by a plain run into an empty folder, by --update into an empty folder, and
# by --update into a half-full one (the first 16 albums of the walk done, as
# after an interrupt), in turns (paired, median of RUNS). Targets: --update
# into an empty folder costs at most 10 % more than the plain run, and into
# the half-full one at most 65 % of it (what is left, and the checks).
#
# Usage: bench/update_bench.sh
# Environment: PARTS ("unchanged partial"), N (photos of the first part,
# 2000), DIMS (their size, "1732 1155": 2 megapixels), RUNS (timed runs,
# in turns, median kept, 5; the first exports run once), SIZE (box, 1024),
# JOBS (build jobs, 8), BUILD (build directory).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
N=${N:-2000}
DIMS=${DIMS:-"1732 1155"}
RUNS=${RUNS:-5}
PARTS=${PARTS:-"unchanged partial"}
SIZE=${SIZE:-1024}
JOBS=${JOBS:-8}
BUILD=${BUILD:-$root/build-bench-update}

bash "$root/scripts/deps.sh"
command -v vips >/dev/null || {
  echo "the benchmark needs vips (Debian package libvips-tools)" >&2
  exit 1
}
echo "building in $BUILD" >&2
cmake -S "$root" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLUMAROLL_TESTS=OFF \
  -DLUMAROLL_BRIDGE=platform >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target lumaroll >/dev/null
LUMAROLL=$BUILD/cmd/lumaroll/lumaroll

work=$(mktemp -d /tmp/update_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
album=$work/home/Pictures/Album
mkdir -p "$album" "$work/home/xdg"

# -- Photos: a camera-like frame, JPEG at quality 90, copied N times with
# distinct modification times (which order them).
echo "generating the photos" >&2
m=$work/master
read -r width height <<<"$DIMS"
vips gaussnoise "$m.n.v" "$width" "$height" --mean 128 --sigma 60
vips gaussblur "$m.n.v" "$m.b.v" 8
vips bandjoin "$m.b.v $m.b.v $m.b.v" "$m.rgb.v"
vips cast "$m.rgb.v" "$m.jpg[Q=90]" uchar
if [[ " $PARTS " == *" unchanged "* ]]; then
  for ((i = 0; i < N; i++)); do
    f=$album/IMG_$(printf '%05d' "$i").jpg
    cp "$m.jpg" "$f"
    touch -d "@$((1500000000 + i))" "$f"
  done
fi

# The library folder of a run: the first part's, else LIBRARY.
run() {
  HOME=$work/home XDG_CONFIG_HOME=$work/home/xdg \
    LUMAROLL_LIBRARY=${LIBRARY:-$work/home/Pictures} "$LUMAROLL" "$@" \
    >/dev/null 2>"$work/err"
}
# Seconds of one run of the command.
seconds() {
  local start end
  start=$(date +%s.%N)
  run "$@" || { cat "$work/err" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
snapshot() { find "$1" -type f -printf '%P %i %C@ %T@\n' | sort; }

failed=0
kinds=()
[[ " $PARTS " == *" unchanged "* ]] && kinds=(previews originals)
for kind in "${kinds[@]}"; do
  out=$work/out_$kind
  flags=(--size "$SIZE")
  [ "$kind" = originals ] && flags=(--originals)
  mkdir -p "$out"
  first=$(seconds export --album-id Album --out "$out" "${flags[@]}" --update)
  before=$(snapshot "$out")
  # The listing and the update run in turns, so that both see the same load
  # of a shared machine.
  listings=()
  updates=()
  for ((r = 0; r < RUNS; r++)); do
    listings+=("$(seconds photos --album-id Album)")
    updates+=("$(seconds export --album-id Album --out "$out" "${flags[@]}" --update)")
  done
  listing=$(median "${listings[@]}")
  update=$(median "${updates[@]}")
  if [ "$(snapshot "$out")" != "$before" ]; then
    echo "FAIL: the update of $kind wrote into the output" >&2
    failed=1
  fi
  count=$(find "$out" -type f | wc -l)
  printf '%-9s first export %8.3f s  update %6.3f s (%5.1f %% of first, %4.2f x listing %.3f s), %d files\n' \
    "$kind" "$first" "$update" "$(echo "100 * $update / $first" | bc -l)" \
    "$(echo "$update / $listing" | bc -l)" "$listing" "$count"
  if [ "$kind" = previews ] && (($(echo "$update > 0.05 * $first" | bc -l))); then
    echo "FAIL: the update of previews took more than 5 % of the first export" >&2
    failed=1
  fi
  if (($(echo "$update > 2 * $listing" | bc -l))); then
    echo "FAIL: the update of $kind took more than twice the listing" >&2
    failed=1
  fi
done

if [[ " $PARTS " == *" partial "* ]]; then
  # -- 32 albums of 4 to 40 photos, each photo with a time of its own.
  LIBRARY=$work/library
  echo "generating 32 albums" >&2
  photos=0
  for ((a = 0; a < 32; a++)); do
    dir=$LIBRARY/Album$(printf '%02d' "$a")
    mkdir -p "$dir"
    for ((i = 0; i < 4 + (a * 23) % 37; i++)); do
      f=$dir/IMG_$(printf '%03d' "$i").jpg
      cp "$m.jpg" "$f"
      touch -d "@$((1500000000 + photos))" "$f"
      photos=$((photos + 1))
    done
  done
  out=$work/out_partial
  plain=()
  empty=()
  half=()
  for ((r = 0; r < RUNS; r++)); do
    rm -rf "$out" && mkdir -p "$out"
    plain+=("$(seconds backup-all --out "$out" --size "$SIZE")")
    # Half-full: the first 16 albums of the walk are there, the rest not.
    for ((a = 16; a < 32; a++)); do rm -rf "$out/Album$(printf '%02d' "$a")"; done
    left=$(find "$out" -type f | wc -l)
    half+=("$(seconds backup-all --out "$out" --size "$SIZE" --update)")
    if [ "$(find "$out" -type f | wc -l)" != "$photos" ]; then
      echo "FAIL: the update into the half-full folder left not $photos previews" >&2
      failed=1
    fi
    rm -rf "$out" && mkdir -p "$out"
    empty+=("$(seconds backup-all --out "$out" --size "$SIZE" --update)")
  done
  p=$(median "${plain[@]}")
  e=$(median "${empty[@]}")
  h=$(median "${half[@]}")
  printf 'partial   %d photos in 32 albums: plain %6.3f s, --update into empty %6.3f s (%4.2f x), into half-full (%d kept) %6.3f s (%4.2f x)\n' \
    "$photos" "$p" "$e" "$(echo "$e / $p" | bc -l)" "$left" "$h" \
    "$(echo "$h / $p" | bc -l)"
  if (($(echo "$e > 1.10 * $p" | bc -l))); then
    echo "FAIL: --update into an empty folder took more than 110 % of the plain run" >&2
    failed=1
  fi
  if (($(echo "$h > 0.65 * $p" | bc -l))); then
    echo "FAIL: --update into a half-full folder took more than 65 % of the plain run" >&2
    failed=1
  fi
fi
rm -f "$m".*
echo "$(nproc) cores online" >&2
exit "$failed"

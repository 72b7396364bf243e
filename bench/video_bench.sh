#!/usr/bin/env bash
# Video preview benchmark: times the poster-frame preview path (render into a
# square box, JPEG at factor 0.85, atomic write; image_perftest) against the
# ffmpeg program writing the first frame scaled into the same box as a JPEG,
# one process per video, on generated clips: 1080p H.264, 4K H.264 rotated a
# quarter turn, and 4K 10-bit HEVC tagged HDR (PQ). Prints the time per
# video of each side, their ratio, and our peak memory for each set.
#
# Usage: bench/video_bench.sh
# Environment: N (videos per set, 10), RUNS (timed runs, median kept, 3),
# SIZE (box, 1024), BUILD (build directory).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
N=${N:-10}
RUNS=${RUNS:-3}
SIZE=${SIZE:-1024}
BUILD=${BUILD:-$root/build-bench-media}
TIME=/usr/bin/time

if ! dpkg-query -W -f='${Status}' time 2>/dev/null | grep -q 'ok installed'; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "the benchmark needs: time (apt-get install it as root)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends time >/dev/null
fi
bash "$root/scripts/deps.sh"

echo "building in $BUILD" >&2
cmake -S "$root" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLUMAROLL_TESTS=OFF \
  >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target image_perftest >/dev/null
PERFTEST=$BUILD/platform/render/image_perftest

work=$(mktemp -d /tmp/video_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# -- Clips of 2 s at 30 frames a second: moving test patterns with noise,
# which compress like camera footage rather than like flat colour.
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
pattern() { echo "testsrc2=s=$1:r=30:d=2,noise=alls=12:allf=t"; }
echo "generating videos" >&2
mkdir -p "$work/1080p_h264" "$work/4k_h264_rotated" "$work/4k_hevc10_pq"
ff -f lavfi -i "$(pattern 1920x1080)" -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p "$work/master_1080p.mp4"
ff -f lavfi -i "$(pattern 3840x2160)" -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p "$work/master_4k.mp4"
ff -i "$work/master_4k.mp4" -c copy -metadata:s:v:0 rotate=90 \
  "$work/master_4k_rotated.mov"
ff -f lavfi -i "$(pattern 3840x2160)" -c:v libx265 -preset ultrafast \
  -x265-params log-level=none -pix_fmt yuv420p10le -color_primaries bt2020 \
  -color_trc smpte2084 -colorspace bt2020nc "$work/master_4k_hdr.mp4"
for i in $(seq -w 1 "$N"); do
  cp "$work/master_1080p.mp4" "$work/1080p_h264/v$i.mp4"
  cp "$work/master_4k_rotated.mov" "$work/4k_h264_rotated/v$i.mov"
  cp "$work/master_4k_hdr.mp4" "$work/4k_hevc10_pq/v$i.mp4"
done

# The median of RUNS timings (seconds) of the command given.
median_time() {
  local times=() t
  for _ in $(seq "$RUNS"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    $TIME -f %e -o "$work/time" "$@" >/dev/null 2>&1
    times+=("$(tail -n 1 "$work/time")")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p"
}

ffmpeg_all() {
  local f
  for f in "$@"; do
    ffmpeg -hide_banner -loglevel error -nostdin -y -i "$f" -frames:v 1 \
      -vf "scale=w=$SIZE:h=$SIZE:force_original_aspect_ratio=decrease" \
      -q:v 3 "$work/out/$(basename "$f").jpg"
  done
}

printf '%-18s %10s %10s %7s %10s\n' set "ours s/v" "ffmpeg s/v" ratio "peak MB"
for set in 1080p_h264 4k_h264_rotated 4k_hevc10_pq; do
  files=("$work/$set"/*)
  ours=$(median_time "$PERFTEST" --size "$SIZE" --out "$work/out" "${files[@]}")
  theirs=$(median_time bash -c "$(declare -f ffmpeg_all); work=$work \
    SIZE=$SIZE ffmpeg_all \"\$@\"" _ "${files[@]}")
  rm -rf "$work/out" && mkdir -p "$work/out"
  $TIME -f %M -o "$work/time" "$PERFTEST" --size "$SIZE" --out "$work/out" \
    "${files[@]}" >/dev/null 2>&1
  peak_kb=$(tail -n 1 "$work/time")
  awk -v s="$set" -v o="$ours" -v t="$theirs" -v n="${#files[@]}" \
      -v m="$peak_kb" 'BEGIN {
    printf "%-18s %10.3f %10.3f %7.2f %10.0f\n", s, o / n, t / n, t / o,
      m / 1024 }'
done
echo "($(nproc) CPUs; ratio = ffmpeg time / ours; box $SIZE)"

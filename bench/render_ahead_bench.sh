#!/usr/bin/env bash
# Render-ahead benchmark: lumaroll's preview export on every core against
# vipsthumbnail run one photo after another and run on every core with
# `xargs -P $(nproc)`, on the same files, in paired runs. Also lumaroll with
# LUMAROLL_JOBS=1, backup-all over ten albums, the run confined to two cores,
# the total CPU time, the peak resident size, and the peak's growth from 100
# to 2,000 photos. Prints figures with the number of cores and the ratios the
# render-ahead is held to.
#
# Usage: bench/render_ahead_bench.sh
# Environment: N (photos per uniform set, 20), MIXED (photos of 2 to 18
# megapixels in the mixed set, split into ten albums for backup-all, 120),
# RUNS (paired runs, median kept, 3), SIZE (box, 1024), FLAT (album sizes of
# the memory check, "100 2000"), BUILD (build directory).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
N=${N:-20}
MIXED=${MIXED:-120}
RUNS=${RUNS:-3}
SIZE=${SIZE:-1024}
FLAT=${FLAT:-"100 2000"}
BUILD=${BUILD:-$root/build-bench-render}
CORES=$(nproc)
TIME=/usr/bin/time

# shellcheck source=bench/bench_setup.sh
. "$root/bench/bench_setup.sh"
bench_need_tools libvips-tools time
bench_build_lumaroll "$BUILD"

work=$(mktemp -d /tmp/render_ahead_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
home=$work/home
pictures=$home/Pictures
mkdir -p "$pictures" "$work/masters"

# -- Photos: smooth colour fields with fine grain, as the preview benchmark
# makes them. A 6000 x 6000 master gives every photo by cropping.
echo "generating photos" >&2
m=$work/masters/m
vips gaussnoise "$m.r.v" 6000 6000 --mean 128 --sigma 60
vips gaussblur "$m.r.v" "$m.rb.v" 6
vips gaussnoise "$m.g.v" 6000 6000 --mean 110 --sigma 50
vips gaussblur "$m.g.v" "$m.gb.v" 12
vips gaussnoise "$m.n.v" 6000 6000 --mean 0 --sigma 6
vips add "$m.rb.v" "$m.n.v" "$m.rn.v"
vips bandjoin "$m.rn.v $m.gb.v $m.rb.v" "$m.rgb.v"
vips cast "$m.rgb.v" "$m.v" uchar
rm -f "$m".*.v

# photo OUT WIDTH HEIGHT OFFSET KIND: a crop of the master, as JPEG.
photo() {
  local options=Q=92
  [ "$5" = progressive ] && options+=,interlace
  vips crop "$m.v" "$1[$options]" "$4" "$4" "$2" "$3"
}
export -f photo
export m
declare -A dims=([2]="1732 1155" [12]="4243 2828" [24]="6000 4000")
sets=()
jobs_file=$work/photos.txt
for mp in 2 12 24; do
  read -r w h <<<"${dims[$mp]}"
  for kind in baseline progressive; do
    set_name=bench_${mp}mp_$kind
    mkdir -p "$pictures/$set_name"
    photo "$pictures/$set_name/IMG_0001.jpg" "$w" "$h" 0 "$kind"
    for i in $(seq -f %04g 2 "$N"); do
      cp "$pictures/$set_name/IMG_0001.jpg" "$pictures/$set_name/IMG_$i.jpg"
    done
    sets+=("$set_name")
  done
done
# The mixed set: 2 to 18 megapixels, landscape and portrait, baseline and
# progressive, every photo its own crop; ten albums of it for backup-all.
mixed_dims=("1732 1155" "3000 2000" "4243 2828" "5196 3464" "3464 5196"
  "2000 3000")
mkdir -p "$pictures/bench_mixed"
: >"$jobs_file"
for ((i = 0; i < MIXED; i++)); do
  read -r w h <<<"${mixed_dims[$((i % ${#mixed_dims[@]}))]}"
  kind=baseline
  [ $((i % 4)) -eq 3 ] && kind=progressive
  printf '%s %s %s %s %s\n' "$pictures/bench_mixed/IMG_$(printf %04d "$i").jpg" \
    "$w" "$h" "$((i * 7 % 500))" "$kind" >>"$jobs_file"
done
xargs -P "$CORES" -L 1 bash -c 'photo "$@"' _ <"$jobs_file"
sets+=(bench_mixed)
backup_home=$work/backup_home
for ((i = 0; i < MIXED; i++)); do
  album=$backup_home/Pictures/Album_$((i % 10))
  mkdir -p "$album"
  f=$(printf IMG_%04d.jpg "$i")
  ln "$pictures/bench_mixed/$f" "$album/$f"
done

# -- The runs. Each writes into a fresh directory; ours must write every
# preview.
run_ours() {
  HOME=$home XDG_CONFIG_HOME=$home/.config \
    "$LUMAROLL" export --album-id "$1" --out "$2" --size "$SIZE"
}
run_ours1() { LUMAROLL_JOBS=1 run_ours "$@"; }
run_two() { taskset -c 0,1 bash -c "$(declare -f run_ours); \
  $(declare -p home LUMAROLL SIZE); run_ours \"\$@\"" _ "$@"; }
run_two1() { LUMAROLL_JOBS=1 run_two "$@"; }
# vipsthumbnail's runs over backup-all's files are over the mixed set.
source_of() { if [ "$1" = backup-all ]; then echo bench_mixed; else echo "$1"; fi; }
run_vips() {
  vipsthumbnail --size "$SIZE" -o "$2/%s.jpg[Q=85,strip,optimize_coding]" \
    "$pictures/$(source_of "$1")"/*.jpg
}
run_xargs() {
  find "$pictures/$(source_of "$1")" -name '*.jpg' -print0 |
    xargs -0 -P "$CORES" -n 1 vipsthumbnail --size "$SIZE" \
      -o "$2/%s.jpg[Q=85,strip,optimize_coding]"
}
run_backup() {
  HOME=$backup_home XDG_CONFIG_HOME=$backup_home/.config \
    "$LUMAROLL" backup-all --out "$2" --size "$SIZE"
}
run_backup1() { LUMAROLL_JOBS=1 run_backup "$@"; }

# measure TOOL SET: one run; sets REPLY to "wall-ms cpu-ms peak-kB".
measure() {
  local out=$work/out
  rm -rf "$out"
  mkdir -p "$out"
  local start end
  start=$(date +%s%N)
  "$TIME" -f '%U %S %M' -o "$work/time" bash -c "$(declare -f "run_$1" \
    run_ours run_two run_backup source_of); \
    $(declare -p home backup_home pictures LUMAROLL SIZE CORES); \
    run_$1 \"\$@\"" _ "$2" "$out" >/dev/null 2>"$work/err" || {
    echo "$1 failed on $2:" >&2
    tail -3 "$work/err" >&2
    exit 1
  }
  end=$(date +%s%N)
  local written
  written=$(find "$out" -type f -name '*.jpg' | wc -l)
  local want=$N
  [ "$2" = bench_mixed ] || [ "$2" = backup-all ] && want=$MIXED
  if [ "$written" -ne "$want" ]; then
    echo "$1 wrote $written of $want previews for $2" >&2
    exit 1
  fi
  read -r user sys peak <"$work/time"
  REPLY="$(((end - start) / 1000000)) \
$(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%d", (u + s) * 1000}') $peak"
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

# paired SET TOOL...: RUNS rounds, each running every tool once in turn;
# prints the median wall and CPU time and the largest peak of each tool.
paired() {
  local set_name=$1
  shift
  local -A walls cpus peaks
  local r tool
  for tool in "$@"; do measure "$tool" "$set_name"; done  # warm-up round
  for ((r = 0; r < RUNS; r++)); do
    for tool in "$@"; do
      measure "$tool" "$set_name"
      read -r wall cpu peak <<<"$REPLY"
      walls[$tool]+="$wall "
      cpus[$tool]+="$cpu "
      [ "$peak" -gt "${peaks[$tool]:-0}" ] && peaks[$tool]=$peak
    done
  done
  for tool in "$@"; do
    # shellcheck disable=SC2086
    printf '%s %s %s %s\n' "$tool" "$(median ${walls[$tool]})" \
      "$(median ${cpus[$tool]})" "$((peaks[$tool] / 1024))"
  done
}

budget_mb=$(awk '/MemAvailable/ {printf "%d", $2 / 4 / 1024}' /proc/meminfo)
printf '\n%d cores; box %d; median of %d paired runs; render-ahead budget %d MB\n' \
  "$CORES" "$SIZE" "$RUNS" "$budget_mb"
printf '%-22s %7s %7s %7s %7s %7s %7s | %7s %7s %7s %7s %8s | %s\n' set \
  ours ours1 vips xargs two two1 \
  o/xargs o/vips o1/vips cpu/cpu1 two/two1 "peak MB: ours ours1 vips xargs"
report() {
  local set_name=$1 result
  result=$(paired "$@")
  awk -v s="$set_name" '
    { wall[$1] = $2; cpu[$1] = $3; peak[$1] = $4 }
    END {
      ours = "ours"; one = "ours1"
      if (s == "backup-all") { ours = "backup"; one = "backup1" }
      printf "%-22s %7.2f %7.2f %7.2f %7.2f %7s %7s | %7.2f %7.2f %7.2f %7.2f %8s | %d %d %d %d\n",
        s, wall[ours] / 1000, wall[one] / 1000, wall["vips"] / 1000,
        wall["xargs"] / 1000,
        ("two" in wall) ? sprintf("%.2f", wall["two"] / 1000) : "-",
        ("two1" in wall) ? sprintf("%.2f", wall["two1"] / 1000) : "-",
        wall[ours] / wall["xargs"], wall[ours] / wall["vips"],
        wall[one] / wall["vips"], cpu[ours] / cpu[one],
        ("two" in wall) ? sprintf("%.2f", wall["two"] / wall["two1"]) : "-",
        peak[ours], peak[one], peak["vips"], peak["xargs"] }' <<<"$result"
}
for s in "${sets[@]}"; do
  if [ "$s" = bench_mixed ]; then
    report "$s" ours ours1 vips xargs two two1
  else
    report "$s" ours ours1 vips xargs
  fi
done
# backup-all over the ten albums of the mixed set; vipsthumbnail over the
# same files.
report backup-all backup backup1 vips xargs

# -- Peak memory as the album grows: one 12-megapixel progressive photo
# (the largest decode per pixel), hard-linked many times.
printf '\npeak memory of one export by album size (%d cores, budget %d MB)\n' \
  "$CORES" "$budget_mb"
for count in $FLAT; do
  album=bench_flat_$count
  mkdir -p "$pictures/$album"
  for i in $(seq -f %05g 1 "$count"); do
    ln "$pictures/bench_12mp_progressive/IMG_0001.jpg" "$pictures/$album/IMG_$i.jpg"
  done
  saved=$N
  N=$count
  measure ours "$album"
  N=$saved
  read -r wall cpu peak <<<"$REPLY"
  printf '%6d photos: peak %5d MB, %.1f ms per photo\n' "$count" \
    "$((peak / 1024))" "$(awk -v w="$wall" -v n="$count" 'BEGIN{print w / n}')"
  rm -rf "$pictures/$album"
done

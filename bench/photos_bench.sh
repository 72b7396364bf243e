#!/usr/bin/env bash
# The Photos library reader against plain reads, side by side in one run:
#  1. `photos` of an album of 100,000 photos (and `albums`, `tree`) against
#     the sqlite3 program, and a short Python script when there is Python,
#     printing the same rows with one query;
#  2. `backup-all` of a real Photos library against the same files as a
#     folder library (made by `backup-all --originals` of it).
# Each figure is the median of RUNS runs (default 5), the sides taken in
# turn. Usage: bench/photos_bench.sh [photos] (default 100000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-bench
count=${1:-100000}
runs=${RUNS:-5}
bash "$root/scripts/deps.sh" --test
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DLUMAROLL_TESTS=OFF \
  -DLUMAROLL_BRIDGE=platform >/dev/null
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target lumaroll make_photos_library >/dev/null
lumaroll=$dir/cmd/lumaroll/lumaroll
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median wall-clock seconds of `runs` runs of the command, output dropped.
median() {
  local times=() i start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

lib=$work/Bench.photoslibrary
echo "making a library of $count photos..." >&2
"$dir/bench/make_photos_library" "$lib" "$count"
album=$("$lumaroll" albums --library "$lib" | awk -F'\t' '$2 == "Big" {print $1}')
# The rows `photos` prints, by one query: identifier, original name, and
# "cloud" when the asset is in cloud storage or its original's resource is
# not marked local; members neither trashed nor hidden nor unpicked burst
# frames; oldest first, then in the album's order. (It does not look at
# the files, as lumaroll does.)
query="SELECT a.ZUUID || '/L0/001', COALESCE(t.ZORIGINALFILENAME, a.ZFILENAME),
  CASE WHEN IFNULL(a.ZCLOUDASSETGUID, '') != '' THEN 'cloud'
  WHEN IFNULL((SELECT r.ZLOCALAVAILABILITY FROM ZINTERNALRESOURCE r
    WHERE r.ZASSET = a.Z_PK AND r.ZDATASTORESUBTYPE = 1 LIMIT 1), 1) = 1
  THEN 'local' ELSE 'cloud' END
  FROM Z_33ASSETS j JOIN ZASSET a ON a.Z_PK = j.Z_3ASSETS
  LEFT JOIN ZADDITIONALASSETATTRIBUTES t ON t.Z_PK = a.ZADDITIONALATTRIBUTES
  WHERE j.Z_33ALBUMS = (SELECT Z_PK FROM ZGENERICALBUM WHERE ZTITLE = 'Big')
  AND IFNULL(a.ZTRASHEDSTATE, 0) = 0 AND IFNULL(a.ZHIDDEN, 0) = 0
  AND NOT (IFNULL(a.ZAVALANCHEUUID, '') != ''
    AND IFNULL(a.ZAVALANCHEPICKTYPE, 0) != 0
    AND (IFNULL(a.ZAVALANCHEPICKTYPE, 0) & 24) = 0)
  ORDER BY a.ZDATECREATED, j.Z_FOK_3ASSETS, a.Z_PK"
database=$lib/database/Photos.sqlite
# The same query by a short Python script, when there is Python.
cat >"$work/rows.py" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
for row in db.execute(sys.argv[2]):
    print("\t".join(row))
PY
"$lumaroll" photos --library "$lib" --album-id "$album" >"$work/lumaroll.txt"
sqlite3 -readonly -separator $'\t' "$database" "$query" >"$work/sqlite3.txt"
if cmp -s "$work/lumaroll.txt" "$work/sqlite3.txt"; then
  echo "rows: $(wc -l <"$work/lumaroll.txt"), the same from lumaroll and sqlite3"
else
  echo "rows differ: lumaroll $(wc -l <"$work/lumaroll.txt"), sqlite3 $(wc -l <"$work/sqlite3.txt")"
fi
python=$(command -v python3 || true)
lum=()
sql=()
py=()
for ((r = 0; r < runs; r++)); do
  lum+=("$(runs=1 median "$lumaroll" photos --library "$lib" --album-id "$album")")
  sql+=("$(runs=1 median sqlite3 -readonly -separator $'\t' "$database" "$query")")
  if [ -n "$python" ]; then
    py+=("$(runs=1 median "$python" "$work/rows.py" "$database" "$query")")
  fi
done
mid() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
echo "photos of $count: lumaroll $(mid "${lum[@]}") s, sqlite3 one query $(mid "${sql[@]}") s${python:+, python3 one query $(mid "${py[@]}") s}"
echo "albums: $(median "$lumaroll" albums --library "$lib") s; tree: $(median "$lumaroll" tree --library "$lib") s"

real=${PHOTOS_LIBRARY:-$root/../shared/photos-libraries/Test-26.1.photoslibrary}
if [ -d "$real" ]; then
  folder=$work/folder
  "$lumaroll" backup-all --library "$real" --out "$folder" --originals >/dev/null 2>&1
  p=()
  f=()
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/out1" "$work/out2"
    p+=("$(runs=1 median "$lumaroll" backup-all --library "$real" --out "$work/out1")")
    f+=("$(runs=1 median "$lumaroll" backup-all --library "$folder" --out "$work/out2")")
  done
  echo "backup-all of $(basename "$real"): $(mid "${p[@]}") s; the same files as a folder library: $(mid "${f[@]}") s"
fi

# Set-up shared by the benchmarks, sourced by them: the Debian tools a
# benchmark runs, and an optimised lumaroll with the platform bridge.

# bench_need_tools PACKAGE...: the project's own dependencies and the
# packages a benchmark runs, installed by scripts/deps.sh when missing (as
# root only; otherwise it names them and the benchmark stops).
bench_need_tools() {
  bash "$root/scripts/deps.sh" "$@"
}

# bench_build_lumaroll DIR: builds lumaroll (Release, platform bridge) in
# DIR and sets LUMAROLL to the program.
bench_build_lumaroll() {
  echo "building lumaroll in $1" >&2
  cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=Release -DLUMAROLL_TESTS=OFF \
    -DLUMAROLL_BRIDGE=platform >/dev/null
  cmake --build "$1" -j "$(nproc)" --target lumaroll >/dev/null
  LUMAROLL=$1/cmd/lumaroll/lumaroll
}

# bench_master_photo STEM WIDTH HEIGHT: STEM.v, a photo-like image of smooth
# colour fields with fine grain (a real photo's mixture of flat areas and
# texture), for the benchmarks to save in the formats they measure.
bench_master_photo() {
  local m=$1 w=$2 h=$3
  vips gaussnoise "$m.r.v" "$w" "$h" --mean 128 --sigma 60
  vips gaussblur "$m.r.v" "$m.rb.v" 6
  vips gaussnoise "$m.g.v" "$w" "$h" --mean 110 --sigma 50
  vips gaussblur "$m.g.v" "$m.gb.v" 12
  vips gaussnoise "$m.n.v" "$w" "$h" --mean 0 --sigma 6
  vips add "$m.rb.v" "$m.n.v" "$m.rn.v"
  vips bandjoin "$m.rn.v $m.gb.v $m.rb.v" "$m.rgb.v"
  vips cast "$m.rgb.v" "$m.v" uchar
}

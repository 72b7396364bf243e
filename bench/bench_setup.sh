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

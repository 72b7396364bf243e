# Set-up shared by the benchmarks, sourced by them: the Debian tools a
# benchmark runs, and an optimised lumaroll with the platform bridge.

# bench_need_tools PACKAGE...: installs the packages not yet installed
# (as root only; otherwise says what is missing and exits), then the
# project's own dependencies.
bench_need_tools() {
  local need=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' ||
      need+=("$p")
  done
  if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "the benchmark needs: ${need[*]} (apt-get install them as root)" >&2
      exit 1
    fi
    echo "installing: ${need[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  fi
  bash "$root/scripts/deps.sh"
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

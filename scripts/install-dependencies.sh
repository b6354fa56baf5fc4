#!/usr/bin/env bash
# Installs what building and testing Pellimore needs on Debian (bookworm):
# the native toolchain, GoogleTest and Google Benchmark, Qt 6 and GLib (only
# the benchmarks that compare with them use them), clang-tidy and
# clang-format, the mingw-w64 cross compiler for the Windows DLL and Wine to
# run its tests, faketime for the test that builds the library at another
# time, valgrind for the test that counts instructions, zip for the release archives, and clang with its libFuzzer runtime
# for the fuzz targets. Only what is missing is installed, so a second run
# does nothing.
#
#   bash scripts/install-dependencies.sh         what building and testing needs
#   bash scripts/install-dependencies.sh bench   that, and what scripts/bench.sh
#                                                needs for its report and plots
#   bash scripts/install-dependencies.sh screenshots
#                                                that, and ImageMagick, which
#                                                scripts/screenshots.sh uses
set -euo pipefail

packages=(
  cmake
  g++
  make
  googletest
  libgtest-dev
  libbenchmark-dev
  pkg-config
  qt6-base-dev
  libglib2.0-dev
  clang-tidy
  clang-format
  g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64
  wine
  wine64
  faketime
  valgrind
  zip
  clang-14
  libclang-rt-14-dev
)
# Only for the benchmark report (scripts/bench.sh), never for CI.
bench_packages=(
  python3-matplotlib
)
# Only for turning the demo's screenshots into PNG files, never for CI.
screenshot_packages=(
  imagemagick
)
case "${1:-}" in
  "") ;;
  bench) packages+=("${bench_packages[@]}") ;;
  screenshots) packages+=("${screenshot_packages[@]}") ;;
  *) echo "usage: bash scripts/install-dependencies.sh [bench|screenshots]" >&2; exit 2 ;;
esac

is_installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" == "installed" ]]
}

missing=()
for package in "${packages[@]}"; do
  is_installed "$package" || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  echo "install-dependencies: all ${#packages[@]} packages present"
  exit 0
fi

as_root=()
if ((EUID != 0)); then
  if command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    echo "install-dependencies: missing ${missing[*]}; run this script as root" >&2
    exit 1
  fi
fi

echo "install-dependencies: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"

# The build calls these commands by name; make sure they are on the path.
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump x86_64-w64-mingw32-objcopy wine wineboot wineserver \
  clang-tidy clang-format faketime zip clang++-14; do
  command -v "$tool" >/dev/null || { echo "install-dependencies: $tool not found after install" >&2; exit 1; }
done

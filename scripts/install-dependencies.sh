#!/usr/bin/env bash
# Installs on Debian (bookworm) what one purpose needs, and only what is
# missing, so a second run does nothing. Each script names its purpose:
#
#   bash scripts/install-dependencies.sh demo         cmake, g++ and make: the native demo (scripts/demo.sh)
#   bash scripts/install-dependencies.sh windows      that, the mingw-w64 cross compiler and Wine: the
#                                                     Windows demo (scripts/demo.sh --windows)
#   bash scripts/install-dependencies.sh tests        that, GoogleTest, Google Benchmark, Qt 6 and GLib
#                                                     (the benchmarks' smoke runs compare with them),
#                                                     clang-tidy, clang-format, clang 14 with its libFuzzer
#                                                     runtime, faketime and valgrind (the test that counts
#                                                     instructions): every suite (scripts/test.sh)
#   bash scripts/install-dependencies.sh bench        the Windows demo's, GoogleTest (the release preset
#                                                     builds the tests too), Google Benchmark, Qt 6, GLib,
#                                                     valgrind and matplotlib (without the packages it
#                                                     only recommends, which would bring SciPy, SymPy and
#                                                     Boost): scripts/bench.sh
#   bash scripts/install-dependencies.sh screenshots  the Windows demo's, ImageMagick and Wine's fonts: scripts/screenshots.sh
#   bash scripts/install-dependencies.sh release      the tests' (zip and unzip among them): scripts/release.sh
#
# Several purposes may be named at once. Without one, it installs what the
# tests need. The tests, bench and release purposes also see that apt can
# fetch Debian's source package of Google Benchmark (dpkg-dev, and a deb-src
# entry for bookworm, added once): the Windows build makes it for mingw-w64.
set -euo pipefail

demo_packages=(cmake g++ make)
windows_packages=("${demo_packages[@]}" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64)
peer_packages=(libbenchmark-dev pkg-config qt6-base-dev libglib2.0-dev)
tests_packages=("${windows_packages[@]}" googletest libgtest-dev "${peer_packages[@]}" clang-tidy clang-format
  clang-14 libclang-rt-14-dev faketime valgrind zip unzip)
bench_packages=("${windows_packages[@]}" googletest libgtest-dev "${peer_packages[@]}" valgrind python3-matplotlib)
# Installed without their recommended packages: the plots need matplotlib's
# own dependencies only.
without_recommends=(python3-matplotlib)
screenshots_packages=("${windows_packages[@]}" imagemagick fonts-wine)
release_packages=("${tests_packages[@]}")

# The commands the builds and scripts call by name, per purpose, checked
# after an install.
demo_tools=(cmake g++ make)
windows_tools=("${demo_tools[@]}" x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump
  x86_64-w64-mingw32-objcopy wine wineboot wineserver)
tests_tools=("${windows_tools[@]}" clang-tidy clang-format clang++-14 faketime valgrind zip unzip)
bench_tools=("${windows_tools[@]}" valgrind)
screenshots_tools=("${windows_tools[@]}" convert)
release_tools=("${tests_tools[@]}")

purposes=("$@")
((${#purposes[@]} > 0)) || purposes=(tests)
packages=()
tools=()
for purpose in "${purposes[@]}"; do
  case $purpose in
    demo | windows | tests | bench | screenshots | release) ;;
    *)
      echo "usage: bash scripts/install-dependencies.sh [demo|windows|tests|bench|screenshots|release]..." >&2
      exit 2
      ;;
  esac
  declare -n purpose_packages="${purpose}_packages" purpose_tools="${purpose}_tools"
  packages+=("${purpose_packages[@]}")
  tools+=("${purpose_tools[@]}")
  unset -n purpose_packages purpose_tools
done
# The purposes that build the Windows benchmarks, which link Google Benchmark
# built from Debian's source package with the mingw-w64 toolchain
# (cmake/MingwGoogleBenchmark.cmake): apt-get source needs a deb-src entry for
# the Debian archive, and dpkg-dev to unpack what it fetches.
benchmark_source=false
for purpose in "${purposes[@]}"; do
  case $purpose in tests | bench | release) benchmark_source=true ;; esac
done
if $benchmark_source; then
  packages+=(dpkg-dev)
  tools+=(dpkg-source)
fi
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
mapfile -t tools < <(printf '%s\n' "${tools[@]}" | sort -u)

is_installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" == "installed" ]]
}

missing=()
for package in "${packages[@]}"; do
  is_installed "$package" || missing+=("$package")
done

# has_benchmark_source: whether apt knows Google Benchmark's source package.
has_benchmark_source() {
  apt-cache showsrc --only-source benchmark 2>/dev/null | grep -q '^Package: benchmark$'
}
need_source_entry=false
if $benchmark_source && ! has_benchmark_source; then need_source_entry=true; fi

if ((${#missing[@]} == 0)) && ! $need_source_entry; then
  echo "install-dependencies: the ${#packages[@]} packages for ${purposes[*]} are present"
  exit 0
fi

as_root=()
if ((EUID != 0)); then
  if command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    echo "install-dependencies: missing ${missing[*]:-a deb-src entry for the source of Google Benchmark}; run this script as root" >&2
    exit 1
  fi
fi

# add_source_entry: a deb-src entry for bookworm's main archive, beside the
# deb entry it mirrors (same address and key), in the format that entry is
# written in. Nothing is written when one is there already, from this script
# or from the system's own lists (whose indexes may just not be fetched yet).
add_source_entry() {
  local deb822=/etc/apt/sources.list.d/debian.sources one_line=/etc/apt/sources.list entry file
  if grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*[[:space:]]deb-src)' \
    "$one_line" /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    return 0
  fi
  if [[ -f $deb822 ]]; then
    # The stanza whose suites include bookworm itself: its URIs and key.
    entry="$(awk '
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { if (bookworm && uris != "") exit; bookworm = 0; uris = ""; key = ""; next }
      $1 == "URIs:" { uris = $0 }
      $1 == "Signed-By:" { key = $0 }
      $1 == "Suites:" { for (i = 2; i <= NF; i++) if ($i == "bookworm") bookworm = 1 }
      END { if (bookworm && uris != "") { print uris; if (key != "") print key } }' "$deb822")"
    [[ -n $entry ]] || entry="URIs: http://deb.debian.org/debian"
    file=/etc/apt/sources.list.d/debian-src.sources
    printf '%s\n' "# Debian's source packages (scripts/install-dependencies.sh: Google Benchmark for mingw-w64)" \
      "Types: deb-src" "$entry" "Suites: bookworm" "Components: main" | "${as_root[@]}" tee "$file" >/dev/null
  else
    # deb [options] URI bookworm main...: the same with deb-src.
    entry="$(sed -nE 's/^[[:space:]]*deb[[:space:]]+((\[[^]]*\][[:space:]]+)?[^[:space:]]+)[[:space:]]+bookworm[[:space:]].*/\1/p' \
      "$one_line" 2>/dev/null | head -n 1)"
    [[ -n $entry ]] || entry="http://deb.debian.org/debian"
    file=/etc/apt/sources.list.d/debian-src.list
    printf '%s\n' "# Debian's source packages (scripts/install-dependencies.sh: Google Benchmark for mingw-w64)" \
      "deb-src $entry bookworm main" | "${as_root[@]}" tee "$file" >/dev/null
  fi
  echo "install-dependencies: added $file for Debian's source packages"
}

if $need_source_entry; then add_source_entry; fi
if ((${#missing[@]} > 0)); then
  echo "install-dependencies: installing for ${purposes[*]}: ${missing[*]}"
else
  echo "install-dependencies: fetching the package lists, with those of the source packages"
fi
"${as_root[@]}" apt-get update
plain=()
light=()
for package in "${missing[@]}"; do
  if printf '%s\n' "${without_recommends[@]}" | grep -qxF "$package"; then light+=("$package"); else plain+=("$package"); fi
done
if ((${#plain[@]} > 0)); then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${plain[@]}"
fi
if ((${#light[@]} > 0)); then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${light[@]}"
fi
if $benchmark_source && ! has_benchmark_source; then
  echo "install-dependencies: apt finds no source package of Google Benchmark (benchmark)" >&2
  exit 1
fi

for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "install-dependencies: $tool not found after install" >&2; exit 1; }
done

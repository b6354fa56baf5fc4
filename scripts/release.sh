#!/usr/bin/env bash
# Makes a release of the checked-out commit. It refuses a tree with
# uncommitted changes, a version with a pre-release mark and a changelog
# whose Unreleased section still has entries; it runs every test suite
# (scripts/test.sh) and refuses to package if any fails, builds the Windows
# DLL and the native library in fresh folders (the DLL must be the very file
# the tests ran against) and, with scripts/package-release.sh, writes into
# dist/ (emptied first):
#
#   Pellimore-<version>-windows-x64.zip          Pellimore.dll, INSTALL.md, LICENSE, CHANGELOG.md, THIRD-PARTY-NOTICES.txt
#   Pellimore-<version>-windows-x64-symbols.zip  Pellimore.dll.debug
#   Pellimore-<version>-linux-x64.tar.gz         libpellimore.so, INSTALL.md, LICENSE, CHANGELOG.md, THIRD-PARTY-NOTICES.txt
#   SHA256SUMS                                   the archives and the two libraries inside them
#
# <version> is the one set(PELLIMORE_VERSION ...) in CMakeLists.txt sets; a
# release's commit takes the pre-release mark ("-dev") off it. The libraries
# are the same bytes from every build of a commit, and so are the archives:
# their entries are sorted, carry the commit's time (SOURCE_DATE_EPOCH) and
# fixed owners and modes, and no build time. scripts/rebuild-release.sh
# rebuilds a release's commit and checks the bytes against its SHA256SUMS.
#
#   bash scripts/release.sh
#
# PELLIMORE_BUILD_ROOT moves the build folders, as for scripts/test.sh.
# PELLIMORE_RELEASE_SKIP_TESTS=1 skips the test suites, to try the packaging
# alone: archives made that way are untested and must not be published.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
mkdir -p "${PELLIMORE_BUILD_ROOT:-build}"
build_root="$(cd "${PELLIMORE_BUILD_ROOT:-build}" && pwd)"
dist=$repo/dist
jobs="$(nproc)"

fail() {
  echo "release: $*" >&2
  exit 1
}

git rev-parse --is-inside-work-tree >/dev/null 2>&1 || fail "$repo is not a git checkout"
if [[ -n "$(git status --porcelain)" ]]; then
  git status --short >&2
  fail "the tree has uncommitted changes; a release is made from a commit"
fi
commit="$(git rev-parse HEAD)"
version="$(sed -nE 's/^set\(PELLIMORE_VERSION ([^ )]+)\)$/\1/p' CMakeLists.txt)"
[[ -n $version ]] || fail "no set(PELLIMORE_VERSION x.y.z) in CMakeLists.txt"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  fail "the version is $version, a pre-release: a release's commit sets set(PELLIMORE_VERSION ${version%%-*}) in CMakeLists.txt"
# The Unreleased section's lines up to the next release heading: any that is
# not blank is an entry that belongs under this release's heading.
unreleased="$(awk '/^## /{inside = ($0 == "## [Unreleased]"); next} inside && NF {print FNR": "$0}' CHANGELOG.md)"
if [[ -n $unreleased ]]; then
  echo "$unreleased" | head -n 5 >&2
  fail "CHANGELOG.md's Unreleased section still has entries (above, from line $(echo "$unreleased" | head -n 1 | cut -d: -f1)); move them under \"## [$version] - $(date -u +%Y-%m-%d)\""
fi
grep -q "^## \[$version\] - " CHANGELOG.md || fail "CHANGELOG.md has no entry \"## [$version] - YYYY-MM-DD\""
# Every date the release needs is the commit's, so a rebuild of the same
# commit gives the same archives.
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
echo "release: Pellimore $version from commit $commit ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"

bash "$repo/scripts/install-dependencies.sh" release

if [[ ${PELLIMORE_RELEASE_SKIP_TESTS:-} == 1 ]]; then
  echo "release: WARNING: PELLIMORE_RELEASE_SKIP_TESTS=1, the tests are NOT run; do not publish these archives"
else
  bash "$repo/scripts/test.sh" || fail "the tests failed; nothing is packaged"
fi

# build_library PRESET DIR: a fresh configure and build of the library
# target alone, with the preset it ships from.
build_library() {
  local preset=$1 dir=$2
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "== release: building the library with the $preset preset in $dir"
  if ! { cmake --preset "$preset" -B "$dir" -DPELLIMORE_BUILD_TESTS=OFF -DPELLIMORE_BUILD_DEMO=OFF \
    -DPELLIMORE_BUILD_BENCHMARKS=OFF && cmake --build "$dir" --target pellimore -j "$jobs"; } >"$dir.log" 2>&1; then
    tail -n 60 "$dir.log"
    fail "the $preset build failed (log: $dir.log)"
  fi
}

windows_build=$build_root/release-windows
linux_build=$build_root/release-linux
build_library windows "$windows_build"
build_library release "$linux_build"
# The windows suite tested a DLL of the same preset; the shipped one must be
# that very file.
if [[ ${PELLIMORE_RELEASE_SKIP_TESTS:-} != 1 ]]; then
  tested_dll=$build_root/windows/bin/Pellimore.dll
  cmp -s "$tested_dll" "$windows_build/bin/Pellimore.dll" ||
    fail "the fresh Pellimore.dll differs from the tested $tested_dll; is the build reproducible?"
fi

rm -rf "$dist"
bash "$repo/scripts/package-release.sh" "$version" "$windows_build/bin" "$linux_build/bin" "$dist"

echo
echo "== release: Pellimore $version in $dist"
(cd "$dist" && ls -l --time-style=+ -- *.zip *.tar.gz SHA256SUMS | awk '{print $5, $NF}')
echo "== SHA256SUMS"
cat "$dist/SHA256SUMS"

#!/usr/bin/env bash
# Packs built libraries into a release's archives, for scripts/release.sh
# (and for the test that checks what the archives hold):
#
#   bash scripts/package-release.sh VERSION WINDOWS_BIN LINUX_BIN DIST
#
# WINDOWS_BIN holds Pellimore.dll and Pellimore.dll.debug, LINUX_BIN
# libpellimore.so. DIST is emptied and gets the three archives and
# SHA256SUMS. The documents come from the repository this script lies in.
# The archives are the same bytes from the same inputs: their entries are
# sorted, carry the time SOURCE_DATE_EPOCH gives (else the commit's), fixed
# owners and modes, and no build time.
set -euo pipefail

if (($# != 4)); then
  echo "usage: bash scripts/package-release.sh VERSION WINDOWS_BIN LINUX_BIN DIST" >&2
  exit 2
fi
version=$1 windows_bin=$2 linux_bin=$3 dist=$4
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
: "${SOURCE_DATE_EPOCH:=$(git -C "$repo" log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C

# What ships beside each library; INSTALL.md's "What a release holds" lists
# the same.
documents=("$repo/INSTALL.md" "$repo/LICENSE" "$repo/CHANGELOG.md" "$repo/THIRD-PARTY-NOTICES.txt")

windows_name=Pellimore-$version-windows-x64
linux_name=Pellimore-$version-linux-x64
mkdir -p "$dist"
dist="$(cd "$dist" && pwd)"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
# stage_files FOLDER FILE...: copies the files into FOLDER (created) with
# fixed modes.
stage_files() {
  local folder=$1
  shift
  mkdir -p "$folder"
  install -m 0644 "$@" "$folder/"
}
stage_files "$stage/windows/$windows_name" "$windows_bin/Pellimore.dll" "${documents[@]}"
stage_files "$stage/symbols/$windows_name" "$windows_bin/Pellimore.dll.debug"
stage_files "$stage/linux/$linux_name" "$linux_bin/libpellimore.so" "${documents[@]}"
chmod -R u=rwX,go=rX "$stage"
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

find "$dist" -mindepth 1 -delete
# zip_folder STAGED ARCHIVE: zips the folder under STAGED, entries sorted,
# no extra attributes (owner, access times), no folder entries.
zip_folder() {
  local staged=$1 archive=$2
  (cd "$staged" && find . -type f -printf '%P\n' | sort | zip -X -D -q -9 "$archive" -@)
}
zip_folder "$stage/windows" "$dist/$windows_name.zip"
zip_folder "$stage/symbols" "$dist/$windows_name-symbols.zip"
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
  -C "$stage/linux" -cf - "$linux_name" | gzip -n -9 >"$dist/$linux_name.tar.gz"

(
  cd "$dist"
  sha256sum "$windows_name.zip" "$windows_name-symbols.zip" "$linux_name.tar.gz"
  cd "$stage/windows" && sha256sum "$windows_name/Pellimore.dll"
  cd "$stage/linux" && sha256sum "$linux_name/libpellimore.so"
) >"$dist/SHA256SUMS"

#!/usr/bin/env bash
# Packs stand-in libraries with scripts/package-release.sh, as
# scripts/release.sh packs the built ones, and checks that each library's
# archive holds the documents that ship with it, the third-party notices
# among them, byte for byte as in the sources, and that SHA256SUMS lists
# every archive.
#
#   check_release_archives.sh SOURCE_DIR WORK_DIR
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 SOURCE_DIR WORK_DIR" >&2
  exit 2
fi
source_dir=$1 work=$2
rm -rf "$work"
mkdir -p "$work/windows" "$work/linux" "$work/dist" "$work/unpacked"
# The libraries' contents do not matter to the packing.
echo "stand-in DLL" >"$work/windows/Pellimore.dll"
echo "stand-in debug information" >"$work/windows/Pellimore.dll.debug"
echo "stand-in shared object" >"$work/linux/libpellimore.so"
bash "$source_dir/scripts/package-release.sh" 0.0.0 "$work/windows" "$work/linux" "$work/dist"

documents=(INSTALL.md LICENSE CHANGELOG.md THIRD-PARTY-NOTICES.txt)
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
(cd "$work/unpacked" && unzip -q "$work/dist/Pellimore-0.0.0-windows-x64.zip" &&
  tar -xzf "$work/dist/Pellimore-0.0.0-linux-x64.tar.gz")
for folder in Pellimore-0.0.0-windows-x64 Pellimore-0.0.0-linux-x64; do
  for document in "${documents[@]}"; do
    if [[ ! -f $work/unpacked/$folder/$document ]]; then
      fail "$folder's archive holds no $document"
    elif ! cmp -s "$source_dir/$document" "$work/unpacked/$folder/$document"; then
      fail "$folder's archive holds a $document that differs from the sources'"
    fi
  done
done
for archive in Pellimore-0.0.0-windows-x64.zip Pellimore-0.0.0-windows-x64-symbols.zip Pellimore-0.0.0-linux-x64.tar.gz; do
  grep -q "  $archive\$" "$work/dist/SHA256SUMS" || fail "SHA256SUMS does not list $archive"
done
if ((failures > 0)); then
  exit 1
fi
echo "each library's archive holds ${documents[*]}; SHA256SUMS lists the three archives"
rm -rf "$work"

#!/usr/bin/env bash
# Makes the pictures of the demo on real Win32 windows: the Windows build of
# the demo runs under Wine (headless, null graphics driver) with a worker
# that brings the scene to fixed states, writes a BMP file of its windows
# mid-way and another with its dialog up, and ImageMagick turns them into
# demo-running.png and demo-dialog.png. The states are fixed and the PNG
# files carry no time stamps, so two runs give the same bytes.
#
#   bash scripts/screenshots.sh          writes build/screenshots/*.png; no tracked file changes
#   bash scripts/screenshots.sh --docs   rewrites the README's pictures, docs/images/*.png
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
case "${1:-}" in
  "") images="$repo/build/screenshots" ;;
  --docs) images="$repo/docs/images" ;;
  *) echo "usage: bash scripts/screenshots.sh [--docs]" >&2; exit 2 ;;
esac
bash "$repo/scripts/install-dependencies.sh" screenshots >&2

# Wine draws the caption buttons with glyphs of its Marlett font; this Wine
# does not look for its own fonts in its data folder (fonts-wine's
# /usr/share/wine/fonts), so without a copy in the prefix's Fonts folder the
# buttons show the glyphs' letters ("0 1 r"). The prefix is the demo's,
# made here on first use as scripts/demo.sh would.
prefix="$repo/build/demo-windows/wineprefix"
[[ -f $prefix/system.reg ]] || bash "$repo/scripts/wine-session.sh" "$prefix" true >&2
mkdir -p "$prefix/drive_c/windows/Fonts"
cp -u /usr/share/wine/fonts/marlett.ttf "$prefix/drive_c/windows/Fonts/"

bitmaps="$repo/build/demo-windows/screenshots"
rm -rf "$bitmaps"
mkdir -p "$bitmaps" "$images"
# The demo writes the BMP files into $bitmaps through Wine's drive Z:, the
# root of the file system; its lines name them as Wine sees them.
bash "$repo/scripts/demo.sh" --screenshots "Z:${bitmaps//\//\\}"

for name in demo-running demo-dialog; do
  [[ -f $bitmaps/$name.bmp ]] || { echo "screenshots: the demo wrote no $name.bmp" >&2; exit 1; }
  # No time stamps in the file, so an unchanged picture makes an unchanged file.
  convert "$bitmaps/$name.bmp" -strip "$images/$name.png"
  echo "screenshots: wrote $images/$name.png (from $bitmaps/$name.bmp)"
done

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

bitmaps="$repo/build/demo-windows/screenshots"
rm -rf "$bitmaps"
mkdir -p "$bitmaps" "$images"
# Wine's drive Z: is the root of the file system.
bash "$repo/scripts/demo.sh" --screenshots "Z:${bitmaps//\//\\}"

for name in demo-running demo-dialog; do
  [[ -f $bitmaps/$name.bmp ]] || { echo "screenshots: the demo wrote no $name.bmp" >&2; exit 1; }
  # No time stamps in the file, so an unchanged picture makes an unchanged file.
  convert "$bitmaps/$name.bmp" -strip "$images/$name.png"
  echo "screenshots: $images/$name.png"
done

#!/usr/bin/env bash
# Makes the README's screenshots of the demo on real Win32 windows: the
# Windows build of the demo runs under Wine (headless, null graphics driver),
# writes a BMP file of its windows mid-run and another with its dialog up,
# and ImageMagick turns them into docs/images/demo-running.png and
# docs/images/demo-dialog.png.
#
#   bash scripts/screenshots.sh
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
bash "$repo/scripts/install-dependencies.sh" screenshots >&2

images="$repo/docs/images"
shots="$repo/build/windows/screenshots"
rm -rf "$shots"
mkdir -p "$shots" "$images"
# Wine's drive Z: is the root of the file system.
bash "$repo/scripts/demo.sh" --windows --screenshots "Z:${shots//\//\\}"

for name in demo-running demo-dialog; do
  [[ -f $shots/$name.bmp ]] || { echo "screenshots: the demo wrote no $name.bmp" >&2; exit 1; }
  # No time stamps in the file, so an unchanged picture makes an unchanged file.
  convert "$shots/$name.bmp" -strip "$images/$name.png"
  echo "screenshots: $images/$name.png"
done

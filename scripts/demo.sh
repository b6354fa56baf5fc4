#!/usr/bin/env bash
# Builds the demo and runs it; arguments go to the demo.
#
#   bash scripts/demo.sh [demo arguments...]            the release build, in the terminal
#   bash scripts/demo.sh --windows [demo arguments...]  the Windows build under Wine, with
#                                                       the scene in real Win32 windows
#
# With --windows the demo runs headless in the Wine prefix of the windows
# build (build/windows/wineprefix, made on first use), whose null graphics
# driver draws the windows in memory: no display is needed.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
bash "$repo/scripts/install-dependencies.sh" >&2

preset=release
for argument in "$@"; do
  [[ $argument != --windows ]] || preset=windows
done

dir="$repo/build/$preset"
log="$dir/demo-build.log"
mkdir -p "$dir"
echo "demo: building the $preset preset's demo in $dir (log: $log)" >&2
if ! { cmake --preset "$preset" >"$log" 2>&1 &&
  cmake --build "$dir" -j 8 --target pellimore_demo >>"$log" 2>&1; }; then
  echo "demo: build failed; end of $log:" >&2
  tail -n 60 "$log" >&2
  exit 1
fi

if [[ $preset == windows ]]; then
  exec bash "$repo/scripts/wine-session.sh" "$dir/wineprefix" wine "$dir/bin/pellimore_demo.exe" "$@"
fi
exec "$dir/bin/pellimore_demo" "$@"

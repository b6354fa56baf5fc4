#!/usr/bin/env bash
# Installs what the demo needs, builds it and runs it; arguments go to the
# demo.
#
#   bash scripts/demo.sh [demo arguments...]            the native build, in the terminal
#   bash scripts/demo.sh --windows [demo arguments...]  the Windows build under Wine, with
#                                                       the scene in real Win32 windows
#
# Each builds the demo and the plug-in alone, no tests and no benchmarks:
# the demo preset in build/demo, or the demo-windows preset in
# build/demo-windows. With --windows the demo runs headless in that build's
# Wine prefix (build/demo-windows/wineprefix, made on first use), whose null
# graphics driver draws the windows in memory: no display is needed.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

preset=demo
for argument in "$@"; do
  [[ $argument != --windows && $argument != --screenshots ]] || preset=demo-windows
done
if [[ $preset == demo ]]; then
  bash "$repo/scripts/install-dependencies.sh" demo >&2
else
  bash "$repo/scripts/install-dependencies.sh" windows >&2
fi

dir="$repo/build/$preset"
log="$dir/demo-build.log"
mkdir -p "$dir"
echo "demo: building the $preset preset in $dir (log: $log)" >&2
if ! { cmake --preset "$preset" >"$log" 2>&1 && cmake --build --preset "$preset" >>"$log" 2>&1; }; then
  echo "demo: build failed; end of $log:" >&2
  tail -n 60 "$log" >&2
  exit 1
fi

if [[ $preset == demo-windows ]]; then
  exec bash "$repo/scripts/wine-session.sh" "$dir/wineprefix" wine "$dir/bin/pellimore_demo.exe" "$@"
fi
exec "$dir/bin/pellimore_demo" "$@"

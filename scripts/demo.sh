#!/usr/bin/env bash
# Builds the release preset's demo and runs it; arguments go to the demo.
#
#   bash scripts/demo.sh [demo arguments...]
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
bash "$repo/scripts/install-dependencies.sh" >&2

dir="$repo/build/release"
log="$dir/demo-build.log"
mkdir -p "$dir"
echo "demo: building the release preset's demo in $dir (log: $log)" >&2
if ! { cmake --preset release >"$log" 2>&1 &&
  cmake --build "$dir" -j "$(nproc)" --target pellimore_demo >>"$log" 2>&1; }; then
  echo "demo: build failed; end of $log:" >&2
  tail -n 60 "$log" >&2
  exit 1
fi

exec "$dir/bin/pellimore_demo" "$@"

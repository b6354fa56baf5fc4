#!/usr/bin/env bash
# Builds the plug-in and the bare host's profile program with the release
# preset (the build that ships, optimised as it is) and counts their
# instructions and their floors' with callgrind, failing when a ratio of the
# plug-in to its floor passes its bound.
#
#   check_instruction_counts.sh SOURCE_DIR WORK_DIR BOUNDS_FILE CALLS
#
# The build stays in WORK_DIR, so a second run rebuilds only what changed.
set -euo pipefail

if (($# != 4)); then
  echo "usage: $0 SOURCE_DIR WORK_DIR BOUNDS_FILE CALLS" >&2
  exit 2
fi
source_dir=$1 work_dir=$2 bounds=$3 calls=$4
jobs=$(nproc)
((jobs <= 8)) || jobs=8

mkdir -p "$work_dir"
log=$work_dir/build.log
if ! { cmake -S "$source_dir" --preset release -B "$work_dir" -DPELLIMORE_BUILD_TESTS=OFF -DPELLIMORE_BUILD_DEMO=OFF \
  -DPELLIMORE_BUILD_BENCHMARKS=ON >"$log" 2>&1 &&
  cmake --build "$work_dir" --target pellimore pellimore_bare_host_profile -j "$jobs" >>"$log" 2>&1; }; then
  echo "the release build failed; end of $log:"
  tail -n 40 "$log"
  exit 1
fi
exec bash "$source_dir/scripts/bench-profile.sh" --build "$work_dir" --bounds "$bounds" "$calls"

#!/usr/bin/env bash
# Builds the shipped library twice from the same sources, in two fresh
# folders with names of different lengths, the second with the clock moved
# on by 400 days, and checks that both builds give the same bytes for the
# library and for its separate debug information, and that neither file
# names the folders it was built in.
#
#   check_reproducible_build.sh SOURCE_DIR PRESET WORK_DIR FILE_NAME
#
# PRESET is the configure preset the library ships from; FILE_NAME is the
# library's file name in the build's bin/ folder (the debug information is
# FILE_NAME.debug). The builds go into WORK_DIR, which is emptied first and
# removed again when the check passes.
set -euo pipefail

if (($# != 4)); then
  echo "usage: $0 SOURCE_DIR PRESET WORK_DIR FILE_NAME" >&2
  exit 2
fi
source_dir=$1 preset=$2 work_dir=$3 file_name=$4
first=$work_dir/first
second=$work_dir/second-build-400-days-later
# The two builds run side by side, each with half the machine.
jobs=$((($(nproc) + 1) / 2))
((jobs <= 4)) || jobs=4

command -v faketime >/dev/null || { echo "faketime is missing (scripts/install-dependencies.sh installs it)" >&2; exit 1; }

rm -rf "$work_dir"
mkdir -p "$work_dir"

# build DIR [CLOCK...]: configures with the preset into DIR and builds the
# library target alone, under CLOCK if given; the output goes to DIR.log.
build() {
  local dir=$1
  shift
  "$@" cmake -S "$source_dir" --preset "$preset" -B "$dir" -DPELLIMORE_BUILD_TESTS=OFF \
    -DPELLIMORE_BUILD_DEMO=OFF -DPELLIMORE_BUILD_BENCHMARKS=OFF >"$dir.log" 2>&1 &&
    "$@" cmake --build "$dir" --target pellimore -j "$jobs" >>"$dir.log" 2>&1
}

build "$first" &
first_pid=$!
build "$second" faketime -f +400d &
second_pid=$!
status=0
for build_pid in "$first_pid" "$second_pid"; do
  wait "$build_pid" || status=1
done
if ((status != 0)); then
  for log in "$first.log" "$second.log"; do
    echo "== end of $log"
    tail -n 40 "$log"
  done
  exit 1
fi

failures=0
for name in "$file_name" "$file_name.debug"; do
  a=$first/bin/$name b=$second/bin/$name
  for file in "$a" "$b"; do
    [[ -f $file ]] || { echo "$file was not built" >&2; exit 1; }
  done
  if cmp -s "$a" "$b"; then
    echo "identical: $name ($(stat -c %s "$a") bytes, sha256 $(sha256sum <"$a" | cut -d' ' -f1))"
  else
    echo "DIFFERENT: $name ($(stat -c %s "$a") and $(stat -c %s "$b") bytes); first differing bytes (offset, octal values):"
    cmp -l "$a" "$b" | head -n 10 || true
    failures=$((failures + 1))
  fi
  for path in "$source_dir" "$first" "$second"; do
    if grep -q -a -F "$path" "$a" "$b"; then
      echo "NAMES A BUILD PATH: $name contains \"$path\""
      failures=$((failures + 1))
    fi
  done
done

if ((failures != 0)); then
  echo "the two builds are kept in $work_dir"
  exit 1
fi
rm -rf "$work_dir"

#!/usr/bin/env bash
# Builds the release preset, runs every benchmark program with repetitions,
# builds the bare host's benchmark for Windows and runs it under Wine, and
# writes docs/benchmarks.md with its plots (docs/benchmarks/*.png).
#
#   bash scripts/bench.sh              the full run (several minutes)
#   bash scripts/bench.sh --smoke      every benchmark once, very briefly; no report
#
# Every program writes Google Benchmark JSON into one results folder
# (PELLIMORE_BENCH_RESULTS, default build/release/bench-results); the report
# is generated from every JSON file found there, so a program added to the
# list below (or a file dropped there by another run) shows up in it.
# PELLIMORE_BENCH_REPETITIONS (default 5) and PELLIMORE_BENCH_MIN_TIME
# (default 0.3, seconds per repetition) set the run length; PELLIMORE_BUILD_ROOT
# moves the build folder, as for scripts/test.sh.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
build_root="${PELLIMORE_BUILD_ROOT:-$repo/build}"
build_dir="$build_root/release"
results="${PELLIMORE_BENCH_RESULTS:-$build_dir/bench-results}"
repetitions="${PELLIMORE_BENCH_REPETITIONS:-5}"
min_time="${PELLIMORE_BENCH_MIN_TIME:-0.3}"
jobs="$(nproc)"
((jobs <= 8)) || jobs=8

smoke=false
case "${1:-}" in
  "") ;;
  --smoke) smoke=true ;;
  *) echo "usage: bash scripts/bench.sh [--smoke]" >&2; exit 2 ;;
esac

bash "$repo/scripts/install-dependencies.sh" bench

echo "== release: configure and build in $build_dir ($jobs jobs)"
mkdir -p "$build_dir"
cmake --preset release -B "$build_dir" -DPELLIMORE_BUILD_BENCHMARKS=ON >"$build_dir/bench-build.log" 2>&1 &&
  cmake --build "$build_dir" -j "$jobs" >>"$build_dir/bench-build.log" 2>&1 || {
  echo "== build FAILED; end of $build_dir/bench-build.log:"
  tail -n 60 "$build_dir/bench-build.log"
  exit 1
}

rm -rf "$results"
mkdir -p "$results"

# The benchmark programs, each run as "NAME [VARIABLE=VALUE...]": the program
# build/release/bin/NAME with those environment variables, its JSON written to
# results/NAME.json (or results/NAME-VALUE.json when variables are given, so a
# program may run several times).
programs=(
  "pellimore_bare_host_bench"
  "pellimore_trace_bench"
  "pellimore_operations_bench"
  "pellimore_qt_peer_bench"
  "pellimore_qt_peer_bench QT_NO_GLIB=1"
  "pellimore_glib_peer_bench"
)

failed=0
# benchmark_flags TAG: the flags of every run, one a line: its JSON written to
# results/TAG.json, and the run length.
benchmark_flags() {
  printf '%s\n' --benchmark_out_format=json --benchmark_out="$results/$1.json"
  if $smoke; then
    # One very short run of each benchmark: does it run and finish, not how fast.
    printf '%s\n' --benchmark_min_time=0.001 --benchmark_repetitions=1
  else
    printf '%s\n' --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions"
  fi
}

run_program() {
  local name=$1
  shift
  local program="$build_dir/bin/$name" tag=$name variable flags
  for variable in "$@"; do tag+="-${variable#*=}"; done
  if [[ ! -x $program ]]; then
    # Every program is built where the dependencies are installed, which
    # this script saw to; a missing one is a broken build, not a choice.
    echo "== $name: not built; FAILED"
    failed=$((failed + 1))
    return 0
  fi
  mapfile -t flags < <(benchmark_flags "$tag")
  # The repetitions of a program's benchmarks run in random order, so that a
  # busy spell of the machine does not fall on one subject's benchmarks and
  # not on those of the subject it is compared with.
  $smoke || flags+=(--benchmark_enable_random_interleaving=true)
  echo "== $tag"
  if ! env "$@" "$program" "${flags[@]}" >"$results/$tag.log" 2>&1; then
    echo "== $tag FAILED; end of $results/$tag.log:"
    tail -n 30 "$results/$tag.log"
    failed=$((failed + 1))
  fi
}

# What the figures were measured on, for the report.
describe_machine() {
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "processor: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) logical processors"
  echo "memory: $(free -g | awk '/^Mem:/ {print $2 " GiB"}')"
  echo "system: $(. /etc/os-release && echo "$PRETTY_NAME"), kernel $(uname -r)"
  echo "compiler: $(c++ --version | head -n 1)"
  echo "C library: $(ldd --version | head -n 1)"
  echo "commit: $(git -C "$repo" rev-parse --short HEAD)$(git -C "$repo" diff --quiet HEAD || echo ' (with local changes)')"
  echo "Wine: ${wine_version:-not run}; load average when the run under Wine started: ${wine_load:-not run}"
  echo "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
}

for entry in "${programs[@]}"; do
  # shellcheck disable=SC2086 # an entry is a name and its variables
  run_program $entry
done

# The product itself: the bare host's benchmark built for Windows with the
# windows preset and run under Wine (in a session of its own, in the
# preset's Wine prefix) against Pellimore.dll, with Google Benchmark built
# for mingw-w64 from Debian's source package. It runs the direct calls and
# the deferred calls from 1 and 4 workers; its results are named Wine/...,
# and only their ratios count.
run_under_wine() {
  local dir=$build_root/windows tag=wine-pellimore_bare_host_bench flags
  echo "== windows: configure and build pellimore_bare_host_bench in $dir ($jobs jobs)"
  mkdir -p "$dir"
  if ! { cmake --preset windows -B "$dir" >"$dir/bench-build.log" 2>&1 &&
    cmake --build "$dir" -j "$jobs" --target pellimore_bare_host_bench >>"$dir/bench-build.log" 2>&1; }; then
    echo "== windows: build FAILED; end of $dir/bench-build.log:"
    tail -n 60 "$dir/bench-build.log"
    failed=$((failed + 1))
    return 0
  fi
  mapfile -t flags < <(benchmark_flags "$tag")
  $smoke || flags+=(--benchmark_enable_random_interleaving=true)
  echo "== $tag"
  # Google Benchmark reports no load average on Windows, nor what runs it;
  # the machine block gives them.
  wine_version=$(wine --version 2>/dev/null || echo "version unknown")
  wine_load=$(cut -d ' ' -f 1-3 /proc/loadavg)
  if ! bash "$repo/scripts/wine-session.sh" "$dir/wineprefix" \
    wine "$dir/bin/pellimore_bare_host_bench.exe" "${flags[@]}" >"$results/$tag.log" 2>&1; then
    echo "== $tag FAILED; end of $results/$tag.log:"
    tail -n 30 "$results/$tag.log"
    failed=$((failed + 1))
  fi
}
run_under_wine

if $smoke; then
  ((failed == 0)) && echo "== smoke run: every benchmark program ran"
  exit $((failed > 0))
fi

describe_machine >"$results/machine.txt"
# Instruction counts of the same operations, which no busy machine blurs;
# valgrind is among the dependencies installed above.
echo "== instruction counts (callgrind)"
if ! bash "$repo/scripts/bench-profile.sh" >"$results/instructions.md" 2>"$results/instructions.log"; then
  echo "== instruction counts FAILED; end of $results/instructions.log:"
  tail -n 20 "$results/instructions.log"
  rm -f "$results/instructions.md"
  failed=$((failed + 1))
fi
# Debian's own Python, which has the python3-matplotlib package.
/usr/bin/python3 "$repo/scripts/bench_report.py" --results "$results" --output "$repo/docs/benchmarks.md" \
  --plots "$repo/docs/benchmarks"
echo "== wrote docs/benchmarks.md and docs/benchmarks/*.png from $results"
exit $((failed > 0))

#!/usr/bin/env bash
# Builds the release preset, runs every benchmark program with repetitions,
# builds the bare host's benchmark for Windows and runs it under Wine, and
# writes docs/benchmarks.md with its plots (docs/benchmarks/*.png).
#
#   bash scripts/bench.sh              the full run (see docs/benchmarks.md for how long it took)
#   bash scripts/bench.sh --quick      the same page from shorter runs: wider spreads, a few minutes
#   bash scripts/bench.sh --smoke      every benchmark once, very briefly; no report
#
# Every program runs twice, in two passes over the list a few minutes apart,
# so the page can say how far two runs differ. Before each program the
# load average is compared with the cores the machine leaves free for the
# run; a busy machine is warned about on the terminal and on the page
# (PELLIMORE_BENCH_REFUSE_BUSY=1 makes it refuse to run instead).
#
# Every program writes Google Benchmark JSON into one results folder
# (PELLIMORE_BENCH_RESULTS, default build/release/bench-results); the report
# is generated from every JSON file found there, so a program added to the
# list below (or a file dropped there by another run) shows up in it.
# PELLIMORE_BENCH_REPETITIONS (default 3 per pass) and PELLIMORE_BENCH_MIN_TIME
# (default 0.3, seconds per repetition) set the run length, and
# PELLIMORE_FLOOD_CALLS the calls of each flood (default a million);
# PELLIMORE_BENCH_PAGE writes the page elsewhere (its plots go to the folder
# of the same name without .md), for a trial run that leaves the tracked page
# alone; PELLIMORE_BUILD_ROOT moves the build folder, as for scripts/test.sh.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
build_root="${PELLIMORE_BUILD_ROOT:-$repo/build}"
build_dir="$build_root/release"
results="${PELLIMORE_BENCH_RESULTS:-$build_dir/bench-results}"
page="${PELLIMORE_BENCH_PAGE:-$repo/docs/benchmarks.md}"
plots="${page%.md}"
jobs="$(nproc)"
((jobs <= 8)) || jobs=8

smoke=false
quick=false
case "${1:-}" in
  "") ;;
  --smoke) smoke=true ;;
  --quick) quick=true ;;
  *) echo "usage: bash scripts/bench.sh [--quick|--smoke]" >&2; exit 2 ;;
esac
if $quick; then
  repetitions="${PELLIMORE_BENCH_REPETITIONS:-2}"
  min_time="${PELLIMORE_BENCH_MIN_TIME:-0.1}"
else
  repetitions="${PELLIMORE_BENCH_REPETITIONS:-3}"
  min_time="${PELLIMORE_BENCH_MIN_TIME:-0.3}"
fi
started=$SECONDS

# The benchmark programs, each run as "NAME [VARIABLE=VALUE...]": the program
# build/release/bin/NAME with those environment variables, its JSON written to
# results/NAME.json (or results/NAME-VALUE.json when variables are given, so a
# program may run several times); in a full run, NAME.run1.json and
# NAME.run2.json, one per pass.
programs=(
  "pellimore_bare_host_bench"
  "pellimore_flood_bench"
  "pellimore_trace_bench"
  "pellimore_operations_bench"
  "pellimore_qt_peer_bench"
  "pellimore_qt_peer_bench QT_NO_GLIB=1"
  "pellimore_glib_peer_bench"
  "pellimore_qt_flood_bench"
  "pellimore_qt_flood_bench QT_NO_GLIB=1"
  "pellimore_glib_flood_bench"
)
passes=2
$smoke && passes=1
# Steps: install, build, each program in each pass, the Windows build and
# its run under Wine in each pass, the instruction counts and the report.
steps=$((3 + passes * (${#programs[@]} + 1)))
$smoke || steps=$((steps + 2))
step=0
# say WHAT: one line saying which step runs and how far along the run is.
say() {
  step=$((step + 1))
  printf '[%d/%d] %s (%d s so far)\n' "$step" "$steps" "$1" $((SECONDS - started))
}

# The cores the run wants free: its widest benchmarks run 16 workers and a
# main thread, and most run up to 8 at once, as many as the build's jobs.
cores=$(nproc)
wanted=$jobs
runs_checked=0
busy_runs=()
busy_loads=()
# check_quiet WHAT: warns (or refuses) when fewer cores are free than the
# run wants. The load is the number of threads running or waiting for a
# core now (the median of five looks over a second, less this check's own),
# not the load average, which the program that ran just before still raises.
check_quiet() {
  local load average
  load=$(for _ in 1 2 3 4 5; do
    cut -d ' ' -f 4 /proc/loadavg | cut -d / -f 1
    sleep 0.2
  done | sort -n | sed -n 3p)
  load=$((load > 0 ? load - 1 : 0))
  average=$(cut -d ' ' -f 1 /proc/loadavg)
  runs_checked=$((runs_checked + 1))
  if ((load > cores - wanted)); then
    echo "!! BUSY MACHINE: $load threads running or waiting (load average $average) on $cores cores leave" \
      "fewer than $wanted free for $1; its figures will be noisier than usual" >&2
    busy_runs+=("$1")
    busy_loads+=("$load")
    if [[ ${PELLIMORE_BENCH_REFUSE_BUSY:-0} == 1 ]]; then
      echo "!! refusing to measure on a busy machine (PELLIMORE_BENCH_REFUSE_BUSY=1)" >&2
      exit 3
    fi
  fi
}

say "dependencies for benchmarks"
bash "$repo/scripts/install-dependencies.sh" bench

say "release build in $build_dir ($jobs jobs)"
mkdir -p "$build_dir"
cmake --preset release -B "$build_dir" -DPELLIMORE_BUILD_BENCHMARKS=ON >"$build_dir/bench-build.log" 2>&1 &&
  cmake --build "$build_dir" -j "$jobs" >>"$build_dir/bench-build.log" 2>&1 || {
  echo "== build FAILED; end of $build_dir/bench-build.log:"
  tail -n 60 "$build_dir/bench-build.log"
  exit 1
}

rm -rf "$results"
mkdir -p "$results/flood-series"
# The floods write how far behind the shown value was over time there.
export PELLIMORE_FLOOD_SERIES="$results/flood-series"
# A smoke run's floods make 20,000 calls, not a million.
$smoke && export PELLIMORE_FLOOD_CALLS=20000
pass=1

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

# run_watched LOG COMMAND...: runs the command with its output in LOG and,
# every 20 seconds while it runs, says how many results it has printed.
run_watched() {
  local log=$1 pid status=0 waited=0
  shift
  "$@" >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
    if ((waited % 20 == 0)); then
      printf '      ... %d s, %d results so far\n' "$waited" \
        "$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -cE '^[A-Za-z_][^ ]*[[:space:]]+[0-9.]+ (ns|us|ms|s)[[:space:]]' || true)"
    fi
  done
  wait "$pid" || status=$?
  return "$status"
}

run_program() {
  local name=$1
  shift
  local program="$build_dir/bin/$name" tag=$name variable flags
  for variable in "$@"; do tag+="-${variable#*=}"; done
  $smoke || tag+=".run$pass"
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
  # A flood is one long iteration of a million calls, steady enough with
  # fewer repetitions.
  if ! $smoke && [[ $name == *flood* ]]; then
    flags+=(--benchmark_repetitions=$((repetitions > 2 ? 2 : 1)))
  fi
  say "$name${*:+ ($*)}, native, pass $pass of $passes"
  $smoke || check_quiet "$tag"
  if ! run_watched "$results/$tag.log" env "$@" "$program" "${flags[@]}"; then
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
  echo "run: $passes passes of $repetitions repetitions of at least $min_time s$($quick && echo ' (bash scripts/bench.sh --quick)'), $((SECONDS - started)) s from the start of bash scripts/bench.sh to the report"
  if ((${#busy_runs[@]} > 0)); then
    local sorted
    mapfile -t sorted < <(printf '%s\n' "${busy_loads[@]}" | sort -n)
    echo "busy: ${#busy_runs[@]} of $runs_checked program runs started with fewer than $wanted of $cores cores" \
      "free (${sorted[0]} to ${sorted[-1]} other threads running or waiting for a core): ${busy_runs[*]}"
  fi
}

# The product itself: the bare host's benchmark built for Windows with the
# windows preset and run under Wine (in a session of its own, in the
# preset's Wine prefix) against Pellimore.dll, with Google Benchmark built
# for mingw-w64 from Debian's source package. It runs the direct calls and
# the deferred calls from 1 and 4 workers; its results are named Wine/...,
# and only their ratios count.
build_for_windows() {
  local dir=$build_root/windows
  say "Windows build of pellimore_bare_host_bench in $dir ($jobs jobs)"
  mkdir -p "$dir"
  if ! { cmake --preset windows -B "$dir" >"$dir/bench-build.log" 2>&1 &&
    cmake --build "$dir" -j "$jobs" --target pellimore_bare_host_bench >>"$dir/bench-build.log" 2>&1; }; then
    echo "== windows: build FAILED; end of $dir/bench-build.log:"
    tail -n 60 "$dir/bench-build.log"
    failed=$((failed + 1))
    return 1
  fi
}

run_under_wine() {
  local dir=$build_root/windows tag=wine-pellimore_bare_host_bench flags
  $smoke || tag+=".run$pass"
  mapfile -t flags < <(benchmark_flags "$tag")
  $smoke || flags+=(--benchmark_enable_random_interleaving=true)
  say "pellimore_bare_host_bench under Wine, pass $pass of $passes"
  $smoke || check_quiet "$tag"
  # Google Benchmark reports no load average on Windows, nor what runs it;
  # the machine block gives them.
  wine_version=$(wine --version 2>/dev/null || echo "version unknown")
  wine_load+="${wine_load:+; }$(cut -d ' ' -f 1-3 /proc/loadavg)"
  if ! run_watched "$results/$tag.log" bash "$repo/scripts/wine-session.sh" "$dir/wineprefix" \
    wine "$dir/bin/pellimore_bare_host_bench.exe" "${flags[@]}"; then
    echo "== $tag FAILED; end of $results/$tag.log:"
    tail -n 30 "$results/$tag.log"
    failed=$((failed + 1))
  fi
}
windows_built=true
build_for_windows || windows_built=false
for ((pass = 1; pass <= passes; pass++)); do
  for entry in "${programs[@]}"; do
    # shellcheck disable=SC2086 # an entry is a name and its variables
    run_program $entry
  done
  if $windows_built; then
    run_under_wine
  else
    say "pellimore_bare_host_bench under Wine, pass $pass of $passes: not built, skipped"
  fi
done

if $smoke; then
  ((failed == 0)) && echo "== smoke run: every benchmark program ran"
  exit $((failed > 0))
fi

# Instruction counts of the same operations, which no busy machine blurs;
# valgrind is among the dependencies installed above.
say "instruction counts (callgrind), native"
if ! bash "$repo/scripts/bench-profile.sh" >"$results/instructions.md" 2>"$results/instructions.log"; then
  echo "== instruction counts FAILED; end of $results/instructions.log:"
  tail -n 20 "$results/instructions.log"
  rm -f "$results/instructions.md"
  failed=$((failed + 1))
fi
describe_machine >"$results/machine.txt"
say "report"
# Only the plots this run draws stay.
mkdir -p "$(dirname "$page")"
rm -f "$plots"/*.png "$plots"/*/*.png
# Debian's own Python, which has the python3-matplotlib package.
/usr/bin/python3 "$repo/scripts/bench_report.py" --results "$results" --output "$page" --plots "$plots"
echo "== wrote $page and its plots in $plots/ from $results in $((SECONDS - started)) s"
exit $((failed > 0))

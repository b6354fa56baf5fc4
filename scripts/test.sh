#!/usr/bin/env bash
# Builds and runs every test suite: native debug, AddressSanitizer,
# ThreadSanitizer, and the Windows cross build with its tests under Wine.
# Every suite runs even when an earlier one fails; the script fails if any
# suite does.
#
#   bash scripts/test.sh                 all suites
#   bash scripts/test.sh debug windows   only the named suites
#
# PELLIMORE_BUILD_ROOT moves the build folders (default: build/ in the
# repository, one folder per preset).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
build_root="${PELLIMORE_BUILD_ROOT:-$repo/build}"
jobs="$(nproc)"
# A test that hangs must not eat the whole CI budget.
test_timeout=600

all_suites=(debug asan tsan windows)
if (($# > 0)); then suites=("$@"); else suites=("${all_suites[@]}"); fi
for suite in "${suites[@]}"; do
  [[ " ${all_suites[*]} " == *" $suite "* ]] || { echo "unknown suite '$suite' (known: ${all_suites[*]})" >&2; exit 2; }
done

script_start=$SECONDS
bash "$repo/scripts/install-dependencies.sh"

declare -A suite_result suite_passed suite_total suite_seconds suite_breakdown
notes=()
total_passed=0
total_failed=0

seconds_text() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# configure_and_build PRESET DIR: configure with the preset into DIR and build
# everything; the output goes to DIR/build.log and its end is shown on failure.
configure_and_build() {
  local preset=$1 dir=$2 log=$2/build.log
  mkdir -p "$dir"
  echo "== $preset: configure and build in $dir ($jobs jobs)"
  if cmake --preset "$preset" -B "$dir" -DPELLIMORE_BUILD_TESTS=ON >"$log" 2>&1 &&
    cmake --build "$dir" -j "$jobs" >>"$log" 2>&1; then
    return 0
  fi
  echo "== $preset: build FAILED; end of $log:"
  tail -n 60 "$log"
  return 1
}

# run_ctest SUITE DIR [WRAPPER...]: runs the suite's tests with ctest (under
# WRAPPER if given), records its pass count from ctest's closing line and
# the per-program figures from its JUnit report.
run_ctest() {
  local suite=$1 dir=$2
  shift 2
  local log=$dir/ctest.log junit=$dir/ctest-junit.xml status=0
  echo "== $suite: running tests"
  rm -f "$junit"
  "$@" ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error --timeout "$test_timeout" \
    --output-junit "$junit" --test-output-size-passed 1048576 --test-output-size-failed 1048576 \
    2>&1 | tee "$log" || status=$?
  if [[ -f $junit ]]; then
    suite_breakdown[$suite]="$(cmake -DBUILD_DIR="$dir" -DJUNIT="$junit" -P "$repo/scripts/ctest-breakdown.cmake" 2>&1 || true)"
  fi
  local line
  line="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)"
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    suite_total[$suite]=${BASH_REMATCH[2]}
    suite_passed[$suite]=$((BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    suite_total[$suite]=0
    suite_passed[$suite]=0
  fi
  total_passed=$((total_passed + suite_passed[$suite]))
  total_failed=$((total_failed + suite_total[$suite] - suite_passed[$suite]))
  ((status == 0)) && [[ -n $line ]]
}

# The sanitizer runtimes of this compiler (ThreadSanitizer above all) map
# their shadow memory at fixed places and stop with "unexpected memory
# mapping" on kernels that randomise addresses with more bits than they
# expect (vm.mmap_rnd_bits above 28). Running the sanitizer tests without
# address randomisation avoids that; where it cannot be turned off (some
# containers), they run as they are.
sanitizer_wrapper=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  sanitizer_wrapper=(setarch "$(uname -m)" -R)
fi

run_native_suite() {
  local suite=$1 dir=$build_root/$1 start=$SECONDS
  local wrapper=()
  [[ $suite == debug ]] || wrapper=("${sanitizer_wrapper[@]}")
  if configure_and_build "$suite" "$dir" && run_ctest "$suite" "$dir" "${wrapper[@]}"; then
    suite_result[$suite]=passed
  else
    suite_result[$suite]=FAILED
  fi
  suite_seconds[$suite]=$((SECONDS - start))
}

# Wine runs headless in a prefix of its own under the build folder: no
# display, no Mono or Gecko installers, no desktop menu entries, no debug
# channels on the console.
wine_prefix_seconds=""
wine_tests_seconds=0
wine_keeper_pid=""

create_wine_prefix() {
  local dir=$1 prefix_start=$SECONDS
  echo "== windows: creating the Wine prefix $WINEPREFIX"
  wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 || cat "$dir/wineboot.log"
  wineserver -w
  wine_prefix_seconds=$((SECONDS - prefix_start))
}

# Wine shuts its session down (services, then the server) whenever its last
# program ends and starts it again for the next, which costs seconds per test
# program. One idle console program, waiting on a pipe this script holds
# open (descriptor 8), keeps the session up until the suite is done.
start_wine_session() {
  local keeper_pipe="$1/wine-session.fifo"
  rm -f "$keeper_pipe"
  mkfifo "$keeper_pipe"
  wine cmd.exe <"$keeper_pipe" >/dev/null 2>&1 &
  wine_keeper_pid=$!
  exec 8>"$keeper_pipe"
  rm -f "$keeper_pipe"
}

# One short program, which also waits for the session to be up, so that the
# test discovery's own time limit is not spent on Wine's start.
wine_runs_programs() {
  timeout 300 wine cmd.exe /c exit </dev/null >/dev/null 2>&1
}

# Ends the session keeper; with "everything", also every other program of
# this script's prefix (and only of that prefix) and its server.
stop_wine_session() {
  exec 8>&-
  [[ ${1:-} != everything ]] || wineserver -k 2>/dev/null || true
  if [[ -n $wine_keeper_pid ]]; then
    kill "$wine_keeper_pid" 2>/dev/null || true
    wait "$wine_keeper_pid" 2>/dev/null || true
    wine_keeper_pid=""
  fi
}

run_windows_suite() {
  local suite=windows dir=$build_root/windows start=$SECONDS attempt
  suite_result[$suite]=FAILED
  if configure_and_build windows "$dir"; then
    unset DISPLAY WAYLAND_DISPLAY
    export WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINEARCH=win64
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    trap 'stop_wine_session everything' EXIT
    rm -rf "$WINEPREFIX".broken-*
    # A prefix that cannot run a program (an interrupted creation, say) is
    # moved aside and made anew; the moved one is removed afterwards.
    for attempt in 1 2 3; do
      [[ -f $WINEPREFIX/system.reg ]] || create_wine_prefix "$dir"
      start_wine_session "$dir"
      if wine_runs_programs; then break; fi
      echo "== windows: Wine cannot run programs in $WINEPREFIX (attempt $attempt)"
      stop_wine_session
      mv "$WINEPREFIX" "$WINEPREFIX.broken-$attempt"
    done
    local tests_start=$SECONDS
    run_ctest "$suite" "$dir" && suite_result[$suite]=passed
    wine_tests_seconds=$((SECONDS - tests_start))
    stop_wine_session everything
    trap - EXIT
    rm -rf "$WINEPREFIX".broken-*
  fi
  suite_seconds[$suite]=$((SECONDS - start))
}

for suite in "${suites[@]}"; do
  case $suite in
    windows) run_windows_suite ;;
    *) run_native_suite "$suite" ;;
  esac
done

if ((${#sanitizer_wrapper[@]} == 0)); then
  notes+=("address randomisation could not be turned off; sanitizer tests ran with it on")
fi

echo
echo "== Summary"
failed_suites=0
for suite in "${suites[@]}"; do
  printf '%-8s %-7s %d/%d ctest tests passed, build and tests %s\n' "$suite" "${suite_result[$suite]}" \
    "${suite_passed[$suite]:-0}" "${suite_total[$suite]:-0}" "$(seconds_text "${suite_seconds[$suite]}")"
  if [[ $suite == windows ]]; then
    printf '         tests under Wine took %s' "$(seconds_text "$wine_tests_seconds")"
    [[ -z $wine_prefix_seconds ]] || printf ' (Wine prefix created in %s)' "$(seconds_text "$wine_prefix_seconds")"
    printf '\n'
  fi
  if [[ -n ${suite_breakdown[$suite]:-} ]]; then
    while IFS= read -r line; do printf '         %s\n' "$line"; done <<<"${suite_breakdown[$suite]}"
  fi
  [[ ${suite_result[$suite]} == passed ]] || failed_suites=$((failed_suites + 1))
done
for note in "${notes[@]}"; do echo "note: $note"; done
echo "total time $(seconds_text $((SECONDS - script_start)))"
echo "tests: $total_passed passed, $total_failed failed"
((failed_suites == 0))

#!/usr/bin/env bash
# Builds and runs every test suite, each one the configure, build and test
# presets of its name (the steps of its workflow preset; see
# CMakePresets.json). Every suite runs even when an earlier one fails; the
# script fails if any suite does.
#
#   bash scripts/test.sh                       all suites
#   bash scripts/test.sh debug windows         only the named suites
#   bash scripts/test.sh --verbose [SUITE...]  the same, every suite's whole
#                                              output on the terminal too
#
# Per suite it prints a line as the suite starts and one as it ends (its
# time and counts); on a terminal a status line in between says where the
# suite is, and the tidy suite reports the files it has checked every 30 s
# elsewhere too. A suite's whole output goes to build/logs/<suite>.log; a
# failing suite prints only its failures: the failed tests with their
# output, or the errors of the step that failed.
#
# PELLIMORE_BUILD_ROOT moves the build folders (default: build/ in the
# repository, one folder per preset, the logs in logs/). The build and the
# tests run as many jobs as CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL say, each by default the other, else the number of
# processors this process may use (nproc).
#
# A new suite is a workflow preset (with its configure, build and test
# presets) of the same name, plus its name in the list below, and a line in
# suite_wrapper if its commands must run inside something.
set -euo pipefail

all_suites=(debug asan tsan tidy fuzz windows)

usage() { echo "usage: bash scripts/test.sh [--verbose] [SUITE...] (suites: ${all_suites[*]})" >&2; }

verbose=0
suites=()
for argument in "$@"; do
  case $argument in
    -v | --verbose) verbose=1 ;;
    -h | --help) usage && exit 0 ;;
    -*) usage && exit 2 ;;
    *)
      [[ " ${all_suites[*]} " == *" $argument "* ]] ||
        { echo "unknown suite '$argument' (known: ${all_suites[*]})" >&2; exit 2; }
      suites+=("$argument")
      ;;
  esac
done
((${#suites[@]} > 0)) || suites=("${all_suites[@]}")

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
mkdir -p "${PELLIMORE_BUILD_ROOT:-build}"
build_root="$(cd "${PELLIMORE_BUILD_ROOT:-build}" && pwd)"
logs=$build_root/logs
mkdir -p "$logs"

# The presets' fixed 8 jobs overload a 2-core CI machine and leave a large
# one idle, and a preset cannot say "one per processor"; the job counts are
# given here instead, from the machine or the environment.
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-${CTEST_PARALLEL_LEVEL:-$(nproc)}}
test_jobs=${CTEST_PARALLEL_LEVEL:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}

# On a terminal the status line is rewritten in place; elsewhere (the CI, a
# pipe) only the tidy suite reports its progress, a line now and then.
on_terminal=0
[[ -t 1 ]] && on_terminal=1

seconds_text() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
# A path as the reader typed it: relative to the repository when inside it.
shown_path() { if [[ $1 == "$repo/"* ]]; then echo "${1#"$repo/"}"; else echo "$1"; fi; }

script_start=$SECONDS
echo "test.sh: ${suites[*]}; $build_jobs build jobs, $test_jobs test jobs; logs in $(shown_path "$logs")/"

install_log=$logs/install-dependencies.log
if ((verbose)); then
  bash "$repo/scripts/install-dependencies.sh" tests 2>&1 | tee "$install_log"
elif ! bash "$repo/scripts/install-dependencies.sh" tests >"$install_log" 2>&1; then
  tail -n 40 "$install_log"
  echo "test.sh: installing the test dependencies failed (log: $(shown_path "$install_log"))"
  exit 1
elif grep -q '^install-dependencies: installing' "$install_log"; then
  # The packages named on the "installing for ...:" line, which follows a
  # line about the source-package entry when the script had to add one.
  installed="$(sed -n 's/^install-dependencies: installing for [^:]*: //p' "$install_log" | head -n 1 | wc -w)"
  echo "install-dependencies: $installed packages installed (with what they need) in $(seconds_text $((SECONDS - script_start)))"
else
  head -n 1 "$install_log"
fi

notes=()
# The sanitizer runtimes of this compiler (ThreadSanitizer above all) map
# their shadow memory at fixed places and stop with "unexpected memory
# mapping" on kernels that randomise addresses with more bits than they
# expect (vm.mmap_rnd_bits above 28). Running the sanitizer suites without
# address randomisation avoids that; where it cannot be turned off (some
# containers), they run as they are.
without_address_randomisation=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  without_address_randomisation=(setarch "$(uname -m)" -R)
else
  notes+=("address randomisation could not be turned off; sanitizer suites ran with it on")
fi

# suite_wrapper SUITE DIR: prints, one word a line, the command the suite's
# commands run inside (nothing for most suites).
suite_wrapper() {
  case $1 in
    asan | tsan | fuzz) printf '%s\n' "${without_address_randomisation[@]}" ;;
    windows) printf '%s\n' bash "$repo/scripts/wine-session.sh" "$2/wineprefix" ;;
  esac
}

# The presets name their build folders build/<preset> beside their file, and
# their build and test steps cannot be pointed elsewhere. For a moved build
# root the same presets are read from a folder of links whose build/ is that
# root: the configure step runs from the sources, the build and test steps
# from there.
presets_dir=$repo
if [[ $build_root != "$repo/build" ]]; then
  presets_dir=$build_root/.presets
  mkdir -p "$presets_dir"
  ln -sfn "$repo/CMakePresets.json" "$presets_dir/CMakePresets.json"
  ln -sfn "$build_root" "$presets_dir/build"
fi

# Each step starts with a line of this form in the log, which tells the
# reader, the status line and the failure report which step is running.
step_marker='== test.sh step: '

# run_suite SUITE: the suite's three steps, inside its wrapper. A suite
# without a test preset (tidy) only configures and builds.
run_suite() {
  local suite=$1 wrapper
  mapfile -t wrapper < <(suite_wrapper "$suite" "$build_root/$suite")
  "${wrapper[@]}" bash -c '
    set -e
    suite=$1 dir=$2 presets_dir=$3 build_jobs=$4 test_jobs=$5 marker=$6 build_start=$7
    echo "${marker}configure: cmake --preset $suite -B $dir"
    cmake --preset "$suite" -B "$dir"
    cd "$presets_dir"
    touch "$build_start"
    echo "${marker}build: cmake --build --preset $suite --parallel $build_jobs"
    cmake --build --preset "$suite" --parallel "$build_jobs"
    if cmake --list-presets=test | grep -q "^  \"$suite\""; then
      echo "${marker}test: ctest --preset $suite -j $test_jobs"
      ctest --preset "$suite" -j "$test_jobs"
    fi' run_suite "$suite" "$build_root/$suite" "$presets_dir" "$build_jobs" "$test_jobs" "$step_marker" \
    "$build_root/$suite/.build-start"
}

# Lines that only say a step is making progress, left out of a failure report.
routine_lines='^(-- |\[ *[0-9]+%\] |Consolidate compiler generated dependencies|Scanning dependencies of target|g?make(\[[0-9]+\])?: (Entering|Leaving) directory|g?make(\[[0-9]+\])?: \*\*\* Waiting for unfinished jobs|[0-9]+ warnings? generated\.$|Suppressed [0-9]+ warnings? |Use -header-filter=|Use -system-headers|Test project | +Start +[0-9]+: )'

# The log line ctest writes as each test ends, e.g.
# " 12/300 Test  #12: Suite.Case .........***Failed    0.02 sec".
test_line_pattern='^ *[0-9]+/[0-9]+ Test +#[0-9]+: '

# step_of LOG: the step last started in LOG.
step_of() { sed -n "s/^${step_marker}\([a-z]*\):.*/\1/p" "$1" | tail -n 1; }

# files_built SUITE: how many source files the build step has compiled so
# far (in the tidy suite, checked: a file with findings is not compiled), from
# the object files written since the step began.
files_built() {
  [[ -e $build_root/$1/.build-start ]] || { echo 0 && return; }
  find "$build_root/$1" -newer "$build_root/$1/.build-start" \( -name '*.o' -o -name '*.obj' \) \
    ! -name '*.rc.o' ! -name '*.rc.obj' | wc -l
}

# files_total DIR: how many source files the build compiles in all.
files_total() { grep -c '"file":' "$1/compile_commands.json" 2>/dev/null || echo '?'; }

# progress_of SUITE LOG: where the suite is, in a few words.
progress_of() {
  local suite=$1 log=$2 dir=$build_root/$1 step line
  step="$(step_of "$log")"
  case $step in
    configure) echo "configuring" ;;
    build)
      if [[ $suite == tidy ]]; then
        echo "$(files_built "$suite")/$(files_total "$dir") files"
      else
        echo "building, $(files_built "$suite")/$(files_total "$dir") files"
      fi
      ;;
    test)
      line="$(grep -E "$test_line_pattern" "$log" | tail -n 1 || true)"
      if [[ $line =~ ^\ *([0-9]+)/([0-9]+)\  ]]; then
        echo "testing, ${BASH_REMATCH[1]}/${BASH_REMATCH[2]} tests$(failed_so_far "$log")"
      else
        echo "testing"
      fi
      ;;
    *) echo "starting" ;;
  esac
}

failed_so_far() {
  local failed
  failed="$(grep -E "$test_line_pattern" "$1" | grep -cvE ' Passed +[0-9.]+ sec$|\*\*\*Skipped ' || true)"
  ((failed == 0)) || echo ", $failed failed"
}

# watch_suite SUITE LOG START: reports the suite's progress until killed.
watch_suite() {
  local suite=$1 log=$2 start=$3 last_report=$SECONDS last_text='' text
  while sleep 1 && kill -0 "$$" 2>/dev/null; do
    text="$(progress_of "$suite" "$log")"
    if ((on_terminal)); then
      printf '\r\033[K%s: %s, %s' "$suite" "$(seconds_text $((SECONDS - start)))" "$text"
    elif [[ $suite == tidy && $text != "$last_text" ]] && ((SECONDS - last_report >= 30)); then
      echo "$suite: $text"
      last_report=$SECONDS last_text=$text
    fi
  done
}

# section_of LOG STEP: the lines of STEP in LOG, its marker left out.
section_of() {
  awk -v marker="$step_marker" -v step="$2" '
    index($0, marker) == 1 { inside = (index($0, marker step ":") == 1); next }
    inside' "$1"
}

# print_capped LIMIT: the lines read, or their first and last LIMIT/2 when
# there are more than LIMIT.
print_capped() {
  awk -v limit="$1" '
    { line[NR] = $0 }
    END {
      if (NR <= limit) { for (i = 1; i <= NR; i++) print line[i]; exit }
      for (i = 1; i <= limit / 2; i++) print line[i]
      printf "    [... %d lines more, in full in the log ...]\n", NR - limit
      for (i = NR - limit / 2 + 1; i <= NR; i++) print line[i]
    }'
}

# print_test_failures LOG: each failed test's name and result, then its
# output (ctest writes a failed test's output right after its line).
print_test_failures() {
  local line name result inside=0 output=()
  flush() {
    if ((inside)); then
      echo "  FAILED $name ($result)"
      if ((${#output[@]} > 0)); then printf '    %s\n' "${output[@]}" | print_capped 120; fi
    fi
    inside=0 output=()
  }
  while IFS= read -r line; do
    if [[ $line =~ $test_line_pattern ]]; then
      flush
      # The name is padded with a space and dots; the result follows.
      [[ $line =~ \ Test\ +#[0-9]+:\ (.*)\ \.{3,}(.*[^ ])\ +[0-9.]+\ sec$ ]] || continue
      name=${BASH_REMATCH[1]} result=${BASH_REMATCH[2]}
      result=${result#"${result%%[! ]*}"}
      result=${result#\*\*\*}
      [[ $result == Passed || $result == Skipped* ]] || inside=1
    elif [[ $line =~ ^[0-9]+%\ tests\ passed ]]; then
      flush
    elif ((inside)) && [[ ! $line =~ ^\ +Start\ +[0-9]+:\  ]]; then
      # ctest's lines for tests starting meanwhile are not the test's output.
      output+=("$line")
    fi
  done < <(section_of "$1" test)
  flush
}

# print_step_errors LOG STEP: what STEP wrote other than its progress (the
# whole log's, if no step started).
print_step_errors() {
  if [[ -n $2 ]]; then section_of "$1" "$2"; else cat "$1"; fi | grep -vE "$routine_lines" | sed 's/^/    /' | print_capped 200 || true
}

total_passed=0
total_failed=0
failed_suites=()

watcher=''
trap '[[ -z $watcher ]] || kill "$watcher" 2>/dev/null || true' EXIT

for suite in "${suites[@]}"; do
  dir=$build_root/$suite log=$logs/$suite.log start=$SECONDS status=0
  mkdir -p "$dir"
  rm -f "$build_root/$suite/.build-start"
  echo "$suite: started (log: $(shown_path "$log"))"
  if ((verbose)); then
    run_suite "$suite" 2>&1 </dev/null | tee "$log" || status=$?
  else
    : >"$log"
    watch_suite "$suite" "$log" "$start" &
    watcher=$!
    run_suite "$suite" >"$log" 2>&1 </dev/null || status=$?
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    watcher=''
    if ((on_terminal)); then printf '\r\033[K'; fi
  fi
  took="$(seconds_text $((SECONDS - start)))"
  step="$(step_of "$log")"

  # The counts come from ctest's closing line; a suite whose build failed,
  # or one without tests (tidy), has none.
  passed=0 failed=0 counts=''
  line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)"
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=${BASH_REMATCH[1]} passed=$((BASH_REMATCH[2] - BASH_REMATCH[1]))
    counts="$passed tests passed, $failed failed"
  elif [[ $suite == tidy ]]; then
    checked="$(files_built "$suite")" total="$(files_total "$dir")"
    if ((status != 0)); then
      counts="$checked/$total files"
    elif [[ $checked == "$total" ]]; then
      counts="$checked files checked"
    else
      counts="$checked files checked (of $total; the others unchanged since they passed)"
    fi
  fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))

  if ((status == 0)); then
    echo "$suite: passed in $took${counts:+: $counts}"
  else
    failed_suites+=("$suite")
    if [[ $step == test ]]; then
      echo "$suite: FAILED in $took${counts:+: $counts}"
    elif [[ $suite == tidy && $step == build ]]; then
      echo "$suite: FAILED in $took: findings (or a build error) after $counts"
    else
      echo "$suite: FAILED to ${step:-start} in $took"
    fi
    if ((!verbose)); then
      report=''
      [[ $step != test ]] || report="$(print_test_failures "$log")"
      [[ -n $report ]] || report="$(print_step_errors "$log" "$step")"
      [[ -z $report ]] || echo "$report"
      echo "$suite: whole output in $(shown_path "$log")"
    fi
  fi
done

for note in "${notes[@]}"; do echo "note: $note"; done
((${#failed_suites[@]} == 0)) || echo "failed suites: ${failed_suites[*]}"
echo "total time $(seconds_text $((SECONDS - script_start)))"
echo "tests: $total_passed passed, $total_failed failed"
((${#failed_suites[@]} == 0))

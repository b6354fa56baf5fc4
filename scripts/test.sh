#!/usr/bin/env bash
# Builds and runs every test suite, each one the workflow preset of its name
# (configure, build, test; see CMakePresets.json). Every suite runs even when
# an earlier one fails; the script fails if any suite does.
#
#   bash scripts/test.sh                 all suites
#   bash scripts/test.sh debug windows   only the named suites
#
# PELLIMORE_BUILD_ROOT moves the build folders (default: build/ in the
# repository, one folder per preset).
#
# A new suite is a workflow preset (with its configure, build and test
# presets) of the same name, plus its name in the list below, and a line in
# suite_wrapper if its commands must run inside something.
set -euo pipefail

all_suites=(debug asan tsan tidy fuzz windows)

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
mkdir -p "${PELLIMORE_BUILD_ROOT:-build}"
build_root="$(cd "${PELLIMORE_BUILD_ROOT:-build}" && pwd)"

if (($# > 0)); then suites=("$@"); else suites=("${all_suites[@]}"); fi
for suite in "${suites[@]}"; do
  [[ " ${all_suites[*]} " == *" $suite "* ]] || { echo "unknown suite '$suite' (known: ${all_suites[*]})" >&2; exit 2; }
done

script_start=$SECONDS
bash "$repo/scripts/install-dependencies.sh" tests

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
# a workflow cannot be pointed elsewhere. For a moved build root the same
# presets are read from a folder of links whose build/ is that root: the
# configure step still runs from the sources, the build and test steps from
# there.
if [[ $build_root != "$repo/build" ]]; then
  moved_presets=$build_root/.presets
  mkdir -p "$moved_presets"
  ln -sfn "$repo/CMakePresets.json" "$moved_presets/CMakePresets.json"
  ln -sfn "$build_root" "$moved_presets/build"
fi

# run_suite SUITE: the suite's workflow, inside its wrapper.
run_suite() {
  local suite=$1 wrapper
  mapfile -t wrapper < <(suite_wrapper "$suite" "$build_root/$suite")
  if [[ $build_root == "$repo/build" ]]; then
    "${wrapper[@]}" cmake --workflow --preset "$suite"
  else
    # A suite without a test preset (tidy) only configures and builds.
    "${wrapper[@]}" bash -c 'cmake --preset "$1" -B "$2/$1" && cd "$2/.presets" &&
      cmake --build --preset "$1" &&
      if cmake --list-presets=test | grep -q "^  \"$1\""; then ctest --preset "$1"; fi' run_suite "$suite" "$build_root"
  fi
}

declare -A suite_result suite_passed suite_total suite_seconds suite_test_time
total_passed=0
total_failed=0
failed_suites=0

seconds_text() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

for suite in "${suites[@]}"; do
  dir=$build_root/$suite log=$build_root/$suite/workflow.log start=$SECONDS status=0
  mkdir -p "$dir"
  echo "== $suite: configure, build and test in $dir"
  run_suite "$suite" 2>&1 | tee "$log" || status=$?
  suite_seconds[$suite]=$((SECONDS - start))
  # The counts come from ctest's closing lines; a suite whose build failed,
  # or one without tests (tidy), has none.
  line="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)"
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    suite_total[$suite]=${BASH_REMATCH[2]}
    suite_passed[$suite]=$((BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    suite_total[$suite]=0
    suite_passed[$suite]=0
  fi
  suite_test_time[$suite]="$(sed -n 's/^Total Test time (real) = *\([0-9.]*\) sec.*/\1s/p' "$log" | tail -n 1)"
  total_passed=$((total_passed + suite_passed[$suite]))
  total_failed=$((total_failed + suite_total[$suite] - suite_passed[$suite]))
  if ((status == 0)); then
    suite_result[$suite]=passed
  else
    suite_result[$suite]=FAILED
    failed_suites=$((failed_suites + 1))
  fi
done

echo
echo "== Summary"
for suite in "${suites[@]}"; do
  printf '%-8s %-7s ' "$suite" "${suite_result[$suite]}"
  if [[ -n ${suite_test_time[$suite]} ]]; then
    printf '%d/%d ctest tests passed, build and tests %s (tests %s)\n' "${suite_passed[$suite]}" \
      "${suite_total[$suite]}" "$(seconds_text "${suite_seconds[$suite]}")" "${suite_test_time[$suite]}"
  else
    printf 'no tests run, took %s\n' "$(seconds_text "${suite_seconds[$suite]}")"
  fi
done
for note in "${notes[@]}"; do echo "note: $note"; done
echo "total time $(seconds_text $((SECONDS - script_start)))"
echo "tests: $total_passed passed, $total_failed failed"
((failed_suites == 0))

#!/usr/bin/env bash
# Counts the instructions of each operation on the bare host, the plug-in's
# and its floor's, with valgrind's callgrind (exact counts, unlike timings on
# a shared machine): per direct call, per call on a worker and per delivery
# on the main thread. Prints a Markdown table; the callgrind files stay in
# the output folder for callgrind_annotate.
#
#   bash scripts/bench-profile.sh [CALLS]     default 20000 calls per run
#
# Uses the release build (bash scripts/bench.sh, or cmake --preset release
# and a build of pellimore_bare_host_profile); PELLIMORE_BUILD_ROOT moves it.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${PELLIMORE_BUILD_ROOT:-$repo/build}/release/bin"
calls=${1:-20000}
out="${PELLIMORE_BUILD_ROOT:-$repo/build}/release/bench-profile"
command -v valgrind >/dev/null || { echo "valgrind is missing (apt-get install valgrind)" >&2; exit 1; }
[[ -x $bin/pellimore_bare_host_profile ]] || { echo "$bin/pellimore_bare_host_profile is not built" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"

# The host loads a copy of the plug-in from the temporary folder; the release
# build's debug information lies beside the library under the name its
# debug link gives, so valgrind finds it there too.
tmp="${TMPDIR:-/tmp}"
[[ ! -f $bin/libpellimore.so.debug ]] || cp "$bin/libpellimore.so.debug" "$tmp/"

# inclusive FILE PATTERN: the inclusive instruction count of the first
# function whose name matches PATTERN.
inclusive() {
  callgrind_annotate --inclusive=yes "$1" 2>/dev/null | grep -E "$2" | head -n 1 | awk '{gsub(",", "", $1); print $1}'
}

per_call() { awk -v total="${1:-0}" -v calls="$calls" 'BEGIN {printf "%.0f", total / calls}'; }

echo "| family | path | Pellimore | Floor | Pellimore / Floor |"
echo "|---|---|---|---|---|"
for family in Integer Boolean String Rectangle Dialog; do
  for path in Direct Worker Delivery; do
    counts=()
    for subject in Pellimore Floor; do
      mode=Direct
      [[ $path == Direct ]] || mode=Deferred
      file="$out/$subject-$family-$mode.callgrind"
      # Direct and deferred runs serve two rows each; each runs once.
      [[ -f $file ]] || valgrind --tool=callgrind --callgrind-out-file="$file" \
        "$bin/pellimore_bare_host_profile" "$subject" "$family" "$mode" "$calls" >/dev/null 2>&1
      case $path in
        Direct | Worker) pattern="::$subject$family\(long\)" ;;
        Delivery) if [[ $subject == Pellimore ]]; then pattern=":RunMainThreadJob"; else pattern="::RunJob\(void"; fi ;;
      esac
      counts+=("$(per_call "$(inclusive "$file" "$pattern")")")
    done
    ratio=$(awk -v a="${counts[0]}" -v b="${counts[1]}" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')
    echo "| $family | $path | ${counts[0]} | ${counts[1]} | $ratio |"
  done
done

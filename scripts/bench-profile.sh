#!/usr/bin/env bash
# Counts the instructions of each operation on the bare host, the plug-in's
# and its floor's, with valgrind's callgrind (exact counts, unlike timings on
# a shared machine): per direct call, per call on a worker and per delivery
# on the main thread. Prints a Markdown table, then a second one for the
# plug-in with merging on (calls from one worker in bursts of 100, the main
# thread running a turn after each: per call on the worker, and per request
# delivered); the callgrind files stay in the output folder for
# callgrind_annotate. The bounds apply to the first table.
#
#   bash scripts/bench-profile.sh [--build DIR] [--bounds FILE] [CALLS]
#
# CALLS (default 20000) is the number of calls per run. --build names the
# release build folder (default build/release, or release/ under
# PELLIMORE_BUILD_ROOT) with pellimore_bare_host_profile built in it (bash
# scripts/bench.sh builds it). With --bounds, every ratio is checked against
# the bound the file gives its family and path (lines "FAMILY PATH BOUND",
# # starts a comment) and the script fails when one passes its bound.
#
# It fails, too, when a run of the profile program fails (the program checks
# that every target received what was sent, so a build that skips the work
# cannot count as cheap) or when no function matches a counted pattern.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PELLIMORE_BUILD_ROOT:-$repo/build}/release"
bounds=""
calls=20000
while (($# > 0)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --bounds) bounds=$2; shift 2 ;;
    [0-9]*) calls=$1; shift ;;
    *) echo "usage: bash scripts/bench-profile.sh [--build DIR] [--bounds FILE] [CALLS]" >&2; exit 2 ;;
  esac
done
bin="$build/bin"
out="$build/bench-profile"
command -v valgrind >/dev/null || { echo "valgrind is missing (apt-get install valgrind)" >&2; exit 1; }
[[ -x $bin/pellimore_bare_host_profile ]] || { echo "$bin/pellimore_bare_host_profile is not built" >&2; exit 1; }
[[ -z $bounds || -f $bounds ]] || { echo "no bounds file $bounds" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"

# The host loads a copy of the plug-in from the temporary folder; the release
# build's debug information goes beside that copy under the name its debug
# link gives, so valgrind finds it there too. The folder is this run's own:
# another build's debug information of the same name in a shared folder
# would not match, and valgrind would name no function of the library.
export TMPDIR="$out/tmp"
mkdir -p "$TMPDIR"
[[ ! -f $bin/libpellimore.so.debug ]] || cp "$bin/libpellimore.so.debug" "$TMPDIR/"

# inclusive FILE PATTERN: the inclusive instruction count of the first
# function whose name matches PATTERN; fails when none does.
inclusive() {
  local count
  count=$(callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null | grep -E "$2" | head -n 1 |
    awk '{gsub(",", "", $1); print $1}')
  [[ $count =~ ^[0-9]+$ ]] || { echo "no function matches '$2' in $1" >&2; return 1; }
  echo "$count"
}

# profile SUBJECT FAMILY MODE FILE: one run of the profile program under
# callgrind; its messages go to FILE.log and are shown when it fails.
profile() {
  if ! valgrind --tool=callgrind --callgrind-out-file="$4" \
    "$bin/pellimore_bare_host_profile" "$1" "$2" "$3" "$calls" >"$4.log" 2>&1; then
    echo "the profile run $1 $2 $3 failed:" >&2
    grep -v '^==[0-9]*==' "$4.log" >&2 || true
    return 1
  fi
}

# bound FAMILY PATH: the bound the bounds file gives the row; fails if none.
bound() {
  local found
  found=$(awk -v family="$1" -v path="$2" '!/^[[:space:]]*(#|$)/ && $1 == family && $2 == path {print $3}' "$bounds")
  [[ -n $found ]] || { echo "$bounds gives no bound for $1 $2" >&2; return 1; }
  echo "$found"
}

per_call() { awk -v total="$1" -v calls="$calls" 'BEGIN {printf "%.0f", total / calls}'; }

over=0
if [[ -n $bounds ]]; then
  echo "| family | path | Pellimore | Floor | Pellimore / Floor | bound |"
  echo "|---|---|---|---|---|---|"
else
  echo "| family | path | Pellimore | Floor | Pellimore / Floor |"
  echo "|---|---|---|---|---|"
fi
for family in Integer Boolean String Rectangle Dialog; do
  for path in Direct Worker Delivery; do
    counts=()
    for subject in Pellimore Floor; do
      mode=Direct
      [[ $path == Direct ]] || mode=Deferred
      file="$out/$subject-$family-$mode.callgrind"
      # Direct and deferred runs serve two rows each; each runs once.
      if [[ ! -f $file ]]; then profile "$subject" "$family" "$mode" "$file"; fi
      case $path in
        Direct | Worker) pattern="::$subject$family\(long\)" ;;
        Delivery) if [[ $subject == Pellimore ]]; then pattern=":RunMainThreadJob"; else pattern="::RunJob\(void"; fi ;;
      esac
      total=$(inclusive "$file" "$pattern")
      counts+=("$(per_call "$total")")
    done
    ratio=$(awk -v a="${counts[0]}" -v b="${counts[1]}" 'BEGIN {printf "%.2f", a / b}')
    if [[ -n $bounds ]]; then
      limit=$(bound "$family" "$path")
      verdict=$limit
      if awk -v r="$ratio" -v l="$limit" 'BEGIN {exit !(r > l)}'; then
        verdict="$limit: OVER"
        over=$((over + 1))
      fi
      echo "| $family | $path | ${counts[0]} | ${counts[1]} | $ratio | $verdict |"
    else
      echo "| $family | $path | ${counts[0]} | ${counts[1]} | $ratio |"
    fi
  done
done

# With merging on: a state change's burst is one request; every dialog is
# its own.
echo
echo "| family | merged worker, per call | merged delivery, per request | calls per request |"
echo "|---|---|---|---|"
for family in Integer Boolean String Rectangle Dialog; do
  file="$out/Pellimore-$family-Merged.callgrind"
  profile Pellimore "$family" Merged "$file"
  requests=$(((calls + 99) / 100))
  [[ $family != Dialog ]] || requests=$calls
  worker=$(per_call "$(inclusive "$file" "::Pellimore$family\(long\)")")
  delivery=$(awk -v total="$(inclusive "$file" ":RunMainThreadJob")" -v n="$requests" 'BEGIN {printf "%.0f", total / n}')
  echo "| $family | $worker | $delivery | $((calls / requests)) |"
done

if ((over > 0)); then
  echo "$over ratio(s) passed their bound in $bounds" >&2
  exit 1
fi

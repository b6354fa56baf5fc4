#!/usr/bin/env bash
# Counts the instructions of each operation on the bare host, the plug-in's
# and its floor's, with valgrind's callgrind (exact counts, unlike timings on
# a shared machine): per direct call, per call on a worker and per delivery
# on the main thread. Prints a Markdown table, then one of the atomic
# read-modify-writes and fences the same paths make (callgrind's global bus
# events: a locked instruction or an exchange; a release store makes none),
# then one for the plug-in with merging on (calls from one worker in bursts
# of 100, the main thread running a turn after each: per call on the worker,
# and per request delivered). The callgrind files stay in the output folder
# for callgrind_annotate, one per thread of a run (-01 the main thread).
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
# cannot count as cheap), and when a floor makes atomic operations the
# plug-in does not: the floor's path must make exactly the plug-in's less
# those in the plug-in's own code (the host's and the allocator's), so a
# floor made dearer (a full fence, an exchange for its publication, a
# locked count) cannot flatter the plug-in.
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

# totals FILE: the instructions and bus events callgrind collected in the
# file, inside the functions the run toggled collection on; fails when
# nothing was collected (no function matched).
totals() {
  local found ir ge
  found=$(sed -n 's/^totals: *//p' "$1" 2>/dev/null)
  read -r ir ge <<<"$found"
  [[ ${ir:-0} =~ ^[0-9]+$ && ${ir:-0} -gt 0 ]] ||
    { echo "nothing collected in $1: no function of the run matched its patterns" >&2; return 1; }
  echo "$ir ${ge:-0}"
}

# own_bus_events FILE: the bus events of the file made in the plug-in's own
# code (the loaded copy of the library), summed over its functions' own
# costs; what it calls (the host, the allocator) is left out. The files of
# one run share their names of objects, each given once, where it is first
# met (as an object or as a callee's).
own_bus_events() {
  awk -v counted="$1" '
    /^events:/ { for (i = 2; i <= NF; i++) if ($i == "Ge") column = i; next }
    /^c?ob=/ {
      id = $1; sub(/^c?ob=/, "", id)
      if (NF > 1) { name = $0; sub(/^c?ob=\([0-9]+\) /, "", name); names[id] = name }
      if ($0 ~ /^ob=/) object = id
      next
    }
    FILENAME != counted { next }
    /^calls=/ { skip = 1; next }
    /^[0-9+*-]/ {
      if (skip) { skip = 0; next }
      costs[object] += $column
    }
    END {
      for (id in costs) if (names[id] ~ /(^|\/)(lib)?pellimore[^\/]*\.so/) own += costs[id]
      printf "%d\n", own
    }
  ' "${1%-[0-9][0-9]}"-[0-9][0-9]
}

# profile SUBJECT FAMILY MODE FILE PATTERN...: one run of the profile program
# under callgrind, collecting only inside the functions the patterns name,
# one file per thread (FILE-01, FILE-02); its messages go to FILE.log and
# are shown when it fails.
profile() {
  local subject=$1 family=$2 mode=$3 file=$4 toggles=() pattern
  shift 4
  for pattern in "$@"; do toggles+=("--toggle-collect=$pattern"); done
  if ! valgrind --tool=callgrind --collect-bus=yes --separate-threads=yes "${toggles[@]}" \
    --callgrind-out-file="$file" "$bin/pellimore_bare_host_profile" "$subject" "$family" "$mode" "$calls" \
    >"$file.log" 2>&1; then
    echo "the profile run $subject $family $mode failed:" >&2
    grep -v '^==[0-9]*==' "$file.log" >&2 || true
    return 1
  fi
}

# The functions whose calls make each path: the scenario's operation (a
# direct call, or a call on a worker) and the task body (a delivery).
operation() { echo "*::$1$2(long)"; }
task_body() { if [[ $1 == Pellimore ]]; then echo "RunMainThreadJob"; else echo "*::RunJob(void*)"; fi; }

# bound FAMILY PATH: the bound the bounds file gives the row; fails if none.
bound() {
  local found
  found=$(awk -v family="$1" -v path="$2" '!/^[[:space:]]*(#|$)/ && $1 == family && $2 == path {print $3}' "$bounds")
  [[ -n $found ]] || { echo "$bounds gives no bound for $1 $2" >&2; return 1; }
  echo "$found"
}


per_call() { awk -v total="$1" -v calls="$2" 'BEGIN {printf "%.0f", total / calls}'; }
per_call_exact() { awk -v total="$1" -v calls="$2" 'BEGIN {printf "%.2f", total / calls}'; }

families=(Integer Boolean String Rectangle Cell Dialog)

# Every run: per subject and family, the direct calls, and the deferred calls
# with the delivery; the file of a path is its thread's.
declare -A path_file
for family in "${families[@]}"; do
  for subject in Pellimore Floor; do
    profile "$subject" "$family" Direct "$out/$subject-$family-Direct.callgrind" "$(operation "$subject" "$family")"
    profile "$subject" "$family" Deferred "$out/$subject-$family-Deferred.callgrind" \
      "$(operation "$subject" "$family")" "$(task_body "$subject")"
    path_file[$subject-$family-Direct]=$out/$subject-$family-Direct.callgrind-01
    path_file[$subject-$family-Worker]=$out/$subject-$family-Deferred.callgrind-02
    path_file[$subject-$family-Delivery]=$out/$subject-$family-Deferred.callgrind-01
  done
done

over=0
if [[ -n $bounds ]]; then
  echo "| family | path | Pellimore | Floor | Pellimore / Floor | bound |"
  echo "|---|---|---|---|---|---|"
else
  echo "| family | path | Pellimore | Floor | Pellimore / Floor |"
  echo "|---|---|---|---|---|"
fi
bus_rows=()
dearer=()
for family in "${families[@]}"; do
  for path in Direct Worker Delivery; do
    library_totals=$(totals "${path_file[Pellimore-$family-$path]}")
    floor_totals=$(totals "${path_file[Floor-$family-$path]}")
    read -r library_ir library_ge <<<"$library_totals"
    read -r floor_ir floor_ge <<<"$floor_totals"
    library_own=$(own_bus_events "${path_file[Pellimore-$family-$path]}")
    counts=("$(per_call "$library_ir" "$calls")" "$(per_call "$floor_ir" "$calls")")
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
    # The floor's own code makes none: what it makes is the host's and the
    # allocator's, which the plug-in's path makes too, beside its own.
    shared=$((library_ge - library_own))
    extra=$(per_call_exact $((floor_ge - shared)) "$calls")
    bus_rows+=("| $family | $path | $(per_call_exact "$library_ge" "$calls") | $(per_call_exact "$library_own" "$calls") | $(per_call_exact "$floor_ge" "$calls") |")
    if awk -v e="$extra" 'BEGIN {exit !(e >= 0.5 || e <= -0.5)}'; then
      dearer+=("$family $path: the floor makes $(per_call_exact "$floor_ge" "$calls") per call where the plug-in's path makes $(per_call_exact "$shared" "$calls") outside its own code ($(per_call_exact "$library_ge" "$calls") in all)")
    fi
  done
done

# Atomic operations: the floor's path next to the plug-in's, per call.
echo
echo "| family | path | Pellimore, atomic operations | of them in its own code | Floor, atomic operations |"
echo "|---|---|---|---|---|"
printf '%s\n' "${bus_rows[@]}"

# With merging on: a state change's burst is one request; every dialog is
# its own.
echo
echo "| family | merged worker, per call | merged delivery, per request | calls per request |"
echo "|---|---|---|---|"
for family in "${families[@]}"; do
  file="$out/Pellimore-$family-Merged.callgrind"
  profile Pellimore "$family" Merged "$file" "$(operation Pellimore "$family")" "$(task_body Pellimore)"
  requests=$(((calls + 99) / 100))
  [[ $family != Dialog ]] || requests=$calls
  worker_totals=$(totals "$file-02")
  delivery_totals=$(totals "$file-01")
  read -r worker_ir _ <<<"$worker_totals"
  read -r delivery_ir _ <<<"$delivery_totals"
  echo "| $family | $(per_call "$worker_ir" "$calls") | $(per_call "$delivery_ir" "$requests") | $((calls / requests)) |"
done

status=0
if ((over > 0)); then
  echo "$over ratio(s) passed their bound in $bounds" >&2
  status=1
fi
if ((${#dearer[@]} > 0)); then
  echo "the floor makes atomic operations (callgrind's global bus events) the plug-in does not:" >&2
  printf '  %s\n' "${dearer[@]}" >&2
  status=1
fi
exit $status

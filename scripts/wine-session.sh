#!/usr/bin/env bash
# Runs a command inside a headless Wine session of its own, for the Windows
# test programs:
#
#   bash scripts/wine-session.sh PREFIX COMMAND [ARGUMENTS...]
#   bash scripts/wine-session.sh build/windows/wineprefix cmake --workflow --preset windows
#
# PREFIX is the Wine prefix, made on first use: no display, no Mono or Gecko
# installers, no desktop menu entries, no debug channels on the console,
# Wine's null graphics driver for programs that make real windows, and no
# crash debugger.
# Exits with the command's status; on the way out every program of that
# prefix (and only of that prefix) is ended with its server.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 PREFIX COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
mkdir -p "$(dirname "$1")"
prefix="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
shift

unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

create_prefix() {
  local start=$SECONDS log="$prefix.wineboot.log"
  echo "== wine: creating the prefix $prefix"
  wineboot -i </dev/null >"$log" 2>&1 || cat "$log"
  wineserver -w
  echo "== wine: prefix created in $((SECONDS - start))s"
}

# Programs that make real windows (the Win32 tests, the demo with --windows)
# get Wine's null graphics driver: windows and controls are created and paint
# into memory, so no display (and no X server) is needed. Set once per
# prefix, before its session starts.
use_null_graphics_driver() {
  grep -q '^"Graphics"="null"' "$prefix/user.reg" 2>/dev/null && return 0
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  wineserver -w
}

# A program that crashes ends at once with Wine's one-line report of the
# fault, instead of starting Wine's crash debugger (winedbg), which in a
# headless session waits for someone to close its dialog: a crashing test
# fails in seconds, not at its time limit. The system's debugger command is
# made empty, so that Wine finds nothing to start. Set once per prefix.
turn_off_crash_debugger() {
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  grep -q '^"Debugger"=""' "$prefix/system.reg" 2>/dev/null && return 0
  wine reg add "$key" /v Debugger /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1
  wine reg add "$key" /v Auto /t REG_SZ /d 1 /f </dev/null >/dev/null 2>&1
  wineserver -w
}

# Wine shuts its session down (services, then the server) whenever its last
# program ends and starts it again for the next, which costs seconds per test
# program. One idle console program, waiting on a pipe this script holds
# open (descriptor 8), keeps the session up until the command is done.
keeper_pid=""
start_session() {
  local pipe="$prefix.session.fifo"
  rm -f "$pipe"
  mkfifo "$pipe"
  wine cmd.exe <"$pipe" >/dev/null 2>&1 &
  keeper_pid=$!
  exec 8>"$pipe"
  rm -f "$pipe"
}

# One short program, which also waits for the session to be up, so that no
# test's time limit is spent on Wine's start. It is a windowed one (rundll32
# makes a hidden window), so that the session's desktop starts here: Wine
# starts the desktop (explorer.exe /desktop) for the first program that
# makes a window, and that process keeps the program's standard output open
# for the rest of the session, so a test runner reading the output of the
# first windowed test program would wait for it until its time limit.
session_runs_programs() {
  timeout 300 wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
}

# Ends the keeper; with "everything", also every other program of the prefix
# and its server.
stop_session() {
  exec 8>&-
  [[ ${1:-} != everything ]] || wineserver -k 2>/dev/null || true
  if [[ -n $keeper_pid ]]; then
    kill "$keeper_pid" 2>/dev/null || true
    wait "$keeper_pid" 2>/dev/null || true
    keeper_pid=""
  fi
}
trap 'stop_session everything' EXIT

# A prefix that cannot run a program (an interrupted creation, say) is moved
# aside and made anew; the moved ones are removed afterwards.
rm -rf "$prefix".broken-*
session_up=false
for attempt in 1 2 3; do
  [[ -f $prefix/system.reg ]] || create_prefix
  use_null_graphics_driver
  turn_off_crash_debugger
  start_session
  if session_runs_programs; then
    session_up=true
    break
  fi
  echo "== wine: cannot run programs in $prefix (attempt $attempt)"
  stop_session
  mv "$prefix" "$prefix.broken-$attempt"
done
rm -rf "$prefix".broken-*
if ! $session_up; then
  echo "== wine: no working prefix after three attempts; not running $*" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"

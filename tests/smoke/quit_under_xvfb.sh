#!/usr/bin/env bash
# Starts the program on a private Xvfb display, waits for its window "Brackenwolde", quits it
# with the keyboard shortcut of "&Quit" and expects a clean exit.
# Usage: quit_under_xvfb.sh <brackenwolde executable>
set -euo pipefail
app=$1
work=$(mktemp -d)
xvfb=""
appPid=""
cleanup() {
  [ -n "$appPid" ] && kill "$appPid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM

# The sanitizers' leak check would report the session bus library's own allocations.
ASAN_OPTIONS=detect_leaks=0 "$app" >"$work/app.log" 2>&1 &
appPid=$!

window=$(timeout 30 xdotool search --sync --name '^Brackenwolde$' | head -n 1)
echo "window $window is up"
timeout 10 xdotool windowfocus --sync "$window" || xdotool windowfocus "$window"
xdotool key --clearmodifiers ctrl+q

for _ in $(seq 200); do kill -0 "$appPid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$appPid" 2>/dev/null; then
  echo "the program did not quit" >&2
  cat "$work/app.log" >&2
  exit 1
fi
status=0
wait "$appPid" || status=$?
appPid=""
cat "$work/app.log"
echo "exit status $status"
[ "$status" -eq 0 ]

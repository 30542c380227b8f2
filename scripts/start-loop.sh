#!/usr/bin/env bash
# Starts the window many times in a row under Xvfb (with the window manager
# START_LOOP_WM, openbox by default, when it is installed; xfwm4 runs in a
# session bus of its own), with two busy loops beside it, and checks that every start
# shows a window named FrmMain. A start that shows none is reported with its
# exit code and its standard error. Not part of CI: it takes minutes.
#   scripts/start-loop.sh [PROGRAM] [COUNT]
set -uo pipefail
program=${1:-build/bin/dibview}
count=${2:-200}
display=:${START_LOOP_DISPLAY:-71}
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "start-loop: $tool is needed (apt-get install xvfb xdotool)" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1366x768x24 >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
wm=${START_LOOP_WM:-openbox}
if command -v "$wm" >/dev/null; then
  if [ "$wm" = xfwm4 ] && command -v dbus-launch >/dev/null; then
    eval "$(dbus-launch --sh-syntax)"
    pids+=("$DBUS_SESSION_BUS_PID")
    xfwm4 --compositor=off >/dev/null 2>&1 &
  else
    "$wm" >/dev/null 2>&1 &
  fi
  pids+=($!)
fi
for _ in 1 2; do
  sh -c 'while :; do :; done' &
  pids+=($!)
done

failed=0
for i in $(seq "$count"); do
  "$program" >"$work/out" 2>"$work/err" &
  app=$!
  shown=0
  for _ in $(seq 300); do  # up to 30 s
    if xdotool search --onlyvisible --name '^FrmMain$' >/dev/null 2>&1; then shown=1; break; fi
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$shown" = 1 ]; then
    kill "$app" 2>/dev/null
    wait "$app" 2>/dev/null
  else
    kill "$app" 2>/dev/null
    wait "$app"
    code=$?
    failed=$((failed + 1))
    echo "start $i: no window (exit code $code)"
    sed 's/^/  stderr: /' "$work/err"
  fi
done
echo "$((count - failed)) of $count starts showed FrmMain"
[ "$failed" = 0 ]

#!/bin/sh
# Runs a test command on an X display of its own (Xvfb, a free display
# number chosen by the server) under the openbox window manager, with Qt on
# that display. Exits 77 (skipped) when Xvfb or openbox is not installed.
#   with_window_manager.sh WIDTHxHEIGHT COMMAND...
size=$1
shift
if ! command -v Xvfb >/dev/null 2>&1 || ! command -v openbox >/dev/null 2>&1; then
  echo "skipped: Xvfb and openbox are needed for the window-manager tests" >&2
  exit 77
fi
work=$(mktemp -d) || exit 1
server=
manager=
cleanup() {
  [ -n "$manager" ] && kill "$manager" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
# The waits below are generous, for a loaded machine; an idle one starts
# both in well under a second.
i=0
while [ ! -s "$work/display" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
if [ ! -s "$work/display" ]; then
  cat "$work/xvfb.log" >&2
  echo "skipped: Xvfb did not start" >&2
  exit 77
fi
DISPLAY=:$(cat "$work/display")
export DISPLAY
HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
manager=$!
# openbox is up once it has named itself on the root window.
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  if [ $i -ge 600 ] || ! kill -0 "$manager" 2>/dev/null; then
    cat "$work/openbox.log" >&2
    echo "openbox did not take the display within 60 s" >&2
    exit 1
  fi
  sleep 0.1
  i=$((i + 1))
done
# Under AddressSanitizer, the D-Bus library's own lifetime allocations are
# not the program's leaks.
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/xcb-leaks.supp"
export LSAN_OPTIONS
QT_QPA_PLATFORM=xcb DIBVIEW_TEST_WINDOW_MANAGER=openbox "$@"

#!/usr/bin/env bash
# Takes docs/screenshot.png: the window, started with the sample image 0.bmp,
# on a 1600 x 1000 Xvfb screen. Run it again whenever the window changes.
# SCREENSHOT_SAMPLE (default 0) picks another sample image.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh screenshot
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
  -DDIBVIEW_BUILD_TESTS=OFF -DDIBVIEW_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target dibview
sample="$PWD/build/image/${SCREENSHOT_SAMPLE:-0}.bmp"
shot=$(mktemp --suffix=.png)
trap 'rm -f "$shot"' EXIT

# The window is taken by its own id, wherever it was placed on the screen.
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  build/bin/dibview "$1" &
  app=$!
  sleep 3
  id=$(xwininfo -root -tree | awk '"'"'/"FrmMain"/ { print $1; exit }'"'"')
  /usr/bin/import -window "$id" "$2"
  kill "$app"
  wait "$app" 2>/dev/null || true
' screenshot "$sample" "$shot"
if [ ! -s "$shot" ]; then
  echo "no window to take" >&2
  exit 1
fi
cp "$shot" docs/screenshot.png
echo "wrote docs/screenshot.png"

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

# The window opens at its designed place, (186, 115); with no window manager
# it has no frame, and the screen's bottom edge cuts its lowest pixels.
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  build/bin/dibview "$1" &
  app=$!
  sleep 3
  /usr/bin/import -window root "$2"
  kill "$app"
  wait "$app" 2>/dev/null || true
' screenshot "$sample" "$shot"
/usr/bin/convert "$shot" -crop 1358x885+186+115 +repage docs/screenshot.png
echo "wrote docs/screenshot.png"

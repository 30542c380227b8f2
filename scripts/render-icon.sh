#!/usr/bin/env bash
# Renders the hand-written icon dist/dibview.svg into dist/dibview.png (64 x 64),
# the PNG the window and the desktop menu show. Run it after changing the SVG
# and commit both files.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || {
  echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2
  exit 1
}
rsvg-convert --width 64 --height 64 --output dist/dibview.png dist/dibview.svg

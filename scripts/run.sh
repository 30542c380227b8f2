#!/usr/bin/env bash
# Builds the window, its sample images and dibconv (Release) and starts the
# window; arguments go to dibview. Installs only what that needs; the tests
# and benchmarks are neither configured nor built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
  -DDIBVIEW_BUILD_TESTS=OFF -DDIBVIEW_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target dibview dibconv
exec build/bin/dibview "$@"

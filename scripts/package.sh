#!/usr/bin/env bash
# Builds the Debian package (build-deb/dibview_<version>-1_<arch>.deb) from a
# Release build configured for installing: programs under /usr and a project
# root of each user's own. Extra arguments go to the CMake configure step.
# PACKAGE_BUILD_DIR (default build-deb) sets the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PACKAGE_BUILD_DIR:-build-deb}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DDIBVIEW_USER_ROOT=ON -DDIBVIEW_BUILD_TESTS=OFF -DDIBVIEW_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/dibview_*.deb
(cd "$build" && cpack -G DEB)

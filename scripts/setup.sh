#!/usr/bin/env bash
# Installs what dibview needs to build and test on Debian 12, if missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev fonts-liberation2
  libgtest-dev libbenchmark-dev
  python3 python3-pil
  clang libclang-rt-dev
  valgrind strace
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

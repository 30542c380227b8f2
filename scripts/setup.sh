#!/usr/bin/env bash
# Installs what dibview needs on Debian 12, if missing. The argument says for
# what (default: test):
#   run         build and run the window and dibconv
#   test        also build and run every test, the benchmarks, the fuzz and
#               memcheck runs and the package check
#   screenshot  also take screenshots of the window under Xvfb
#   compare     also time the window beside qimgv under Xvfb
#               (bench/launch/compare_viewers.sh), and dibconv's PNG output
#               beside ImageMagick, libvips, Pillow and netpbm
#               (bench/png_compare.sh)
set -euo pipefail

want=${1:-test}
# The store's messages are Korean: fonts-baekmuk is the smallest Debian font
# package that draws every Hangul syllable they use.
run_packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-translations-l10n fonts-liberation2 fonts-baekmuk
  libpng-dev zlib1g-dev libdeflate-dev
)
test_packages=(
  libgtest-dev libbenchmark-dev
  python3 python3-pil
  clang libclang-rt-dev
  valgrind strace acl time parallel ccache
  slurm-wlm munge
  file desktop-file-utils lintian devscripts
  xvfb openbox x11-utils
)
screenshot_packages=(xvfb xauth x11-utils imagemagick)
compare_packages=(xvfb libx11-dev python3 qimgv time imagemagick libvips-tools python3-pil netpbm)

case "$want" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  screenshot) packages=("${run_packages[@]}" "${screenshot_packages[@]}") ;;
  compare) packages=("${run_packages[@]}" "${compare_packages[@]}") ;;
  *)
    echo "usage: $0 [run|test|screenshot|compare]" >&2
    exit 2
    ;;
esac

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

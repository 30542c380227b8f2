#!/usr/bin/env bash
# dibconv's PNG output beside the tools people use for the job, on
# photograph-like images (tools/make_photo: gradients, soft shapes, texture,
# noise) of 4096 x 4096 and 8000 x 6000 pixels, 24-bit and 8-bit with a
# colour table: dibconv (default and --fast), ImageMagick (/usr/bin/convert),
# libvips (vips copy), Pillow (Image.save) and netpbm (bmptopnm | pnmtopng).
# The tools take turns in each round, so that a busy machine slows all of
# them alike. For each: the median time, BMP input megabytes per second, the
# largest peak memory (/usr/bin/time -f %M) and the output's size.
#
# usage: bench/png_compare.sh [DIBCONV [WORK_FOLDER]]
#   DIBCONV      defaults to build/bin/dibconv (a Release build); make_photo
#                is taken from beside it
#   WORK_FOLDER  defaults to a new folder under /tmp (about 600 MB)
#   ROUNDS=3     rounds of every tool
#   SIZES="4096x4096 8000x6000"
#   BITS="24 8"
#   BASELINE=PATH  another dibconv (an earlier build) timed beside, as
#                  baseline and baseline-fast, for before and after figures
#                  from one run
# scripts/setup.sh compare installs the other tools.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dibconv=$(realpath "${1:-$here/../build/bin/dibconv}")
make_photo=$(dirname "$dibconv")/make_photo
work=${2:-$(mktemp -d /tmp/dibconv-png.XXXXXX)}
rounds=${ROUNDS:-3}
sizes=${SIZES:-4096x4096 8000x6000}
bitses=${BITS:-24 8}
baseline=${BASELINE:+$(realpath "$BASELINE")}
mkdir -p "$work"

tools=(dibconv dibconv-fast imagemagick vips pillow netpbm)
if [ -n "$baseline" ]; then tools=(baseline baseline-fast "${tools[@]}"); fi
run_tool() {  # tool input output
  case "$1" in
    dibconv) "$dibconv" "$2" "$3" ;;
    dibconv-fast) "$dibconv" --fast "$2" "$3" ;;
    baseline) "$baseline" "$2" "$3" ;;
    baseline-fast) "$baseline" --fast "$2" "$3" ;;
    imagemagick) /usr/bin/convert "$2" "$3" ;;
    vips) vips copy "$2" "$3" ;;
    pillow) /usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' "$2" "$3" ;;
    netpbm) bmptopnm "$2" 2>/dev/null | pnmtopng >"$3" 2>/dev/null ;;
  esac
}
export -f run_tool
export dibconv baseline

uptime
printf '%-22s %-13s %9s %9s %9s %12s\n' image tool seconds 'MB/s' 'peak MB' 'bytes'
for size in $sizes; do
  for bits in $bitses; do
    input="$work/photo-$size-$bits.bmp"
    [ -f "$input" ] || "$make_photo" "${size%x*}" "${size#*x}" "$bits" "$input"
    cat "$input" >/dev/null  # into the page cache
    inputBytes=$(stat -c %s "$input")
    declare -A times=() peaks=() bytes=()
    for round in $(seq "$rounds"); do
      for tool in "${tools[@]}"; do
        out="$work/out-$tool.png"
        rm -f "$out"
        if ! /usr/bin/time -f '%e %M' -o "$work/time" bash -c 'run_tool "$@"' _ "$tool" "$input" "$out" \
            >/dev/null 2>&1 || [ ! -s "$out" ]; then
          times[$tool]+="fail "
          continue
        fi
        read -r seconds peak <"$work/time"
        times[$tool]+="$seconds "
        if [ "${peaks[$tool]:-0}" -lt "$peak" ]; then peaks[$tool]=$peak; fi
        bytes[$tool]=$(stat -c %s "$out")
      done
    done
    for tool in "${tools[@]}"; do
      if [[ "${times[$tool]}" == *fail* ]]; then
        printf '%-22s %-13s %9s\n' "$size-$bits" "$tool" failed
        continue
      fi
      median=$(printf '%s\n' ${times[$tool]} | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
      printf '%-22s %-13s %9.2f %9.0f %9.1f %12d\n' "$size-$bits" "$tool" "$median" \
        "$(echo "$inputBytes $median" | awk '{ print $1 / 1e6 / ($2 > 0 ? $2 : 0.01) }')" \
        "$(echo "${peaks[$tool]}" | awk '{ print $1 / 1024 }')" "${bytes[$tool]}"
    done
    unset times peaks bytes
  done
done
uptime

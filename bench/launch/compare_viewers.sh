#!/bin/sh
# Launch to final picture and peak resident memory of dibview beside other
# viewers, on a private Xvfb (1920 x 1080, no window manager), warm cache.
# Each round runs every viewer once on the one-colour file of every size, in
# turn; the medians of the rounds are printed.
#
#   bench/launch/compare_viewers.sh [-n ROUNDS] [-p] [-w SECONDS] [-s WxH]... VIEWER...
#
# VIEWER is a command (e.g. build/bin/dibview, qimgv). -s may be given more
# than once (default 8000x6000): a small file beside the large one times the
# cost of starting each viewer in the same run. -p runs with a dibview
# settings file that turns every preference on; without it there is none.
# -w waits that many seconds before each run: on a virtual machine that hands
# freed memory back to its host, a viewer started right after another one
# exited gets memory that is ready at once, and one started later gets memory
# the host must supply again; the wait starts every viewer in the second state.
# The files are made once per size under ${TMPDIR:-/tmp}/dibview-launch.
# Needs Xvfb, a C++ compiler and libX11's headers; Debian's python3 writes
# the files.
set -eu
rounds=5
sizes=
preferences=false
pause=0
while getopts n:ps:w: option; do
    case $option in
        n) rounds=$OPTARG ;;
        p) preferences=true ;;
        s) sizes="$sizes $OPTARG" ;;
        w) pause=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-n ROUNDS] [-p] [-w SECONDS] [-s WxH]... VIEWER..." >&2; exit 2; }
[ -n "$sizes" ] || sizes=8000x6000

# Viewers named by a path are run from the picture's folder: make them absolute.
for viewer in "$@"; do
    case $viewer in
        /*) set -- "$@" "$viewer" ;;
        */*) set -- "$@" "$(pwd)/$viewer" ;;
        *) set -- "$@" "$viewer" ;;
    esac
    shift
done

here=$(cd "$(dirname "$0")" && pwd)
work=${TMPDIR:-/tmp}/dibview-launch
mkdir -p "$work/home"
chmod 700 "$work/home"
# The viewers' settings: none for dibview, or every preference on.
config=$work/home/.config
mkdir -p "$config/dibview"
if $preferences; then
    printf '[view]\nevery_kind=true\nown_colours=true\nkeep_fit=true\nfollow_window=true\nquiet_paging=true\n' \
        > "$config/dibview/dibview.conf"
else
    rm -f "$config/dibview/dibview.conf"
fi
probe=$work/first_picture
[ "$probe" -nt "$here/first_picture.cpp" ] || c++ -O2 -std=c++20 "$here/first_picture.cpp" -lX11 -o "$probe"
# Every run samples the screen as densely as the smallest picture needs.
least=
for size in $sizes; do
    mkdir -p "$work/$size"
    h=${size#*x}
    if [ -z "$least" ] || [ "$h" -lt "$least" ]; then least=$h; fi
    file=$work/$size/picture.bmp
    [ -f "$file" ] && continue
    /usr/bin/python3 - "$file" "${size%x*}" "${size#*x}" <<'PY'
import struct, sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
row = bytes([0x5d, 0xc9, 0x25]) * w  # blue, green, red of 25c95d
row += b"\0" * ((4 - len(row) % 4) % 4)
with open(path, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + len(row) * h, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(row) * h, 2835, 2835, 0, 0))
    for _ in range(h):
        f.write(row)
PY
done

. "$(dirname "$0")/display.sh"
start_display

results=$work/results.$$
: > "$results"
round=1
while [ $round -le "$rounds" ]; do
    for size in $sizes; do
        cat "$work/$size/picture.bmp" > /dev/null  # warm the page cache
        for viewer in "$@"; do
            sleep "$pause"
            line=$(cd "$work/$size" && DISPLAY=:$display HOME=$work/home XDG_CONFIG_HOME=$config \
                XDG_RUNTIME_DIR=$work/home "$probe" -h "$least" 25c95d 4 $viewer picture.bmp 2>/dev/null || true)
            echo "$size $viewer $line" >> "$results"
        done
    done
    round=$((round + 1))
done
echo "$rounds rounds, medians$($preferences && echo ', dibview with every preference on'):"
median() {  # the median of the numbers on standard input
    sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
for size in $sizes; do
for viewer in "$@"; do
    rows=$(grep -F "$size $viewer final_ms=" "$results" |
        sed 's/.*final_ms=\([-0-9]*\) painted_ms=\([-0-9]*\) peak_kb=\([0-9]*\).*/\1 \2 \3/')
    final=$(echo "$rows" | awk '{print $1}' | median)
    painted=$(echo "$rows" | awk '{print $2}' | median)
    peak=$(echo "$rows" | awk '{print $3}' | median)
    printf '  %-9s %-40s final %5d ms  painted %5d ms  peak %7.1f MB (%d kB)\n' "$size" "$viewer" "$final" \
        "$painted" "$(echo "$peak" | awk '{print $1 / 1024}')" "$peak"
done
done
rm -f "$results"

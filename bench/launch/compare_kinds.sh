#!/bin/sh
# Launch to final picture of dibview, with every preference on, for one
# picture stored as each kind of BMP file: 24-bit, 16-bit (5-6-5 bitfields and
# 5-5-5), 32-bit, RLE8 and RLE4, on a private Xvfb (1920 x 1080, no window
# manager), warm cache. Each round opens every kind once, in turn; the
# medians of the rounds are printed with each kind's time over the 24-bit
# file's.
#
#   bench/launch/compare_kinds.sh [-n ROUNDS] [-s WxH] DIBVIEW
#
# The picture is one colour (25c95d, or the nearest a 16-bit file holds),
# so the probe (first_picture.cpp) can count it on the screen. The files are
# made once per size under ${TMPDIR:-/tmp}/dibview-kinds. Needs Xvfb, a C++
# compiler and libX11's headers; Debian's python3 writes the files.
set -eu
rounds=5
size=8000x6000
while getopts n:s: option; do
    case $option in
        n) rounds=$OPTARG ;;
        s) size=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { echo "usage: $0 [-n ROUNDS] [-s WxH] DIBVIEW" >&2; exit 2; }
viewer=$1
case $viewer in
    /*) ;;
    */*) viewer=$(pwd)/$viewer ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
work=${TMPDIR:-/tmp}/dibview-kinds
mkdir -p "$work/$size" "$work/home/.config/dibview"
chmod 700 "$work/home"
config=$work/home/.config
printf '[view]\nevery_kind=true\nown_colours=true\nkeep_fit=true\nfollow_window=true\nquiet_paging=true\n' \
    > "$config/dibview/dibview.conf"
probe=$work/first_picture
[ "$probe" -nt "$here/first_picture.cpp" ] || c++ -O2 -std=c++20 "$here/first_picture.cpp" -lX11 -o "$probe"

# Each kind's file and the colour it is drawn in.
kinds="24 rgb565 rgb555 32 rle8 rle4"
/usr/bin/python3 - "$work/$size" "${size%x*}" "${size#*x}" <<'PY'
import os, struct, sys
folder, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
R, G, B = 0x25, 0xC9, 0x5D

def write(name, bits, compression, rows, table=b"", masks=b""):
    path = os.path.join(folder, name + ".bmp")
    if os.path.exists(path):
        return
    data_offset = 14 + 40 + len(masks) + len(table)
    size = sum(len(r) for r in rows) if isinstance(rows, list) else len(rows)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", data_offset + size, 0, 0, data_offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, size, 2835, 2835,
                            len(table) // 4, 0))
        f.write(masks + table)
        if isinstance(rows, list):
            for r in rows:
                f.write(r)
        else:
            f.write(rows)

def padded(row):
    return row + b"\0" * ((4 - len(row) % 4) % 4)

def plain(name, bits, pixel, compression=0, masks=b""):
    row = padded(pixel * w)
    write(name, bits, compression, [row] * h, masks=masks)

plain("24", 24, bytes([B, G, R]))
plain("32", 32, bytes([B, G, R, 0]))
plain("rgb565", 16, struct.pack("<H", (R >> 3) << 11 | (G >> 2) << 5 | (B >> 3)), 3,
      struct.pack("<III", 0xF800, 0x07E0, 0x001F))
plain("rgb555", 16, struct.pack("<H", (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3)))
table = struct.pack("<BBBB", 0, 0, 0, 0) + struct.pack("<BBBB", B, G, R, 0)

def rle(value):
    row = b""
    left = w
    while left > 0:
        n = min(255, left)
        row += bytes([n, value])
        left -= n
    return row + b"\0\0"

write("rle8", 8, 1, rle(1) * h + b"\0\1", table=table)
write("rle4", 4, 2, rle(0x11) * h + b"\0\1", table=table + b"\0" * 4 * 14)
PY
color_of() {
    case $1 in
        rgb565) echo 21cb5a ;;
        rgb555) echo 21ce5a ;;
        *) echo 25c95d ;;
    esac
}
for kind in $kinds; do cat "$work/$size/$kind.bmp" > /dev/null; done  # warm the page cache

. "$(dirname "$0")/display.sh"
start_display

results=$work/results.$$
: > "$results"
round=1
while [ $round -le "$rounds" ]; do
    for kind in $kinds; do
        line=$(cd "$work/$size" && DISPLAY=:$display HOME=$work/home XDG_CONFIG_HOME=$config \
            XDG_RUNTIME_DIR=$work/home "$probe" "$(color_of $kind)" 4 "$viewer" "$kind.bmp" 2>/dev/null || true)
        echo "$kind $line" >> "$results"
    done
    round=$((round + 1))
done
echo "$size, $viewer, every preference on, $rounds rounds, medians:"
median() {  # the median of the numbers on standard input
    sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
base=
for kind in $kinds; do
    rows=$(grep "^$kind final_ms=" "$results" |
        sed 's/.*final_ms=\([-0-9]*\) painted_ms=\([-0-9]*\) peak_kb=\([0-9]*\).*/\1 \2 \3/')
    final=$(echo "$rows" | awk '{print $1}' | median)
    peak=$(echo "$rows" | awk '{print $3}' | median)
    [ -n "$base" ] || base=$final
    printf '  %-7s final %5d ms  (%.2f x 24-bit)  peak %7.1f MB\n' "$kind" "$final" \
        "$(echo "$final $base" | awk '{print $1 / $2}')" "$(echo "$peak" | awk '{print $1 / 1024}')"
done
rm -f "$results"

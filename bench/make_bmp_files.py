#!/usr/bin/env python3
"""Writes COUNT 24-bit bottom-up BMP files of WIDTH x HEIGHT into FOLDER,
named 0000.bmp, 0001.bmp, ... Rows are padded to 4 bytes. Each file holds a
different picture (a noise block shifted per file), so no two are alike.

usage: make_bmp_files.py FOLDER [COUNT [WIDTH HEIGHT]]   (defaults 1000 640 480)
"""
import os
import random
import struct
import sys


def bmp_header(width, height):
    stride = (width * 3 + 3) & ~3
    image_size = stride * height
    file_header = struct.pack("<2sIHHI", b"BM", 54 + image_size, 0, 0, 54)
    info_header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, image_size,
                              2835, 2835, 0, 0)
    return file_header + info_header, stride


def main():
    if len(sys.argv) not in (2, 3, 5):
        sys.exit(__doc__)
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    width, height = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) == 5 else (640, 480)
    os.makedirs(folder, exist_ok=True)
    header, stride = bmp_header(width, height)
    rows_bytes = stride * height
    rng = random.Random(20261215)
    noise = rng.randbytes(rows_bytes + count * 7)
    digits = max(4, len(str(count - 1)))
    for i in range(count):
        with open(os.path.join(folder, f"{i:0{digits}d}.bmp"), "wb") as out:
            out.write(header)
            out.write(noise[i * 7:i * 7 + rows_bytes])


if __name__ == "__main__":
    main()

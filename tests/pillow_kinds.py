"""Compares dibconv's output with Pillow's own decode of each input.

  pillow_kinds.py DIR   for every DIR/in/<kind>_<n>.bmp, Pillow's decode of it
                        (or of its twin DIR/ref/<kind>_<n>.bmp, where that
                        exists, for headers Pillow does not read) and of
                        DIR/out/<kind>_<n>.bmp must give the same RGB pixels;
                        prints how many files of each kind agreed
"""
import collections
import os
import sys

from PIL import Image


def rgb(path):
    with Image.open(path) as im:
        im.load()
        return im.size, im.convert("RGB").tobytes()


def main(folder):
    tried = collections.Counter()
    differ = collections.Counter()
    for name in sorted(os.listdir(os.path.join(folder, "in"))):
        kind = name.split("_")[0]
        tried[kind] += 1
        try:
            ref = os.path.join(folder, "ref", name)
            want = rgb(ref if os.path.exists(ref) else os.path.join(folder, "in", name))
            got = rgb(os.path.join(folder, "out", name))
        except Exception as e:  # noqa: BLE001 - any failure to read is a difference
            print(f"{name}: {e}")
            differ[kind] += 1
            continue
        if want != got:
            print(f"{name}: pixels differ")
            differ[kind] += 1
    for kind in sorted(tried):
        print(f"{kind}: {tried[kind]} files, {differ[kind]} differ from Pillow")
    return 1 if sum(differ.values()) or not tried else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

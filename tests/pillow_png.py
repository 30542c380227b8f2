"""Checks dibconv's PNG output against Pillow's own decode of each input.

  pillow_png.py DIR   for every DIR/in/<kind>_<n>.bmp (decoded from its twin
                      DIR/ref/<kind>_<n>.bmp where that exists):
                      - DIR/png/<kind>_<n>.png and DIR/fast/<kind>_<n>.png are
                        PNG files with the same pixels, alpha included;
                      - a colour-table input gives an indexed PNG with the same
                        indices and, for each index used, the same colour (or a
                        grey PNG for a grey ramp);
                      - an input whose alpha is not all opaque gives RGBA;
                      - DIR/gray/<kind>_<n>.png is 8-bit grey, each pixel the
                        floor of the mean of red, green and blue.
                      Prints the files of each kind that differ.
"""
import collections
import os
import sys

from PIL import Image


def load(path):
    im = Image.open(path)
    im.load()
    return im


def check(folder, name):
    ref = os.path.join(folder, "ref", name)
    bmp = load(ref if os.path.exists(ref) else os.path.join(folder, "in", name))
    png_name = name[: -len(".bmp")] + ".png"
    want = bmp.convert("RGBA").tobytes()
    for level in ("png", "fast"):
        png = load(os.path.join(folder, level, png_name))
        if png.format != "PNG":
            return f"{level}: not a PNG file"
        if png.size != bmp.size:
            return f"{level}: size {png.size}, not {bmp.size}"
        if png.convert("RGBA").tobytes() != want:
            return f"{level}: pixels differ"
        if bmp.mode == "P":
            if png.mode == "P":
                if png.tobytes() != bmp.tobytes():
                    return f"{level}: indices differ"
                have, table = png.getpalette(), bmp.getpalette()
                for i in set(bmp.tobytes()):
                    if have[3 * i : 3 * i + 3] != table[3 * i : 3 * i + 3]:
                        return f"{level}: palette entry {i} differs"
            elif png.mode not in ("L", "1"):
                return f"{level}: a colour-table file became {png.mode}"
        alpha = bmp.mode == "RGBA" and bmp.getchannel("A").getextrema()[0] < 255
        if alpha != (png.mode == "RGBA"):
            return f"{level}: mode {png.mode} for alpha {alpha}"
    gray = load(os.path.join(folder, "gray", png_name))
    if gray.mode != "L":
        return f"gray: mode {gray.mode}"
    rgb = bmp.convert("RGB").tobytes()
    means = bytes((rgb[i] + rgb[i + 1] + rgb[i + 2]) // 3 for i in range(0, len(rgb), 3))
    if gray.tobytes() != means:
        return "gray: not the floor means"
    return None


def main(folder):
    tried = collections.Counter()
    differ = collections.Counter()
    for name in sorted(os.listdir(os.path.join(folder, "in"))):
        kind = name.split("_")[0]
        tried[kind] += 1
        try:
            fault = check(folder, name)
        except Exception as e:  # noqa: BLE001 - any failure to read is a difference
            fault = str(e)
        if fault:
            print(f"{name}: {fault}")
            differ[kind] += 1
    for kind in sorted(tried):
        print(f"{kind}: {tried[kind]} files, {differ[kind]} differ")
    return 1 if sum(differ.values()) or not tried else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

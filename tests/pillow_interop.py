"""Checks dibview's BMP files against Pillow, an independent implementation.

  pillow_interop.py check DIR   every DIR/<bits>_<width>x<height>.bmp decodes to
                                the test picture
  pillow_interop.py write DIR   writes the test picture as L, P and RGB files
                                DIR/<mode>_<width>x<height>.bmp
  pillow_interop.py colors DIR  for every DIR/<name>.bmp with a converted
                                DIR/<name>.plain.bmp and DIR/<name>.gray.bmp:
                                the plain file shows the same colours, the grey
                                file the floor mean (r + g + b) // 3 of each;
                                an index past the file's table is black

The test picture is the one tests/support/TestSupport.cpp builds: byte
`channel` (blue, green, red) of pixel x of row y from the top is
(x * 37 + y * 101 + channel * 59 + 11) mod 256.
"""
import os
import sys

from PIL import Image


def byte(x, y, channel):
    return (x * 37 + y * 101 + channel * 59 + 11) % 256


def check(folder):
    failures = 0
    names = sorted(n for n in os.listdir(folder) if n.endswith(".bmp"))
    for name in names:
        bits, size = name[:-4].split("_")
        width, height = (int(v) for v in size.split("x"))
        with Image.open(os.path.join(folder, name)) as im:
            im.load()
            if im.size != (width, height):
                print(f"{name}: size {im.size}")
                failures += 1
                continue
            if bits == "8":
                if im.mode not in ("L", "P"):
                    print(f"{name}: mode {im.mode}")
                    failures += 1
                    continue
                # Index i of the grey palette is grey i, so the indices are the bytes.
                want = bytes(byte(x, y, 0) for y in range(height) for x in range(width))
                got = im.tobytes() if im.mode == "L" else im.convert("L").tobytes()
            else:
                want = bytes(v for y in range(height) for x in range(width)
                             for v in (byte(x, y, 2), byte(x, y, 1), byte(x, y, 0)))
                got = im.convert("RGB").tobytes()
            if got != want:
                print(f"{name}: pixels differ")
                failures += 1
    print(f"checked {len(names)} files, {failures} failed")
    return 1 if failures or not names else 0


def write(folder, widths, height):
    for width in widths:
        grey = bytes(byte(x, y, 0) for y in range(height) for x in range(width))
        Image.frombytes("L", (width, height), grey).save(os.path.join(folder, f"L_{width}x{height}.bmp"))
        pal = Image.frombytes("P", (width, height), grey)
        # A coloured palette: the reader must keep the indices, not the colours.
        pal.putpalette([v for i in range(256) for v in (i, 255 - i, (i * 7) % 256)])
        pal.save(os.path.join(folder, f"P_{width}x{height}.bmp"))
        rgb = bytes(v for y in range(height) for x in range(width)
                    for v in (byte(x, y, 2), byte(x, y, 1), byte(x, y, 0)))
        Image.frombytes("RGB", (width, height), rgb).save(os.path.join(folder, f"RGB_{width}x{height}.bmp"))
    return 0


def colors(folder):
    failures = 0
    names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".bmp") and n.count(".") == 1)
    for name in names:
        def rgb(suffix):
            with Image.open(os.path.join(folder, name + suffix + ".bmp")) as im:
                return im.size, im.convert("RGB").tobytes()
        size, source = rgb("")
        # An index past the end of the file's table is black for the
        # converter (Pillow shows its own grey there).
        with Image.open(os.path.join(folder, name + ".bmp")) as im:
            entries = len(im.getpalette()) // 3
            indices = im.tobytes()
        source = bytes(v for p, i in enumerate(indices)
                       for v in (source[3 * p:3 * p + 3] if i < entries else b"\0\0\0"))
        plain_size, plain = rgb(".plain")
        gray_size, gray = rgb(".gray")
        means = bytes(v for i in range(0, len(source), 3)
                      for v in ((source[i] + source[i + 1] + source[i + 2]) // 3,) * 3)
        if plain_size != size or plain != source:
            print(f"{name}: plain colours differ")
            failures += 1
        if gray_size != size or gray != means:
            print(f"{name}: grey means differ")
            failures += 1
    print(f"checked {len(names)} files, {failures} failed")
    return 1 if failures or not names else 0


if __name__ == "__main__":
    command, folder = sys.argv[1], sys.argv[2]
    if command == "check":
        sys.exit(check(folder))
    if command == "colors":
        sys.exit(colors(folder))
    sys.exit(write(folder, [int(w) for w in sys.argv[3].split(",")], int(sys.argv[4])))

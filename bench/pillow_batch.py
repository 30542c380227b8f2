#!/usr/bin/python3
"""The same batch as `dibconv -o FOLDER INPUT...` in one Python process with
Pillow: open and save each file into FOLDER under its base name.

usage: pillow_batch.py FOLDER INPUT..."""
import os
import sys

from PIL import Image

folder = sys.argv[1]
for name in sys.argv[2:]:
    with Image.open(name) as image:
        image.save(os.path.join(folder, os.path.basename(name)))

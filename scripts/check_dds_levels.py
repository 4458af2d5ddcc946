#!/usr/bin/env python3
"""Decodes image files (DDS levels, TGA files) with Pillow and writes each one's pixels as raw
RGBA bytes, so a test can compare them with the pixels they were made from.

Usage: check_dds_levels.py IN OUT.rgba [IN OUT.rgba ...]
Prints one line "WIDTH HEIGHT" per file, so the caller can see what Pillow made of it.
"""
import sys

from PIL import Image


def main(args):
    if len(args) == 0 or len(args) % 2 != 0:
        print(__doc__, file=sys.stderr)
        return 2
    for source, target in zip(args[0::2], args[1::2]):
        with Image.open(source) as image:
            rgba = image.convert("RGBA")
            with open(target, "wb") as out:
                out.write(rgba.tobytes())
            print(rgba.width, rgba.height)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

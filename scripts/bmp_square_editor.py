#!/usr/bin/python3
"""A bitmap "editor" for the tests: draws a filled red square into the .bmp given and saves it in
place, as a user's paint program would. bmp_square_editor.py <file.bmp> [left top side]."""
import sys

from PIL import Image, ImageDraw


def main() -> int:
    path = sys.argv[1]
    left, top, side = (int(v) for v in sys.argv[2:5]) if len(sys.argv) >= 5 else (10, 10, 40)
    with Image.open(path) as image:
        picture = image.convert("RGB")
    ImageDraw.Draw(picture).rectangle([left, top, left + side - 1, top + side - 1], fill=(255, 0, 0))
    picture.save(path, format="BMP")
    return 0


if __name__ == "__main__":
    sys.exit(main())

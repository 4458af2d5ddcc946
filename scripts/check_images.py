#!/usr/bin/env python3
"""Reads an image file with Pillow and compares its pixels with raw bytes we expect.

  check_images.py FILE RAW WIDTH HEIGHT MODE [--file-mode M] [--max-error N] [--mean-error X]

RAW holds WIDTH x HEIGHT pixels in Pillow's MODE ("RGBA", "RGB", "L", "P"), rows top first.
For MODE "P" the expected palette follows the indexes as 768 bytes of red, green, blue.
--file-mode checks the mode Pillow opens the file in (e.g. "P" for an 8-bit BMP).
--max-error / --mean-error allow lossy pictures: the largest and the mean absolute difference per
channel. Prints what differs and exits 1 when the file does not match, 0 when it does.
"""
import sys

from PIL import Image


def main(argv):
    args = list(argv[1:])
    options = {"--file-mode": None, "--max-error": "0", "--mean-error": None}
    for name in list(options):
        if name in args:
            i = args.index(name)
            options[name] = args[i + 1]
            del args[i:i + 2]
    path, raw_path, width, height, mode = args
    width, height = int(width), int(height)
    with open(raw_path, "rb") as f:
        raw = f.read()

    im = Image.open(path)
    im.load()
    if options["--file-mode"] and im.mode != options["--file-mode"]:
        print(f"mode {im.mode}, expected {options['--file-mode']}")
        return 1
    if im.size != (width, height):
        print(f"size {im.size}, expected {(width, height)}")
        return 1

    if mode == "P":
        count = width * height
        expected, palette = raw[:count], raw[count:count + 768]
        got_palette = bytes(im.getpalette()[:768])
        got_palette += bytes(768 - len(got_palette))
        if got_palette != palette:
            print("palette differs")
            return 1
        got = im.tobytes()
    else:
        expected = raw
        got = im.convert(mode).tobytes()
    if len(got) != len(expected):
        print(f"{len(got)} pixel bytes, expected {len(expected)}")
        return 1

    diffs = [abs(a - b) for a, b in zip(got, expected)]
    worst = max(diffs) if diffs else 0
    mean = sum(diffs) / len(diffs) if diffs else 0.0
    if worst > int(options["--max-error"]) or (options["--mean-error"] and mean > float(options["--mean-error"])):
        first = next(i for i, d in enumerate(diffs) if d)
        print(f"pixels differ: largest {worst}, mean {mean:.3f}, first at byte {first}: "
              f"{got[first]} instead of {expected[first]}")
        return 1
    print(f"ok: largest {worst}, mean {mean:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

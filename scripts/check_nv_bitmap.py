#!/usr/bin/env python3
"""Outside checks of the crash reporter's bitmap files, with Pillow, numpy and zlib.

  check_nv_bitmap.py png FILE PALETTE INDICES [FILE PALETTE INDICES ...]
      Pillow must read FILE as mode "P" with exactly the palette in PALETTE (r, g, b bytes) and
      the pixel indices in INDICES (one byte each, rows top first); the IDAT stream must inflate
      with Python's zlib and its Adler-32 must match the inflated row data.
  check_nv_bitmap.py bmp FILE PIXELS [FILE PIXELS ...]
      Pillow must read FILE with the r, g, b pixels in PIXELS (rows top first).

Prints one "ok NAME" or "FAIL NAME: reason" line per file; exits 1 when any failed.
"""
import struct
import sys
import zlib

import numpy as np
from PIL import Image


def chunks(data):
    pos = 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def check_png(name, palette_file, indices_file):
    data = open(name, "rb").read()
    idat = b"".join(body for kind, body in chunks(data) if kind == b"IDAT")
    raw = zlib.decompress(idat)
    if struct.unpack(">I", idat[-4:])[0] != zlib.adler32(raw):
        return "Adler-32 differs"
    with Image.open(name) as im:
        im.load()
        if im.mode != "P":
            return "mode %s" % im.mode
        want_palette = open(palette_file, "rb").read()
        got_palette = bytes(im.getpalette()[:len(want_palette)])
        if got_palette != want_palette:
            return "palette differs"
        got = np.asarray(im, dtype=np.uint8)
        want = np.frombuffer(open(indices_file, "rb").read(), dtype=np.uint8).reshape(im.height, im.width)
        if not np.array_equal(got, want):
            bad = np.argwhere(got != want)[0]
            return "index at row %d column %d is %d, not %d" % (bad[0], bad[1], got[tuple(bad)], want[tuple(bad)])
    return None


def check_bmp(name, pixels_file):
    with Image.open(name) as im:
        im.load()
        got = np.asarray(im.convert("RGB"), dtype=np.uint8)
    want = np.frombuffer(open(pixels_file, "rb").read(), dtype=np.uint8).reshape(got.shape)
    if not np.array_equal(got, want):
        return "pixels differ"
    return None


def main(argv):
    kind, args = argv[1], argv[2:]
    step = {"png": 3, "bmp": 2}[kind]
    failed = False
    for i in range(0, len(args), step):
        group = args[i:i + step]
        try:
            error = check_png(*group) if kind == "png" else check_bmp(*group)
        except Exception as e:  # a file Pillow or zlib cannot read is a failure like any other
            error = "%s: %s" % (type(e).__name__, e)
        if error:
            failed = True
            print("FAIL %s: %s" % (group[0], error))
        else:
            print("ok %s" % group[0])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

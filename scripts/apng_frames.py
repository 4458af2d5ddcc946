#!/usr/bin/env python3
"""Animated PNG, MNG and JNG fixtures, and the frames Pillow shows for an animated PNG.

  apng_frames.py make OUT_DIR    writes the fixtures below into OUT_DIR
  apng_frames.py dump FILE       writes FILE.frames: Pillow's pictures of FILE, composed as a viewer
                                 shows them, after a line "WIDTH HEIGHT COUNT\\n", as 8-bit RGBA

Fixtures (each animated PNG comes with its .frames dump):
  rgba_ops.png      RGBA, five frames over every dispose and blend operation, cropped by Pillow to
                    the changed area (so frames have offsets), alpha 0 or 255
  rgba_default.png  RGBA with a default image that is not part of the animation
  rgb_previous.png  RGB, frames that dispose to "previous", two of them in a row
  palette.png       palette with a transparent entry, dispose "background" and "previous"
  gray.png          grey, blend "over"
  palette_background.png  palette frames at offsets that dispose to the background (written here:
                    Pillow cannot write that)
  global.mng        an MNG: a global palette, two 4-bit palette frames with empty PLTE chunks
                    (global.mng.rgba: their pixels, 8-bit RGBA, one frame after the other)
  frames.jng        a JNG: one JPEG-coded frame (header and data only)
  mixed.mng         an MNG with a JNG frame between two PNG frames (mixed.mng.rgba as above)
"""
import os
import struct
import sys
import zlib

import numpy as np
from PIL import Image

W, H = 24, 20


def dump(path):
    im = Image.open(path)
    frames = []
    for i in range(getattr(im, "n_frames", 1)):
        im.seek(i)
        frames.append(im.convert("RGBA").tobytes())
    with open(path + ".frames", "wb") as f:
        f.write(f"{im.size[0]} {im.size[1]} {len(frames)}\n".encode())
        for fr in frames:
            f.write(fr)


def shapes(n, alpha=True):
    """n RGBA pictures of boxes moving over a field, alpha 0 or 255."""
    out = []
    for k in range(n):
        a = np.zeros((H, W, 4), np.uint8)
        a[:, :, 0] = 40
        a[:, :, 1] = np.arange(W)[None, :] * 9 % 256
        a[:, :, 2] = np.arange(H)[:, None] * 11 % 256
        a[:, :, 3] = 255
        if alpha:
            a[2 + k:7 + k, 3:9, 3] = 0  # a transparent hole that moves
        a[5 + k * 2:11 + k * 2, 6 + k * 3:13 + k * 3, :3] = (250 - 40 * k, 20 * k, 200)
        out.append(a)
    return out


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def ihdr(w, h, depth, color):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, color, 0, 0, 0))


def idat_4bit(indexes):
    rows = b"".join(b"\0" + bytes((int(r[i]) << 4) | int(r[i + 1]) for i in range(0, len(r), 2)) for r in indexes)
    return chunk(b"IDAT", zlib.compress(rows))


def mng(out):
    palette = [(i * 16, 255 - i * 16, (i * 40) % 256) for i in range(16)]
    alphas = [255] * 16
    alphas[3] = 0
    mhdr = chunk(b"MHDR", struct.pack(">7I", 8, 6, 1, 0, 0, 0, 1))
    glob = chunk(b"PLTE", bytes(v for c in palette for v in c)) + chunk(b"tRNS", bytes(alphas))
    pictures = []
    body = b""
    for k in range(2):
        idx = (np.arange(6)[:, None] + np.arange(8)[None, :] * (k + 1)) % 16
        body += ihdr(8, 6, 4, 3) + chunk(b"PLTE", b"") + chunk(b"tRNS", b"") + idat_4bit(idx) + chunk(b"IEND", b"")
        pictures.append(bytes(v for i in idx.flatten() for v in (*palette[i], alphas[i])))
    sig = b"\x8aMNG\r\n\x1a\n"
    with open(os.path.join(out, "global.mng"), "wb") as f:
        f.write(sig + mhdr + glob + body + chunk(b"MEND", b""))
    with open(os.path.join(out, "global.mng.rgba"), "wb") as f:
        f.write(b"".join(pictures))

    jhdr = chunk(b"JHDR", struct.pack(">IIBBBBBBBB", 8, 6, 10, 8, 8, 0, 0, 0, 0, 0))
    jdat = chunk(b"JDAT", b"\xff\xd8\xff\xd9")
    with open(os.path.join(out, "frames.jng"), "wb") as f:
        f.write(b"\x8bJNG\r\n\x1a\n" + jhdr + jdat + chunk(b"IEND", b""))
    frames = body.split(chunk(b"IEND", b""))
    with open(os.path.join(out, "mixed.mng"), "wb") as f:
        f.write(sig + mhdr + glob + frames[0] + chunk(b"IEND", b"") + jhdr + jdat + chunk(b"IEND", b"") +
                frames[1] + chunk(b"IEND", b"") + chunk(b"MEND", b""))
    with open(os.path.join(out, "mixed.mng.rgba"), "wb") as f:
        f.write(b"".join(pictures))


def palette_background(out):
    """A palette animation Pillow cannot write: frames at offsets that dispose to the background."""
    palette = bytes(v for i in range(8) for v in (i * 30, 200 - i * 20, 90))
    frames = [(0, 0, 10, 8, 1), (2, 1, 5, 4, 1), (4, 3, 6, 5, 0), (1, 2, 3, 3, 1)]
    body = ihdr(10, 8, 8, 3) + chunk(b"PLTE", palette) + chunk(b"tRNS", b"\xff\x00\xff") + \
        chunk(b"acTL", struct.pack(">II", len(frames), 0))
    seq = 0
    for k, (x, y, w, h, dispose) in enumerate(frames):
        body += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, x, y, 1, 10, dispose, 0))
        seq += 1
        idx = (np.arange(h)[:, None] + np.arange(w)[None, :] + k) % 8
        rows = zlib.compress(b"".join(b"\0" + bytes(int(v) for v in r) for r in idx))
        if k == 0:
            body += chunk(b"IDAT", rows)
        else:
            body += chunk(b"fdAT", struct.pack(">I", seq) + rows)
            seq += 1
    with open(os.path.join(out, "palette_background.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + body + chunk(b"IEND", b""))


def make(out):
    os.makedirs(out, exist_ok=True)
    pics = [Image.fromarray(a, "RGBA") for a in shapes(5)]
    pics[0].save(os.path.join(out, "rgba_ops.png"), save_all=True, append_images=pics[1:], duration=100,
                 disposal=[0, 1, 2, 0, 1], blend=[1, 1, 1, 0, 1])
    default = Image.fromarray(np.full((H, W, 4), (9, 99, 199, 255), np.uint8), "RGBA")
    default.save(os.path.join(out, "rgba_default.png"), save_all=True, append_images=pics[:3], default_image=True,
                 duration=100, disposal=[1, 0, 2], blend=[0, 1, 1])
    rgb = [Image.fromarray(a[:, :, :3], "RGB") for a in shapes(5, alpha=False)]
    rgb[0].save(os.path.join(out, "rgb_previous.png"), save_all=True, append_images=rgb[1:], duration=50,
                disposal=[0, 2, 2, 1, 2], blend=0)
    pal = []
    for a in shapes(4):
        p = Image.fromarray(a, "RGBA").convert("RGB").quantize(16)
        pal.append(p)
    # Every frame shares the first one's palette, with entry 0 transparent.
    base = pal[0]
    pal = [base] + [p.convert("RGB").quantize(palette=base) for p in pal[1:]]
    pal[0].save(os.path.join(out, "palette.png"), save_all=True, append_images=pal[1:], duration=50,
                disposal=[0, 2, 2, 0], blend=0, transparency=0, bits=8)
    gray = [Image.fromarray(a, "RGBA").convert("L") for a in shapes(4)]
    gray[0].save(os.path.join(out, "gray.png"), save_all=True, append_images=gray[1:], duration=50,
                 disposal=[0, 2, 0, 2], blend=1)
    palette_background(out)
    for name in ("rgba_ops", "rgba_default", "rgb_previous", "palette", "gray", "palette_background"):
        dump(os.path.join(out, name + ".png"))
    mng(out)


def main(argv):
    if len(argv) == 3 and argv[1] == "make":
        make(argv[2])
    elif len(argv) == 3 and argv[1] == "dump":
        dump(argv[2])
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

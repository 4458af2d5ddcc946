#!/usr/bin/env python3
"""Writes PNG and DDS files made by Pillow and ImageMagick into a folder, each with the pixels
ImageMagick decodes from it (<file>.rgba16: 16-bit big-endian red, green, blue, alpha per pixel).

Usage: make_png_dds_fixtures.py OUT_DIR
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

W, H = 13, 11  # odd sizes: partial filter units, partial Adam7 passes, padded bit rows


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def dump(path, frame=0):
    run("convert", f"{path}[{frame}]", "-depth", "16", "-endian", "MSB", f"rgba:{path}.rgba16")


def raw_png(out, name, data, depth, fmt, extra=()):
    """Hands raw samples to ImageMagick to get exact 16-bit and low-depth files."""
    raw = os.path.join(out, name + ".raw")
    data.astype(">u2" if depth == 16 else "u1").tofile(raw)
    run("convert", "-size", f"{data.shape[1]}x{data.shape[0]}", "-depth", str(16 if depth == 16 else 8),
        f"{fmt}:{raw}", *extra, os.path.join(out, name + ".png"))
    os.remove(raw)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.RandomState(7)
    yy, xx = np.mgrid[0:H, 0:W]
    smooth = (xx * 255 // (W - 1) + yy * 7) % 256
    rgba = np.stack([smooth, 255 - smooth, (xx * yy * 5) % 256, rng.randint(0, 256, (H, W))], axis=-1).astype(np.uint8)
    rgba[0, 0, 3] = 0
    rgba[1, 1, 3] = 255

    pngs = {}
    # Pillow writes the 8-bit and palette kinds.
    Image.fromarray((smooth > 120).astype(np.uint8) * 255, "L").convert("1").save(os.path.join(out, "gray1.png"))
    Image.fromarray(smooth.astype(np.uint8), "L").save(os.path.join(out, "gray8.png"))
    Image.fromarray((smooth.astype(np.uint16) * 257 + 3).astype(np.uint16), "I;16").save(os.path.join(out, "gray16.png"))
    Image.fromarray(rgba[:, :, [0, 3]], "LA").save(os.path.join(out, "graya8.png"))
    Image.fromarray(rgba[:, :, :3], "RGB").save(os.path.join(out, "rgb8.png"))
    Image.fromarray(rgba, "RGBA").save(os.path.join(out, "rgba8.png"))
    for bits, colors in ((1, 2), (2, 4), (4, 16), (8, 200)):
        p = Image.fromarray((smooth % colors).astype(np.uint8), "P")
        pal = []
        for i in range(colors):
            pal += [(i * 37) % 256, (i * 91) % 256, (255 - i * 13) % 256]
        p.putpalette(pal)
        p.save(os.path.join(out, f"pal{bits}.png"))
    p = Image.fromarray((smooth % 6).astype(np.uint8), "P")
    p.putpalette([10, 20, 30, 200, 100, 0, 0, 255, 0, 1, 2, 3, 250, 250, 250, 90, 80, 70])
    p.save(os.path.join(out, "pal8_trns.png"), transparency=bytes([0, 128, 255, 7]), bits=8)
    key = tuple(int(v) for v in rgba[2, 3, :3])
    Image.fromarray(rgba[:, :, :3], "RGB").save(os.path.join(out, "rgb8_key.png"), transparency=key)
    Image.fromarray(smooth.astype(np.uint8), "L").save(os.path.join(out, "gray8_key.png"),
                                                       transparency=int(smooth[4, 5]))

    # ImageMagick writes the depths Pillow cannot, and the interlaced files.
    noise16 = rng.randint(0, 65536, (H, W, 4)).astype(np.uint16)
    raw_png(out, "gray2", (smooth % 4) * 85, 8, "gray",
            ("-define", "png:color-type=0", "-define", "png:bit-depth=2"))
    raw_png(out, "gray4", (smooth % 16) * 17, 8, "gray",
            ("-define", "png:color-type=0", "-define", "png:bit-depth=4"))
    raw_png(out, "graya16", noise16[:, :, [0, 0, 0, 3]], 16, "rgba", ("-define", "png:color-type=4"))
    raw_png(out, "rgb16", noise16[:, :, :3], 16, "rgb", ("-define", "png:color-type=2"))
    raw_png(out, "rgba16", noise16, 16, "rgba", ("-define", "png:color-type=6"))
    gray2 = ("-define", "png:color-type=0", "-define", "png:bit-depth=2")
    palette = ("-define", "png:color-type=3")
    for src, name, extra in (("rgba8", "rgba8_adam7", ("-define", "png:color-type=6")), ("gray2", "gray2_adam7", gray2),
                             ("rgb16", "rgb16_adam7", ()), ("pal4", "pal8_adam7", palette)):
        run("convert", os.path.join(out, src + ".png"), "-interlace", "PNG", *extra, os.path.join(out, name + ".png"))
    for f in sorted(os.listdir(out)):
        if f.endswith(".png"):
            dump(os.path.join(out, f))

    # DDS files: block formats with mip chains, and an uncompressed one.
    big = np.concatenate([np.concatenate([rgba[:8, :8]] * 2, axis=1)] * 2, axis=0)
    src = os.path.join(out, "dds_source.png")
    Image.fromarray(big, "RGBA").save(src)
    # (ImageMagick stores a requested DXT3 as DXT5, so DXT3 files come from our own writer in the tests.)
    for comp in ("dxt1", "dxt5", "none"):
        name = os.path.join(out, f"{comp}_mips.dds")
        run("convert", src, "-define", f"dds:compression={comp}", "-define", "dds:mipmaps=3", name)
        dump(name)
    os.remove(src)


if __name__ == "__main__":
    main()

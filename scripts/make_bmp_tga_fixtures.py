#!/usr/bin/env python3
"""Writes BMP and TGA files of every variant the imaging library reads, made by Pillow, by
ImageMagick and by hand (for variants neither writes), into OUTDIR.

For each file it also writes NAME.rgba, the pixels as Pillow (or ImageMagick, where Pillow does
not know the layout) decodes them, 4 bytes red, green, blue, alpha per pixel, rows top first, and
adds a line "NAME WIDTH HEIGHT FORMAT BITS" to OUTDIR/manifest.txt, FORMAT being the pixel format
code the reader should give the image and BITS the precision of palette colours (5 for 16-bit
colour maps, which programs widen to 8 bits in different ways).

Usage: make_bmp_tga_fixtures.py OUTDIR
"""
import io
import os
import struct
import subprocess
import sys

from PIL import Image

W, H = 7, 5  # odd width: every row of every depth needs padding

INDEX8, GRAY8, R5G6B5, A1R5G5B5, A4R4G4B4, X1R5G5B5 = 10, 40, 82, 83, 84, 85
X4R4G4B4, R8G8B8, A8R8G8B8, X8R8G8B8 = 86, 87, 88, 89


def source_rgb():
    im = Image.new("RGB", (W, H))
    im.putdata([(i * 37 % 256, i * 91 % 256, (i * 53 + 20) % 256) for i in range(W * H)])
    return im


def source_rgba():
    im = source_rgb().convert("RGBA")
    im.putalpha(Image.frombytes("L", (W, H), bytes((i * 29 + 1) % 256 for i in range(W * H))))
    return im


def palette_image(colors):
    return source_rgb().quantize(colors)


class Out:
    def __init__(self, root):
        self.root = root
        self.lines = []

    def add(self, name, data, fmt, decoder="pil", bits=8):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if decoder == "pil":
            with Image.open(path) as im:
                size, rgba = im.size, im.convert("RGBA").tobytes()
        else:
            size = (W, H)
            rgba = subprocess.run(["convert", path, "-depth", "8", "RGBA:-"], check=True,
                                  capture_output=True).stdout
        with open(path + ".rgba", "wb") as f:
            f.write(rgba)
        self.lines.append(f"{name} {size[0]} {size[1]} {fmt} {bits}\n")

    def finish(self):
        with open(os.path.join(self.root, "manifest.txt"), "w") as f:
            f.writelines(self.lines)


def pil_bytes(im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    return b.getvalue()


def magick_bytes(im, *args):
    b = io.BytesIO()
    im.save(b, "PNG")
    return subprocess.run(["convert", "png:-", *args], input=b.getvalue(), check=True,
                          capture_output=True).stdout


# ---------------------------------------------------------------------------------------------
# Hand-made bitmaps

def bmp(bits, rows_bytes, palette=b"", compression=0, height=H, masks=b""):
    header = struct.pack("<IiiHHIIiiII", 40, W, height, 1, bits, compression, len(rows_bytes),
                         2835, 2835, len(palette) // 4, 0) + masks
    offset = 14 + len(header) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(rows_bytes), 0, 0, offset) + header + palette + rows_bytes


def pad(row):
    return row + b"\0" * (-len(row) % 4)


def pixel555(i, alpha):
    r, g, b = i * 3 % 32, i * 7 % 32, i * 11 % 32
    return (0x8000 if alpha and i % 3 == 0 else 0) | r << 10 | g << 5 | b


def bmp16_555():
    rows = [pad(b"".join(struct.pack("<H", pixel555(y * W + x, False)) for x in range(W)))
            for y in range(H)]
    return bmp(16, b"".join(reversed(rows)))


def bmp24_top_down():
    im = source_rgb()
    rows = [pad(b"".join(bytes(reversed(im.getpixel((x, y)))) for x in range(W))) for y in range(H)]
    return bmp(24, b"".join(rows), height=-H)


def gray_palette(n):
    return b"".join(bytes((v, v, v, 0)) for v in (i * 255 // (n - 1) for i in range(n)))


def bmp_rle8():
    # Encoded runs, an odd absolute run with its pad byte, an even one, a delta and an early end.
    rows = [
        bytes((3, 1, 0, 3, 2, 3, 4, 0, 1, 5)),
        bytes((0, 4, 6, 7, 8, 9, 2, 10, 1, 11)),
        bytes((7, 12)),
        bytes((0, 2, 2, 1)),  # delta: 2 right and one row up, into the next row
        bytes((5, 13)),
    ]
    data = b""
    for r in rows:
        data += r
        if r[:2] != b"\0\x02":
            data += b"\0\0"
    data = data[:-2] + b"\0\1"
    return bmp(8, data, gray_palette(16), compression=1)


def bmp_rle4():
    rows = [
        bytes((7, 0x12)),                     # 1 2 1 2 1 2 1
        bytes((0, 5, 0x34, 0x56, 0x70, 0)),  # absolute 3 4 5 6 7, padded to a word
        bytes((2, 0xAB, 0, 3, 0xCD, 0xE0)),  # run A B, absolute C D E
        bytes((4, 0xFF, 3, 0x89)),
        bytes((0, 7, 0x11, 0x22, 0x33, 0x40)),
    ]
    data = b"".join(r + b"\0\0" for r in rows)[:-2] + b"\0\1"
    return bmp(4, data, gray_palette(16), compression=2)


def os2_indexed():
    pal = palette_image(12)
    entries = pal.getpalette()[:16 * 3]
    entries += [0] * (16 * 3 - len(entries))
    palette = b"".join(bytes((entries[i * 3 + 2], entries[i * 3 + 1], entries[i * 3])) for i in range(16))
    px = list(pal.getdata())
    rows = [pad(bytes((px[y * W + x] << 4 | (px[y * W + x + 1] if x + 1 < W else 0)) for x in range(0, W, 2)))
            for y in range(H)]
    header = struct.pack("<IHHHH", 12, W, H, 1, 4)
    data = b"".join(reversed(rows))
    offset = 14 + len(header) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + palette + data


# ---------------------------------------------------------------------------------------------
# Hand-made targas

def tga(image_type, depth, data, descriptor=0, cmap=b"", cmap_entries=0, cmap_bits=0, trailer=b""):
    header = struct.pack("<BBBHHBHHHHBB", 0, 1 if cmap else 0, image_type, 0, cmap_entries, cmap_bits,
                         0, 0, W, H, depth, descriptor)
    return header + cmap + data + trailer


def tga16(alpha):
    # Top-left origin, rows as they are.
    return tga(2, 16, b"".join(struct.pack("<H", pixel555(i, alpha)) for i in range(W * H)),
               descriptor=0x20 | (1 if alpha else 0))


def tga_map16_with_trailer():
    # Colour map of 16-bit entries, bottom-left origin, an extension area and a footer behind the pixels.
    cmap = b"".join(struct.pack("<H", 0x8000 | (i << 10) | ((31 - i) << 5) | (i * 2 % 32)) for i in range(16))
    pixels = bytes((i * 5) % 16 for i in range(W * H))
    ext = struct.pack("<H", 495) + b"\0" * 493
    footer = struct.pack("<II", 18 + len(cmap) + len(pixels), 0) + b"TRUEVISION-XFILE.\0"
    return tga(1, 8, pixels, cmap=cmap, cmap_entries=16, cmap_bits=16, trailer=ext + footer)


def main():
    out = Out(sys.argv[1])
    rgb, rgba = source_rgb(), source_rgba()

    out.add("bmp/1bit_pil.bmp", pil_bytes(rgb.convert("1"), "BMP"), INDEX8)
    out.add("bmp/1bit_im.bmp", magick_bytes(palette_image(2), "BMP3:-"), INDEX8)
    out.add("bmp/4bit_im.bmp", magick_bytes(palette_image(12), "BMP3:-"), INDEX8)
    out.add("bmp/4bit_os2.bmp", os2_indexed(), INDEX8)
    out.add("bmp/8bit_pil.bmp", pil_bytes(palette_image(40), "BMP"), INDEX8)
    out.add("bmp/8bit_gray_pil.bmp", pil_bytes(rgb.convert("L"), "BMP"), INDEX8)
    out.add("bmp/rle8_im.bmp", magick_bytes(palette_image(40), "-compress", "RLE", "BMP3:-"), INDEX8)
    out.add("bmp/rle8_delta.bmp", bmp_rle8(), INDEX8, decoder="magick")
    out.add("bmp/rle4.bmp", bmp_rle4(), INDEX8, decoder="magick")
    out.add("bmp/16bit_555.bmp", bmp16_555(), X1R5G5B5)
    out.add("bmp/16bit_565_im.bmp", magick_bytes(rgb, "-define", "bmp:subtype=RGB565", "BMP:-"), R5G6B5)
    out.add("bmp/16bit_1555_im.bmp", magick_bytes(rgba, "-define", "bmp:subtype=ARGB1555", "BMP:-"),
            A1R5G5B5, decoder="magick")
    out.add("bmp/16bit_4444_im.bmp", magick_bytes(rgba, "-define", "bmp:subtype=ARGB4444", "BMP:-"),
            A4R4G4B4, decoder="magick")
    out.add("bmp/24bit_pil.bmp", pil_bytes(rgb, "BMP"), R8G8B8)
    out.add("bmp/24bit_os2_im.bmp", magick_bytes(rgb, "BMP2:-"), R8G8B8)
    out.add("bmp/24bit_top_down.bmp", bmp24_top_down(), R8G8B8)
    # Pillow writes the alpha bytes but reads them back as padding; ImageMagick reads them.
    out.add("bmp/32bit_pil.bmp", pil_bytes(rgba, "BMP"), A8R8G8B8, decoder="magick")
    out.add("bmp/32bit_v5_im.bmp", magick_bytes(rgba, "BMP:-"), A8R8G8B8, decoder="magick")

    for rle in (False, True):
        suffix = "_rle" if rle else ""
        kw = {"compression": "tga_rle"} if rle else {}
        for origin, orientation in (("bl", -1), ("tl", 1)):
            tag = f"{suffix}_{origin}"
            out.add(f"tga/indexed{tag}.tga", pil_bytes(palette_image(40), "TGA", orientation=orientation, **kw),
                    INDEX8)
            out.add(f"tga/rgb{tag}.tga", pil_bytes(rgb, "TGA", orientation=orientation, **kw), R8G8B8)
            out.add(f"tga/rgba{tag}.tga", pil_bytes(rgba, "TGA", orientation=orientation, **kw), A8R8G8B8)
            out.add(f"tga/gray{tag}.tga", pil_bytes(rgb.convert("L"), "TGA", orientation=orientation, **kw),
                    GRAY8)
    out.add("tga/rgb_rle_im.tga", magick_bytes(rgb, "-compress", "RLE", "TGA:-"), R8G8B8)
    out.add("tga/16bit.tga", tga16(False), X1R5G5B5)
    out.add("tga/16bit_alpha.tga", tga16(True), A1R5G5B5, decoder="magick")
    out.add("tga/map16_trailer.tga", tga_map16_with_trailer(), INDEX8, bits=5)
    out.finish()


if __name__ == "__main__":
    main()

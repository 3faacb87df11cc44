#!/usr/bin/env python3
"""Makes the launcher's icons from the one drawing, corvana.svg.

Writes, beside this script:
  corvana-16.png ... corvana-48.png  the icon for Linux desktops;
  corvana.ico                        the icon group of the Windows build: each
                                     size at 4 bits (16 colours), 8 bits (256
                                     colours) and 32 bits (with alpha).
Needs ImageMagick's convert. The build uses the committed results and does not
run this script.
"""

import pathlib
import struct
import subprocess

HERE = pathlib.Path(__file__).resolve().parent
DRAWING = HERE / "corvana.svg"
SIZES = (16, 24, 32, 48)
BIT_COUNTS = (4, 8, 32)
RENDER_DENSITY = 384  # dots per inch: draw large, then scale down smoothly
OPAQUE_FROM = 128  # alpha at or above which a pixel of a palette image is drawn


def convert(*arguments):
    return subprocess.run(("convert",) + arguments, check=True, capture_output=True).stdout


def render_png(size):
    png = HERE / f"corvana-{size}.png"
    convert("-background", "none", "-density", str(RENDER_DENSITY), str(DRAWING),
            "-resize", f"{size}x{size}", "-strip", f"PNG32:{png}")
    return png


def row_bytes(width, bit_count):
    return (width * bit_count + 31) // 32 * 4


def and_mask(size, opaque):
    """1 bit per pixel, bottom row first; a set bit lets the screen through."""
    out = bytearray()
    for y in reversed(range(size)):
        row = bytearray(row_bytes(size, 1))
        for x in range(size):
            if not opaque[y * size + x]:
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return bytes(out)


def dib_header(size, bit_count, image_bytes):
    # The height counts the colour rows and the mask rows.
    return struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bit_count, 0, image_bytes, 0, 0,
                       1 << bit_count if bit_count <= 8 else 0, 0)


def true_colour_image(png, size):
    rgba = convert(str(png), "-depth", "8", "RGBA:-")
    pixels = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b, a = rgba[4 * (y * size + x):4 * (y * size + x) + 4]
            pixels += bytes((b, g, r, a))
    opaque = [rgba[4 * i + 3] > 0 for i in range(size * size)]
    mask = and_mask(size, opaque)
    return dib_header(size, 32, len(pixels) + len(mask)) + pixels + mask


def palette_image(png, size, bit_count):
    colours = 1 << bit_count
    # Black stays free for the see-through pixels, whose colour must be black
    # so that the screen shows through unchanged.
    rgb = convert(str(png), "-background", "white", "-alpha", "remove", "+dither",
                  "-colors", str(colours - 1), "-depth", "8", "RGB:-")
    alpha = convert(str(png), "-alpha", "extract", "-depth", "8", "GRAY:-")
    opaque = [value >= OPAQUE_FROM for value in alpha]
    palette = [(0, 0, 0)]
    indices = []
    for i in range(size * size):
        colour = tuple(rgb[3 * i:3 * i + 3]) if opaque[i] else (0, 0, 0)
        if colour not in palette:
            palette.append(colour)
        indices.append(palette.index(colour))
    if len(palette) > colours:
        raise SystemExit(f"{size}px at {bit_count} bits needs {len(palette)} colours")
    palette += [(0, 0, 0)] * (colours - len(palette))
    pixels = bytearray()
    for y in reversed(range(size)):
        row = bytearray(row_bytes(size, bit_count))
        for x in range(size):
            index = indices[y * size + x]
            if bit_count == 8:
                row[x] = index
            else:
                row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        pixels += row
    mask = and_mask(size, opaque)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return dib_header(size, bit_count, len(pixels) + len(mask)) + table + pixels + mask


def main():
    pngs = {size: render_png(size) for size in SIZES}
    images = []
    for bit_count in BIT_COUNTS:
        for size in SIZES:
            if bit_count == 32:
                data = true_colour_image(pngs[size], size)
            else:
                data = palette_image(pngs[size], size, bit_count)
            images.append((size, bit_count, data))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, bit_count, data in images:
        colour_count = 16 if bit_count == 4 else 0
        entries += struct.pack("<BBBBHHII", size, size, colour_count, 0, 1, bit_count, len(data),
                               offset)
        offset += len(data)
    (HERE / "corvana.ico").write_bytes(directory + entries + b"".join(d for _, _, d in images))


if __name__ == "__main__":
    main()

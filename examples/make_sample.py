#!/usr/bin/env python3
"""Makes the sample theme set of examples/sample: theme folders 0, 1 and 2
with a few small pictures in groups, in several BMP flavours.

Theme 0 holds every picture; themes 1 and 2 hold only the pictures in which
they differ from theme 0, at the same place, and the packager takes theme 0's
version of every other picture. The BMP files are written field by field
with struct; no imaging library is needed.

    python3 examples/make_sample.py [output folder]   (default: examples/sample)

The bench script imports this file for its BMP writer and its drawing.
"""

import os
import random
import shutil
import struct
import sys

# The BMP flavours this writer makes.
FLAVOURS = ("rgb24", "rgb32", "rgb565", "rgb555", "pal8")

BI_RGB = 0
BI_BITFIELDS = 3


def _row_pixels_to_bgr(row):
    """RGB bytes (3 per pixel) to the BGR order of a 24-bit BMP row."""
    out = bytearray(len(row))
    out[0::3] = row[2::3]
    out[1::3] = row[1::3]
    out[2::3] = row[0::3]
    return out


def _row_pixels_to_bgrx(row):
    n = len(row) // 3
    out = bytearray(4 * n)
    out[0::4] = row[2::3]
    out[1::4] = row[1::3]
    out[2::4] = row[0::3]
    out[3::4] = b"\xff" * n  # the fourth byte is not a colour; any value
    return out


def _row_pixels_to_16(row, green_bits):
    n = len(row) // 3
    values = [0] * n
    r, g, b = row[0::3], row[1::3], row[2::3]
    if green_bits == 6:
        for i in range(n):
            values[i] = ((r[i] & 0xF8) << 8) | ((g[i] & 0xFC) << 3) | (b[i] >> 3)
    else:
        for i in range(n):
            values[i] = ((r[i] & 0xF8) << 7) | ((g[i] & 0xF8) << 2) | (b[i] >> 3)
    return struct.pack("<%dH" % n, *values)


def write_bmp(path, width, rows, flavour="rgb24", top_down=False):
    """Writes a BMP of `rows` (top row first, each RGB bytes, 3 per pixel).

    rgb24 and rgb32: plain BI_RGB; rgb565: 16-bit with BI_BITFIELDS masks;
    rgb555: 16-bit BI_RGB; pal8: 8-bit with a colour table of the picture's
    own colours (at most 256). `top_down` stores a negative height and the
    top row first.
    """
    height = len(rows)
    palette = b""
    masks = b""
    compression = BI_RGB
    if flavour == "rgb24":
        bits, encode = 24, _row_pixels_to_bgr
    elif flavour == "rgb32":
        bits, encode = 32, _row_pixels_to_bgrx
    elif flavour == "rgb565":
        bits, compression = 16, BI_BITFIELDS
        masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
        encode = lambda row: _row_pixels_to_16(row, 6)
    elif flavour == "rgb555":
        bits, encode = 16, lambda row: _row_pixels_to_16(row, 5)
    elif flavour == "pal8":
        bits = 8
        colours = {}
        for row in rows:
            for i in range(0, len(row), 3):
                colours.setdefault(bytes(row[i:i + 3]), len(colours))
        if len(colours) > 256:
            raise ValueError("%s: %d colours do not fit a palette" % (path, len(colours)))
        palette = b"".join(bytes((c[2], c[1], c[0], 0)) for c in colours)

        def encode(row):
            return bytes(colours[bytes(row[i:i + 3])] for i in range(0, len(row), 3))
    else:
        raise ValueError("unknown flavour " + flavour)

    stride = (width * bits + 31) // 32 * 4
    padding = b"\0" * (stride - (width * bits + 7) // 8)
    stored = rows if top_down else list(reversed(rows))
    pixel_data = b"".join(bytes(encode(row)) + padding for row in stored)

    info_size = 40
    offset = 14 + info_size + len(masks) + len(palette)
    colours_used = len(palette) // 4
    info = struct.pack("<IiiHHIIiiII", info_size, width, -height if top_down else height, 1, bits,
                       compression, len(pixel_data), 2835, 2835, colours_used, 0)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixel_data), 0, 0, offset)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(header + info + masks + palette + pixel_data)


# Drawing: pictures as lists of RGB rows, made from flat stretches so that
# even large pictures are quick to make.

def canvas(width, height, top, bottom):
    """A vertical gradient from colour `top` to colour `bottom`."""
    rows = []
    for y in range(height):
        t = y / max(1, height - 1)
        c = bytes(int(a + (b - a) * t) for a, b in zip(top, bottom))
        rows.append(bytearray(c * width))
    return rows


def rect(rows, x0, y0, x1, y1, colour):
    width = len(rows[0]) // 3
    x0, x1 = max(0, x0), min(width, x1)
    for y in range(max(0, y0), min(len(rows), y1)):
        rows[y][x0 * 3:x1 * 3] = bytes(colour) * (x1 - x0)


def disc(rows, cx, cy, radius, colour):
    for y in range(cy - radius, cy + radius + 1):
        dy = y - cy
        half = int((radius * radius - dy * dy) ** 0.5)
        rect(rows, cx - half, y, cx + half + 1, y + 1, colour)


def texture(rows, x0, y0, x1, y1, rng, levels=16):
    """A noisy patch, as a photograph would have, with `levels` values per
    channel."""
    step = 256 // levels
    width = len(rows[0]) // 3
    x0, x1 = max(0, x0), min(width, x1)
    for y in range(max(0, y0), min(len(rows), y1)):
        noise = bytes((b // step) * step for b in rng.randbytes((x1 - x0) * 3))
        rows[y][x0 * 3:x1 * 3] = noise


def stripes(rows, x0, y0, x1, y1, colours, period):
    for y in range(y0, y1):
        rect(rows, x0, y, x1, y + 1, colours[(y // period) % len(colours)])


def icon(size, body, accent, seed):
    rows = canvas(size, size, (255, 255, 255), (230, 230, 230))
    disc(rows, size // 2, size // 2, size // 2 - 2, body)
    rect(rows, size // 4, size // 4 + seed % 3, 3 * size // 4, size // 4 + 2 + seed % 3, accent)
    rect(rows, size // 3, size // 2, 2 * size // 3, 3 * size // 4, accent)
    return rows


def palette_icon(size, body, accent):
    """An icon with few flat colours, fit for an 8-bit colour table."""
    rows = [bytearray(bytes((0, 0, 0)) * size) for _ in range(size)]
    disc(rows, size // 2, size // 2, size // 2 - 1, body)
    rect(rows, size // 2 - 1, 2, size // 2 + 1, size - 2, accent)
    rect(rows, 2, size // 2 - 1, size - 2, size // 2 + 1, accent)
    return rows


def background(width, height, top, bottom, seed):
    rng = random.Random(seed)
    rows = canvas(width, height, top, bottom)
    rect(rows, 0, 0, width, height // 10, (20, 20, 40))                  # status bar
    stripes(rows, width // 20, height // 5, width // 2, height // 5 + height // 4,
            [(200, 200, 210), (180, 180, 195)], max(1, height // 40))   # a list
    disc(rows, 3 * width // 4, height // 2, height // 5, (240, 200, 40))
    texture(rows, width // 20, 2 * height // 3, width // 3, height - height // 20, rng)
    return rows


def make_sample(root):
    """The bundled sample: 3 themes, 4 groups, every BMP flavour."""
    if os.path.isdir(root):
        shutil.rmtree(root)
    p = os.path.join

    # Theme 0: the pattern, every picture.
    write_bmp(p(root, "0", "menu", "background.bmp"), 96,
              background(96, 64, (30, 60, 120), (120, 160, 220), 1), "rgb24")
    write_bmp(p(root, "0", "menu", "button.bmp"), 40,
              canvas(40, 16, (90, 90, 90), (40, 40, 40)), "rgb32")
    write_bmp(p(root, "0", "icons", "home.bmp"), 16, icon(16, (40, 120, 200), (250, 250, 250), 1), "rgb565")
    write_bmp(p(root, "0", "icons", "mail.bmp"), 16, icon(16, (200, 60, 60), (250, 250, 250), 2), "rgb555")
    write_bmp(p(root, "0", "icons", "star.bmp"), 15, palette_icon(15, (250, 210, 0), (255, 128, 0)), "pal8")
    write_bmp(p(root, "0", "icons", "small", "dot.bmp"), 3, [bytearray(b"\xff\0\0" * 3)] * 3, "rgb24")
    write_bmp(p(root, "0", "logo.bmp"), 33, canvas(33, 9, (0, 0, 0), (0, 200, 100)), "rgb24", top_down=True)

    # Theme 1: a darker menu and another home icon.
    write_bmp(p(root, "1", "menu", "background.bmp"), 96,
              background(96, 64, (10, 10, 10), (60, 60, 70), 2), "rgb24")
    write_bmp(p(root, "1", "icons", "home.bmp"), 16, icon(16, (30, 30, 30), (0, 255, 128), 3), "rgb565")

    # Theme 2: its own star and logo, the logo wider than theme 0's.
    write_bmp(p(root, "2", "icons", "star.bmp"), 15, palette_icon(15, (120, 0, 200), (255, 255, 255)), "pal8")
    write_bmp(p(root, "2", "logo.bmp"), 48, canvas(48, 9, (200, 0, 0), (255, 220, 0)), "rgb32", top_down=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample")
    make_sample(root)
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            print("%8d  %s" % (os.path.getsize(path), os.path.relpath(path, root)))


if __name__ == "__main__":
    main()

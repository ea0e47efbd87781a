#!/usr/bin/env python3
"""The framebuffer that examples/firmware/main.c draws, made independently of
the device library from the packed set (examples/kopra_files.py reads the
files; the pictures are decoded here by the format's decoding rule), written
as the same binary PPM:

    python3 scripts/firmware_framebuffer.py THEME_SET_DIR OUTPUT.ppm [THEME]

The scene must stay the one main.c draws."""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import kopra_files  # noqa: E402

WIDTH, HEIGHT = 128, 96
SCENE = [("main menu", "background.bmp", 0, 0), ("main menu", "button.bmp", -12, 60),
         ("icons", "home.bmp", 8, 8), ("icons", "star.bmp", WIDTH - 7, HEIGHT - 9)]


def decode(span):
    """(width, height, pixels) of an RLE4 or PRI0 image."""
    magic = span[:4]
    width, height = struct.unpack_from("<ii", span, 4)
    pixels = []
    if magic == b"PRI0":
        return width, height, list(struct.unpack_from("<%dH" % (width * height), span, 16))
    assert magic == b"RLE4", magic
    pos = 16
    for _ in range(height if width else 0):
        x = 0
        while x < width:
            control = struct.unpack_from("<H", span, pos)[0]
            pos += 2
            count = control & 0x0FFF
            if control & 0x2000:
                pixels += [struct.unpack_from("<H", span, pos)[0]] * count
                pos += 2
            else:
                pixels += list(struct.unpack_from("<%dH" % count, span, pos))
                pos += 2 * count
            x += count
    return width, height, pixels


def main():
    folder, output = sys.argv[1], sys.argv[2]
    theme_number = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    index = kopra_files.unpack(os.path.join(folder, "Index.bin.gz"))
    theme = kopra_files.unpack(os.path.join(folder, str(theme_number), "Theme.bin.gz"))
    fb = [0] * (WIDTH * HEIGHT)
    for group, name, left, top in SCENE:
        w, h, pixels = decode(kopra_files.picture_span(index, theme, group, name))
        for y in range(h):
            for x in range(w):
                if 0 <= left + x < WIDTH and 0 <= top + y < HEIGHT:
                    fb[(top + y) * WIDTH + left + x] = pixels[y * w + x]
    out = bytearray(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
    for v in fb:
        r, g, b = v >> 11, (v >> 5) & 63, v & 31
        out += bytes((r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2))
    with open(output, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()

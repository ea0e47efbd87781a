#!/usr/bin/env python3
"""Makes a realistic theme set for timing the packager: 3 themes, 48 BMP
pictures of up to 800 x 480, about 30 MB.

Theme 0 holds 24 pictures in three groups: 8 full-screen backgrounds (two
of them photograph-like wallpapers), 8 panels of 320 x 240, 8 icons of
64 x 64. Themes 1 and 2 each replace the 8
backgrounds and 4 of the panels with their own. The pictures mix flat areas,
vertical and horizontal gradients, stripes, discs and noisy photo-like
patches, in the BMP flavours 24-bit, 32-bit, 16-bit 5-6-5 and 5-5-5 and 8-bit
palette, some stored top-down.

    python3 bench/kopra_theme_set.py <output folder>
"""

import os
import random
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import make_sample as bmp  # noqa: E402  (the BMP writer and the drawing)

SCREEN = (800, 480)
PANEL = (320, 240)
ICON = 64


def horizontal_gradient(rows, left, right):
    """Paints every row with the same gradient from `left` to `right`."""
    width = len(rows[0]) // 3
    line = bytearray()
    for x in range(width):
        t = x / max(1, width - 1)
        line += bytes(int(a + (b - a) * t) for a, b in zip(left, right))
    for row in rows:
        row[:] = line


def photo(width, height, rng, cell=40, grain=0x07):
    """A photograph-like wallpaper: colours that drift smoothly over cells of
    `cell` pixels, with a little grain, so that few neighbours are equal."""
    cols = width // cell + 2
    grid = [[[rng.randrange(256) for _ in range(3)] for _ in range(cols)] for _ in range(height // cell + 2)]

    def coarse_row(r):
        line = bytearray(width * 3)
        for x in range(width):
            c, t = divmod(x, cell)
            t /= cell
            a, b = grid[r][c], grid[r][c + 1]
            line[3 * x:3 * x + 3] = bytes(int(a[k] + (b[k] - a[k]) * t) for k in range(3))
        return line

    coarse = [coarse_row(r) for r in range(len(grid))]
    rows = []
    for y in range(height):
        r, t = divmod(y, cell)
        a, b = coarse[r], coarse[r + 1]
        noise = rng.randbytes(width * 3)
        rows.append(bytearray((int(p + (q - p) * t / cell) ^ (n & grain)) for p, q, n in zip(a, b, noise)))
    return rows


def screen(theme, index):
    rng = random.Random(1000 * theme + index)
    w, h = SCREEN
    if index in (5, 7):  # wallpapers
        return photo(w, h, rng)
    tint = [(30, 60, 120), (120, 30, 60), (20, 110, 70)][theme]
    if index % 2:
        rows = bmp.canvas(w, h, (0, 0, 0), (0, 0, 0))
        horizontal_gradient(rows, tint, (230, 230, 240))
    else:
        rows = bmp.canvas(w, h, tint, (200, 210, 230))
    bmp.rect(rows, 0, 0, w, 36, (15, 15, 25))  # status bar
    bmp.stripes(rows, 40, 80, 420, 400, [(210, 210, 220), (190, 190, 205), (170, 170, 190)], 40)
    for k in range(6):
        bmp.disc(rows, 500 + 45 * (k % 3), 120 + 90 * (k // 3), 30, (rng.randrange(256), 180, 60))
    bmp.texture(rows, 440, 300, 760, 460, rng, levels=8 + 8 * (index % 3))
    return rows


def panel(theme, index):
    rng = random.Random(5000 + 1000 * theme + index)
    w, h = PANEL
    rows = bmp.canvas(w, h, (240, 240, 240), (200, 200, 210 - 40 * theme))
    bmp.rect(rows, 10, 10, w - 10, 40, (50 + 60 * theme, 80, 160))
    bmp.texture(rows, 20, 60, 140, 200, rng, levels=8)
    bmp.stripes(rows, 160, 60, 300, 220, [(255, 255, 255), (225, 225, 235)], 20)
    return rows


def make_theme_set(root):
    if os.path.isdir(root):
        shutil.rmtree(root)
    flavours = ["rgb24", "rgb32", "rgb565", "rgb24", "rgb555", "rgb24", "rgb32", "rgb565"]
    for theme in range(3):
        for i in range(8):
            rows = screen(theme, i)
            bmp.write_bmp(os.path.join(root, str(theme), "screens", "screen%02d.bmp" % i), SCREEN[0], rows,
                          flavours[i], top_down=(i == 3))
        for i in range(8 if theme == 0 else 4):
            bmp.write_bmp(os.path.join(root, str(theme), "panels", "panel%02d.bmp" % i), PANEL[0],
                          panel(theme, i), flavours[(i + 1) % len(flavours)])
    for i in range(8):
        colour = ((37 * i) % 256, (91 * i) % 256, 200)
        if i % 2:
            rows = bmp.palette_icon(ICON, colour, (255, 255, 255))
            bmp.write_bmp(os.path.join(root, "0", "icons", "icon%02d.bmp" % i), ICON, rows, "pal8")
        else:
            rows = bmp.icon(ICON, colour, (255, 255, 255), i)
            bmp.write_bmp(os.path.join(root, "0", "icons", "icon%02d.bmp" % i), ICON, rows, "rgb565")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    make_theme_set(sys.argv[1])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the theme set that the Windows check packs with both builds.

Themes 0, 1 and 3 (2 absent), names that sort differently with and without
case folding, a name outside ASCII, nested groups, pictures of many sizes and
colours, good corpus files, and theme files that override theme 0's or exist
only in their own theme.

    python3 scripts/make_check_set.py OUTPUT_FOLDER BMP_CORPUS_FOLDER
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import make_sample  # noqa: E402  (the BMP writer)


def pattern(width, height, seed):
    """Runs of one colour and busy stretches, so both kinds of span occur."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            if (x // 7 + y // 5 + seed) % 3 == 0:
                r, g, b = (seed * 37) & 255, (seed * 91) & 255, (seed * 53) & 255
            else:
                r, g, b = (x * 11 + seed) & 255, (y * 7 + seed * 3) & 255, (x * y + seed) & 255
            row += bytes((r, g, b))
        rows.append(row)
    return rows


def make_check_set(root, corpus):
    def put(rel, width, height, seed):
        make_sample.write_bmp(os.path.join(root, *rel.split("/")), width, pattern(width, height, seed))

    seed = 1
    for name, w, h in [("b.bmp", 16, 9), ("A.bmp", 5, 3), ("_x.bmp", 1, 1), ("Z.bmp", 40, 30),
                       ("caf\u00e9.bmp", 12, 12), ("xbmp", 3, 3)]:
        put("0/" + name, w, h, seed)
        seed += 1
    for name, w, h in [("a.bmp", 64, 48), ("B.bmp", 7, 7), ("c.bmp", 100, 80), ("_under.bmp", 2, 2),
                       ("[x].bmp", 9, 4), ("with space.bmp", 31, 17)]:
        put("0/menu/" + name, w, h, seed)
        seed += 1
    for name, w, h in [("screen.bmp", 320, 240), ("Wallpaper.bmp", 176, 220)]:
        put("0/big/" + name, w, h, seed)
        seed += 1
    for name, w, h in [("Small1.bmp", 8, 8), ("small0.bmp", 3, 5)]:
        put("0/menu/small/" + name, w, h, seed)
        seed += 1
    for name, w, h in [("i.bmp", 24, 24), ("I2.bmp", 48, 16)]:
        put("0/Icons/" + name, w, h, seed)
        seed += 1
        put("0/icons_/" + name, w + 1, h, seed)
        seed += 1
    # Ignored by the picture test: wrong case of the extension, other files.
    with open(os.path.join(root, "0", "notes.txt"), "w") as f:
        f.write("not a picture\n")
    put("0/menu/UPPER.BMP", 4, 4, 99)
    os.makedirs(os.path.join(root, "0", "corpus"), exist_ok=True)
    for name in ["pal1.bmp", "pal4.bmp", "pal8.bmp", "pal8os2.bmp", "pal8topdown.bmp", "pal8-0.bmp",
                 "rgb16.bmp", "rgb16-565.bmp", "rgb24.bmp", "rgb32.bmp", "rgb32bf.bmp", "rgb32bfdef.bmp"]:
        source = os.path.join(corpus, "g", name)
        if os.path.exists(source):
            shutil.copyfile(source, os.path.join(root, "0", "corpus", name))
    # Theme 1 overrides some pictures (one larger, so theme 0's span gets
    # fill bytes), theme 3 others; a file only in theme 3 is never listed.
    put("1/A.bmp", 9, 6, 200)
    put("1/caf\u00e9.bmp", 12, 12, 201)
    put("1/menu/a.bmp", 64, 48, 202)
    put("1/menu/small/small0.bmp", 30, 50, 203)
    put("3/Z.bmp", 40, 30, 204)
    put("3/big/screen.bmp", 320, 240, 207)
    put("3/Icons/I2.bmp", 48, 16, 205)
    put("3/only_in_three.bmp", 6, 6, 206)
    # Overrides whose names differ from theme 0's in case only, as authors
    # on Windows write them: a folder, a file (its extension too), both, and
    # a name outside ASCII. Both builds must take every one of them.
    put("1/BIG/Wallpaper.bmp", 176, 220, 208)
    put("3/icons_/I.BMP", 25, 24, 209)
    put("3/MENU/Small/SMALL1.bmp", 8, 8, 210)
    put("3/CAF\u00c9.bmp", 12, 12, 211)
    os.makedirs(os.path.join(root, "2x"), exist_ok=True)  # not a theme folder


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    make_check_set(sys.argv[1], sys.argv[2])

#!/usr/bin/env python3
"""Packs the files of a realistic theme set with ORB_ZIP -9 and -12 and
prints, per file and for the whole set, the packed sizes, their ratio, the
median wall time of whole runs at each level and the ratio of those medians.

The set is the packager benchmark's (bench/kopra_theme_set.py: photograph-like
wallpapers, gradients, stripes, panels, flat icons) with a group of its own
added to every theme: icons with soft (anti-aliased) edges and drop shadows,
and buttons with rounded corners and text labels. The packager's set also
has patches of random noise (they exercise its run-length coder); no real
theme has those, so here they are photograph-like patches instead, unless
--with-noise keeps them. KOPRA turns the set into Index.bin and three
Theme.bin files; those files are what is timed.

    python3 bench/strong_level_bench.py [--bin BUILD/bin] [--runs N] [--with-noise]

This is a benchmark, not a test: it fails only when a program fails or a
packed file does not unpack to its source.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
import kopra_theme_set  # noqa: E402
import make_sample as bmp  # noqa: E402

# A 5 x 7 font for the labels: each glyph is 7 rows of 5 bits.
FONT = {
    "A": (0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11), "C": (0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E),
    "E": (0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F), "K": (0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11),
    "L": (0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F), "M": (0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11),
    "N": (0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11), "O": (0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),
    "S": (0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E), "T": (0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04),
    "U": (0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E), "G": (0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F),
    "I": (0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E), "P": (0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10),
    "R": (0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11), " ": (0,) * 7,
}
LABELS = ["OK", "CANCEL", "MENU", "SETTINGS", "CLOSE", "PAUSE", "STOP", "MUSIC"]
SS = 4  # supersampling per axis for soft edges


def blend(rows, x, y, colour, alpha):
    if alpha <= 0 or not (0 <= y < len(rows)) or not (0 <= x < len(rows[0]) // 3):
        return
    row = rows[y]
    for k in range(3):
        row[3 * x + k] = int(row[3 * x + k] + (colour[k] - row[3 * x + k]) * min(1.0, alpha))


def soft_shape(rows, x0, y0, x1, y1, inside, colour, alpha=1.0):
    """Paints the pixels of the box whose coverage by `inside(px, py)` (pixel
    coordinates, fractional) is above 0, blended by that coverage."""
    for y in range(max(0, y0), min(len(rows), y1)):
        for x in range(max(0, x0), min(len(rows[0]) // 3, x1)):
            hits = sum(inside(x + (i + 0.5) / SS, y + (j + 0.5) / SS) for i in range(SS) for j in range(SS))
            if hits:
                blend(rows, x, y, colour, alpha * hits / (SS * SS))


def rounded(x0, y0, x1, y1, r):
    def inside(px, py):
        cx = min(max(px, x0 + r), x1 - r)
        cy = min(max(py, y0 + r), y1 - r)
        return x0 <= px < x1 and y0 <= py < y1 and (px - cx) ** 2 + (py - cy) ** 2 <= r * r
    return inside


def text(rows, x, y, label, colour, scale):
    """The label in the 5 x 7 font, `scale` pixels per dot, anti-aliased at
    a slant so that its edges are soft."""
    for n, ch in enumerate(label):
        glyph = FONT[ch]
        gx = x + n * 6 * scale

        def inside(px, py, glyph=glyph, gx=gx):
            u = (px - gx + (py - y) * 0.12) / scale
            v = (py - y) / scale
            if not (0 <= u < 5 and 0 <= v < 7):
                return False
            return bool(glyph[int(v)] & (0x10 >> int(u)))
        soft_shape(rows, gx - 1, y - 1, gx + 6 * scale + 2, y + 7 * scale + 1, inside, colour)


def button(theme, index):
    w, h = 200, 56
    rng = random.Random(9000 + 100 * theme + index)
    base = [(60, 120, 200), (200, 70, 90), (40, 160, 110)][theme]
    rows = bmp.canvas(w, h, (250, 250, 252), (236, 238, 242))
    soft_shape(rows, 0, 0, w, h, rounded(6, 8, w - 2, h - 1, 12), (120, 120, 130), 0.35)  # shadow
    body = rounded(2, 2, w - 6, h - 6, 12)
    for y in range(h):  # a glossy vertical gradient inside the body
        shade = tuple(min(255, int(c * (1.25 - 0.5 * y / h))) for c in base)
        soft_shape(rows, 0, y, w, y + 1, body, shade)
    label = LABELS[(index + theme) % len(LABELS)]
    scale = 3 if len(label) <= 5 else 2
    tx = (w - 6 - len(label) * 6 * scale) // 2
    text(rows, tx, (h - 6 - 7 * scale) // 2, label, (255, 255, 255) if rng.random() < 0.8 else (20, 20, 30), scale)
    return rows


def soft_icon(theme, index):
    size = 64
    colour = ((53 * index + 40 * theme) % 200 + 40, (97 * index) % 200 + 40, (31 * index + 90 * theme) % 200 + 40)
    rows = bmp.canvas(size, size, (255, 255, 255), (240, 240, 244))
    c = size / 2
    soft_shape(rows, 0, 0, size, size, lambda px, py: (px - c - 2) ** 2 + (py - c - 3) ** 2 <= 26 ** 2,
               (90, 90, 100), 0.3)  # shadow
    soft_shape(rows, 0, 0, size, size, lambda px, py: (px - c) ** 2 + (py - c) ** 2 <= 26 ** 2, colour)
    soft_shape(rows, 0, 0, size, size, lambda px, py: (px - c + 8) ** 2 + (py - c + 10) ** 2 <= 9 ** 2,
               (255, 255, 255), 0.45)  # highlight
    kind = index % 3
    if kind == 0:
        inside = rounded(20, 22, 44, 42, 3)
    elif kind == 1:
        inside = lambda px, py: abs(px - c) + abs(py - c) <= 14  # noqa: E731
    else:
        inside = lambda px, py: 14 <= ((px - c) ** 2 + (py - c) ** 2) ** 0.5 <= 18  # noqa: E731
    soft_shape(rows, 0, 0, size, size, inside, (255, 255, 255))
    return rows


def photo_patch(rows, x0, y0, x1, y1, rng, levels=16):
    """In place of a noise patch: a photograph-like patch of the same box."""
    del levels
    patch = kopra_theme_set.photo(x1 - x0, y1 - y0, rng, cell=16)
    for y in range(y0, y1):
        rows[y][x0 * 3:x1 * 3] = patch[y - y0]


def make_set(root, with_noise):
    if not with_noise:
        bmp.texture = photo_patch
    kopra_theme_set.make_theme_set(root)
    for theme in range(3):
        for i in range(8):
            bmp.write_bmp(os.path.join(root, str(theme), "buttons", "button%02d.bmp" % i), 200, button(theme, i))
        for i in range(12 if theme == 0 else 6):
            bmp.write_bmp(os.path.join(root, str(theme), "soft_icons", "icon%02d.bmp" % i), 64,
                          soft_icon(theme, i))


def median_run(orb_zip, folder, args, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run([orb_zip] + args, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
        if done.returncode != 1:
            sys.exit("ORB_ZIP %s failed (status %d)" % (" ".join(args), done.returncode))
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"), help="folder of the programs")
    parser.add_argument("--runs", type=int, default=7, help="whole runs per file and level (median taken)")
    parser.add_argument("--work", help="scratch folder (default: a new temporary folder)")
    parser.add_argument("--with-noise", action="store_true",
                        help="keep the packager set's patches of random noise")
    args = parser.parse_args()
    kopra, orb_zip = (os.path.abspath(os.path.join(args.bin, p)) for p in ("KOPRA", "ORB_ZIP"))
    work = args.work or tempfile.mkdtemp(prefix="kopra-strong-")
    try:
        theme_set = os.path.join(work, "set")
        print("making the theme set ...", flush=True)
        make_set(theme_set, args.with_noise)
        done = subprocess.run([kopra], cwd=theme_set, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode != 0:
            sys.exit("KOPRA failed: %s" % done.stderr.decode(errors="replace"))
        files = ["Index.bin"] + ["%d/Theme.bin" % t for t in range(3)]
        for f in files:  # KOPRA leaves the packed files: get the files back
            subprocess.run([orb_zip, "-d", f + ".gz"], cwd=theme_set, stdout=subprocess.DEVNULL, check=False)
            os.remove(os.path.join(theme_set, f + ".gz"))
        print("%-13s %10s %10s %10s %7s %8s %8s %6s" %
              ("file", "bytes", "-9", "-12", "size", "-9 s", "-12 s", "time"))
        totals = {"bytes": 0, 9: 0, 12: 0, "t9": 0.0, "t12": 0.0}
        for f in files:
            source = open(os.path.join(theme_set, f), "rb").read()
            sizes, medians = {}, {}
            for level in (9, 12):
                medians[level] = median_run(orb_zip, theme_set, ["-c", "-%d" % level, f], args.runs)
                packed = open(os.path.join(theme_set, f + ".gz"), "rb").read()
                if zlib.decompress(packed[4:]) != source:
                    sys.exit("%s at -%d does not unpack to its source" % (f, level))
                sizes[level] = len(packed)
            totals["bytes"] += len(source)
            totals[9] += sizes[9]
            totals[12] += sizes[12]
            totals["t9"] += medians[9]
            totals["t12"] += medians[12]
            print("%-13s %10d %10d %10d %7.4f %8.3f %8.3f %6.2f" %
                  (f, len(source), sizes[9], sizes[12], sizes[12] / sizes[9], medians[9], medians[12],
                   medians[12] / medians[9]))
        print("%-13s %10d %10d %10d %7.4f %8.3f %8.3f %6.2f" %
              ("all", totals["bytes"], totals[9], totals[12], totals[12] / totals[9], totals["t9"], totals["t12"],
               totals["t12"] / totals["t9"]))
        smaller = 1 - totals[12] / totals[9]
        ratio = totals["t12"] / totals["t9"]
        print("-12 against -9: %.1f%% smaller, %.2fx the time (goal: at least 4%% smaller within 2.5x): %s" %
              (100 * smaller, ratio, "met" if smaller >= 0.04 and ratio <= 2.5 else "not met"))
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

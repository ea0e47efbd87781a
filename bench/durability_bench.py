#!/usr/bin/env python3
"""What making every output durable costs: two builds of the programs side
by side (the runs take turns; each figure is the median of N runs: wall
time, processor time of all threads and processes), with the ratio
new / base, and the number of syncs each build's run makes (counted once
with strace, when it is installed).

Timed, on two sets:
  1. KOPRA's whole run (loading, writing, packing by ORB_ZIP, the commit),
     over the set its previous run left;
  2. KOPRA_VIEW --extract OUTDIR over an earlier extraction.

The sets: the bundled sample (examples/sample: 3 themes, 8 small
pictures), and a realistic set of 10 themes: theme 0 holds 88 pictures
(8 screens of 800 x 480, two of them photo-like, 16 panels of 320 x 240, 64
icons and text pictures), each other theme 4 screens and 8 panels of its
own, so that the 10 theme files hold 880 pictures; about 54 MB of BMP.

    python3 bench/durability_bench.py --base BASE/bin --new NEW/bin [--runs N] [--work DIR]

Targets on the realistic set: KOPRA's whole run within 1.05x of the base
build's, KOPRA_VIEW --extract within 1.25x.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kopra_theme_set as sets  # noqa: E402
from view_bench import timed  # noqa: E402

bmp = sets.bmp


def make_realistic_set(root):
    """10 themes, 88 pictures in theme 0, 880 in the set's theme files."""
    if os.path.isdir(root):
        shutil.rmtree(root)
    flavours = ["rgb24", "rgb32", "rgb565", "rgb24", "rgb555", "rgb24", "rgb32", "rgb565"]
    for i in range(8):
        bmp.write_bmp(os.path.join(root, "0", "screens", "screen%02d.bmp" % i), sets.SCREEN[0], sets.screen(0, i),
                      flavours[i])
    for i in range(16):
        bmp.write_bmp(os.path.join(root, "0", "panels", "panel%02d.bmp" % i), sets.PANEL[0], sets.panel(0, i % 8),
                      flavours[(i + 1) % len(flavours)])
    for i in range(64):
        colour = ((37 * i) % 256, (91 * i) % 256, (53 * i) % 256)
        rows = bmp.icon(sets.ICON, colour, (255, 255, 255), i % 8)
        group = "icons" if i < 40 else "text"
        bmp.write_bmp(os.path.join(root, "0", group, "pic%02d.bmp" % i), sets.ICON, rows, "rgb565")
    for theme in range(1, 10):
        for i in range(4):
            bmp.write_bmp(os.path.join(root, str(theme), "screens", "screen%02d.bmp" % i), sets.SCREEN[0],
                          sets.screen(theme % 3, (i + theme) % 8), flavours[i])
        for i in range(8):
            bmp.write_bmp(os.path.join(root, str(theme), "panels", "panel%02d.bmp" % i), sets.PANEL[0],
                          sets.panel(theme % 3, (i + theme) % 8), flavours[i])


def bmp_megabytes(root):
    total = 0
    for folder, _, names in os.walk(root):
        total += sum(os.path.getsize(os.path.join(folder, n)) for n in names if n.endswith(".bmp"))
    return total / 1e6


def syncs_of(args, folder):
    """The fsync, fdatasync and syncfs calls of one run, all processes, or
    None without strace."""
    if not shutil.which("strace"):
        return None
    done = subprocess.run(["strace", "-f", "-c", "-e", "trace=fsync,fdatasync,syncfs"] + args, cwd=folder,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    calls = 0
    for line in done.stderr.decode(errors="replace").splitlines():
        m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(fsync|fdatasync|syncfs)$", line)
        if m:
            calls += int(m.group(1))
    return calls


def side_by_side(name, base_args, new_args, folder, runs, prepare=None):
    figures = {"base": ([], []), "new": ([], [])}
    for _ in range(runs):
        for side, args in (("base", base_args), ("new", new_args)):
            if prepare:
                prepare()
            wall, cpu = timed(args, folder, expect=None)
            figures[side][0].append(wall)
            figures[side][1].append(cpu)
    bw, bc = statistics.median(figures["base"][0]), statistics.median(figures["base"][1])
    nw, nc = statistics.median(figures["new"][0]), statistics.median(figures["new"][1])
    spread = max(figures["new"][0]) / min(figures["new"][0])
    print("  %-34s base %.3f s (cpu %.3f)  new %.3f s (cpu %.3f)  wall %.3fx  cpu %.3fx  (new max/min %.2f)" %
          (name, bw, bc, nw, nc, nw / bw, nc / bc, spread))
    return nw / bw


def bench_set(label, source, base, new, runs, work):
    print("%s: %.1f MB of BMP" % (label, bmp_megabytes(source)))
    folders = {}
    for side in ("base", "new"):
        folder = os.path.join(work, label + "-" + side)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(source, folder)
        folders[side] = folder
        subprocess.run([os.path.join({"base": base, "new": new}[side], "KOPRA")], cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    for side, bindir in (("base", base), ("new", new)):
        s = syncs_of([os.path.join(bindir, "KOPRA")], folders[side])
        e = syncs_of([os.path.join(bindir, "KOPRA_VIEW"), "--extract", "extracted-sync", "."], folders[side])
        if s is not None:
            print("  syncs of one run, %s build: KOPRA %d, KOPRA_VIEW --extract %d" % (side, s, e))
    # KOPRA over the set its previous run left: each side in its own copy.
    ratios = {}
    ratios["kopra"] = side_by_side(
        "KOPRA whole run", [os.path.join(base, "KOPRA"), folders["base"]],
        [os.path.join(new, "KOPRA"), folders["new"]], work, runs)
    ratios["extract"] = side_by_side(
        "KOPRA_VIEW --extract (over earlier)",
        [os.path.join(base, "KOPRA_VIEW"), "--extract", os.path.join(work, "x-base"), folders["base"]],
        [os.path.join(new, "KOPRA_VIEW"), "--extract", os.path.join(work, "x-new"), folders["new"]], work, runs)
    return ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", required=True, help="the earlier build's bin folder")
    parser.add_argument("--new", required=True, help="this build's bin folder")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--work", help="a folder for the sets (default: a temporary one)")
    args = parser.parse_args()
    base, new = os.path.abspath(args.base), os.path.abspath(args.new)
    work = args.work or tempfile.mkdtemp(prefix="durability-bench-")
    os.makedirs(work, exist_ok=True)
    sample = os.path.join(HERE, "..", "examples", "sample")
    realistic = os.path.join(work, "realistic-source")
    make_realistic_set(realistic)
    print("runs: %d each, taking turns; medians" % args.runs)
    bench_set("sample", sample, base, new, args.runs, work)
    ratios = bench_set("realistic", realistic, base, new, args.runs, work)
    print("realistic set: KOPRA %.3fx (target 1.05x), KOPRA_VIEW --extract %.3fx (target 1.25x)" %
          (ratios["kopra"], ratios["extract"]))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

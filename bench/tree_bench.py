#!/usr/bin/env python3
"""Times KOPRA_VIEW --tree DIR against a plain check (KOPRA_VIEW) of the same
packed set, side by side: the runs take turns, and each figure is the median
of N runs (wall and processor time of all threads).

The set: the packager benchmark's set (bench/kopra_theme_set.py: themes 0 to
2, screens of 800 x 480, panels, icons) with themes 3 to 9 added, each with
three screens of its own (copied from theme 1 or 2, so they differ from
theme 0's): 10 themes, about 50 MB of BMP, packed by KOPRA. Before timing,
one written tree is packed back with KOPRA and compared with the set's
packed files, so that what is timed is a tree that gives back the set.

    python3 bench/tree_bench.py [--bin BUILD/bin] [--runs N] [--work DIR]

Target: --tree within 2x the plain check's wall time.
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kopra_theme_set  # noqa: E402
from view_bench import timed  # noqa: E402

EXTRA_THEMES = range(3, 10)
OWN_SCREENS = 3


def make_set(source):
    kopra_theme_set.make_theme_set(source)
    for theme in EXTRA_THEMES:
        donor = os.path.join(source, str(1 + theme % 2), "screens")
        target = os.path.join(source, str(theme), "screens")
        os.makedirs(target)
        for name in sorted(os.listdir(donor))[(theme % 3):(theme % 3) + OWN_SCREENS]:
            shutil.copy2(os.path.join(donor, name), target)


def packed_files(folder):
    names = ["Index.bin.gz"] + ["%d/Theme.bin.gz" % t for t in range(10)
                                if os.path.isfile(os.path.join(folder, str(t), "Theme.bin.gz"))]
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"),
                        help="folder holding KOPRA, ORB_ZIP and KOPRA_VIEW (default: build/bin)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--work", help="scratch folder (default: a new temporary folder)")
    args = parser.parse_args()

    kopra = os.path.abspath(os.path.join(args.bin, "KOPRA"))
    view = os.path.abspath(os.path.join(args.bin, "KOPRA_VIEW"))
    for p in (kopra, view, os.path.join(args.bin, "ORB_ZIP")):
        if not os.access(p, os.X_OK):
            sys.exit("missing: %s" % p)

    work = args.work or tempfile.mkdtemp(prefix="tree-bench-")
    os.makedirs(work, exist_ok=True)
    packed = os.path.join(work, "set")
    print("making and packing the theme set in %s ..." % packed, flush=True)
    make_set(packed)
    bmp_bytes = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(packed) for f in files
                    if f.endswith("bmp"))
    timed([kopra], packed, expect=0)
    set_files = packed_files(packed)
    packed_bytes = sum(os.path.getsize(os.path.join(packed, f)) for f in set_files)

    tree = os.path.join(work, "tree")
    timed([view, "--tree", tree, packed], work, expect=0)
    options = open(os.path.join(tree, "KOPRA.txt")).readline().split()
    timed([kopra] + options, tree, expect=0)
    if packed_files(tree) != set_files or not all(filecmp.cmp(os.path.join(packed, f), os.path.join(tree, f),
                                                              shallow=False) for f in set_files):
        sys.exit("the tree does not pack back into the set's packed files")
    tree_files = sum(len(files) for _, _, files in os.walk(tree) if files) - len(set_files) - 1
    print("the tree packs back into the same %d packed files" % len(set_files), flush=True)

    check_times, tree_times = [], []
    for i in range(args.runs):
        shutil.rmtree(tree, ignore_errors=True)
        check_times.append(timed([view, packed], work, expect=0))
        tree_times.append(timed([view, "--tree", tree, packed], work, expect=0))
        print("run %d: check %.3f s, --tree %.3f s (wall)" % (i + 1, check_times[-1][0], tree_times[-1][0]),
              flush=True)

    def median(runs, which):
        return statistics.median(r[which] for r in runs)

    t_check, c_check = median(check_times, 0), median(check_times, 1)
    t_tree, c_tree = median(tree_times, 0), median(tree_times, 1)
    ratio = t_tree / t_check
    print()
    print("theme set: 10 themes, %.1f MB of BMP, %.1f MB packed; the tree holds %d picture files" %
          (bmp_bytes / 1e6, packed_bytes / 1e6, tree_files))
    print("median of %d runs on %d CPU cores; load average now %.1f" % (args.runs, os.cpu_count(), os.getloadavg()[0]))
    print("                                  wall       CPU (user + system, all threads)")
    print("plain check (KOPRA_VIEW)        %7.3f s  %7.3f s" % (t_check, c_check))
    print("--tree (KOPRA_VIEW --tree DIR)  %7.3f s  %7.3f s" % (t_tree, c_tree))
    print("--tree / check: wall %.2fx, CPU %.2fx; target within 2x: %s" %
          (ratio, c_tree / c_check, "met" if ratio <= 2 else "MISSED"))
    return 0 if ratio <= 2 else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Times KOPRA_VIEW --sizes against a plain check of the same packed set, and
measures how well the per-picture figures follow the packed files.

The set: bench/kopra_theme_set.py's 3 themes, with theme folders 3 to 9
holding copies of some of theme 1's and 2's pictures in turn, so 10 themes
and about 50 MB of BMP; KOPRA packs it once.
Then plain checks and --sizes runs take turns, each N times (default 7), and
the medians of their wall and processor times are set side by side.
Target: --sizes within 3 x the time of a plain check.

Accuracy: the figures of a theme (its header's, every picture's and its end
marker's) add up to the packed file's size; the script checks that sum, and
how closely the running sum follows the file's growth: at the end of each
group, the header's and the pictures' figures so far against the packed size
of the theme file cut there (zlib level 9, as KOPRA packs), as a share of the
whole packed file. Target: within 3 %.

With --before OLD_BIN (the bin folder of an earlier build) it also times
--html runs, then --tree with --html runs, of the earlier KOPRA_VIEW and of
this one on the same set, taking turns, and sets their medians side by side;
the pages and the --sizes tables of the two must be the same bytes.

    python3 bench/sizes_bench.py [--bin BUILD/bin] [--runs N] [--work DIR] [--before OLD_BIN]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kopra_theme_set  # noqa: E402

PACKED_SIZE_FIELD = 4
THEMES = 10


def cpu_of_children():
    t = os.times()
    return t.children_user + t.children_system


def timed(args, expect=0):
    wall, cpu = time.perf_counter(), cpu_of_children()
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall, cpu = time.perf_counter() - wall, cpu_of_children() - cpu
    if result.returncode != expect:
        sys.exit("%s: status %d\n%s" % (" ".join(args), result.returncode, result.stderr.decode()))
    return wall, cpu, result.stdout.decode("utf-8", "replace")


def make_set(folder):
    """Themes 3 to 9 hold their own panels and first two screens, copied from
    themes 1 and 2 in turn; theme 0's other pictures stand in."""
    kopra_theme_set.make_theme_set(folder)
    for theme in range(3, THEMES):
        source = os.path.join(folder, str(1 + theme % 2))
        shutil.copytree(os.path.join(source, "panels"), os.path.join(folder, str(theme), "panels"))
        os.makedirs(os.path.join(folder, str(theme), "screens"))
        for name in ("screen00.bmp", "screen01.bmp"):
            shutil.copy2(os.path.join(source, "screens", name), os.path.join(folder, str(theme), "screens", name))


def theme_tables(out):
    """Per theme: the header's figure, the pictures' (span, figure) and the end marker's figure."""
    themes = {}
    current = None
    for line in out.splitlines():
        m = re.match(r"Theme (\d+): \S+, (\d+) bytes", line)
        if m:
            current = themes.setdefault(int(m.group(1)), {"size": int(m.group(2)), "pictures": []})
            continue
        if current is None or not line.startswith("  "):
            continue
        cells = line.split()
        if "(header)" in cells:
            current["header"] = int(cells[cells.index("(header)") + 2])
        elif "(end" in cells:
            current["end"] = int(cells[cells.index("marker)") + 2])
        elif len(cells) >= 8 and cells[3] == "x":
            own = 2 if cells[5] == "theme" else 1
            current["pictures"].append((cells[0], int(cells[5 + own]), int(cells[6 + own])))
    return themes


def accuracy(packed_folder, themes):
    """The largest gap, over all themes and group ends, between the running sum
    of figures and the packed size of the theme file cut there, as a share of
    the packed file; and whether every theme's figures add up to its file."""
    worst, exact = 0.0, True
    for slot, t in sorted(themes.items()):
        with open(os.path.join(packed_folder, str(slot), "Theme.bin.gz"), "rb") as f:
            data = zlib.decompress(f.read()[PACKED_SIZE_FIELD:])
        total = t["header"] + t["end"] + sum(p[2] for p in t["pictures"])
        exact = exact and total == t["size"]
        at, running = 16, t["header"]
        for i, (group, span, figure) in enumerate(t["pictures"]):
            at += span
            running += figure
            last_of_group = i + 1 == len(t["pictures"]) or t["pictures"][i + 1][0] != group
            if last_of_group:
                cut = PACKED_SIZE_FIELD + len(zlib.compress(data[:at], 9))
                worst = max(worst, abs(running - cut) / t["size"])
    return worst, exact


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--work", help="scratch folder (default: a new temporary folder)")
    parser.add_argument("--before", help="bin folder of an earlier build: --html timed against it")
    args = parser.parse_args()
    kopra = os.path.abspath(os.path.join(args.bin, "KOPRA"))
    view = os.path.abspath(os.path.join(args.bin, "KOPRA_VIEW"))
    work = args.work or tempfile.mkdtemp(prefix="sizes-bench-")
    folder = os.path.join(work, "set")
    print("making the %d-theme set in %s ..." % (THEMES, folder), flush=True)
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    make_set(folder)
    bmp_bytes = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs
                    if f.endswith("bmp"))
    result = subprocess.run([kopra], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("KOPRA failed:\n" + result.stderr.decode())
    packed_bytes = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs
                       if f.endswith(".gz"))

    plain, sizes = [], []
    out = ""
    for i in range(args.runs):
        plain.append(timed([view, folder])[:2])
        wall, cpu, out = timed([view, "--sizes", folder])
        sizes.append((wall, cpu))
        print("run %d: check %.3f s, --sizes %.3f s (wall)" % (i + 1, plain[-1][0], sizes[-1][0]), flush=True)

    def median(runs, which):
        return statistics.median(r[which] for r in runs)

    worst, exact = accuracy(folder, theme_tables(out))
    ratio = median(sizes, 0) / median(plain, 0)
    print()
    print("set: %d themes, %.1f MB of BMP, %.1f MB packed" % (THEMES, bmp_bytes / 1e6, packed_bytes / 1e6))
    print("median of %d runs each on %d cores; load average now %.1f" % (args.runs, os.cpu_count(), os.getloadavg()[0]))
    print("                      wall       CPU")
    print("plain check         %7.3f s  %7.3f s" % (median(plain, 0), median(plain, 1)))
    print("--sizes             %7.3f s  %7.3f s" % (median(sizes, 0), median(sizes, 1)))
    print("--sizes / check: %.2f x wall, %.2f x CPU; target within 3 x: %s" %
          (ratio, median(sizes, 1) / median(plain, 1), "met" if ratio <= 3 else "MISSED"))
    print("figures add up to every packed theme file: %s" % ("yes" if exact else "NO"))
    print("largest gap between the running sum and the file cut at a group's end: %.2f %% of the file; "
          "target within 3 %%: %s" % (100 * worst, "met" if worst <= 0.03 else "MISSED"))
    same = True
    if args.before:
        same = compare_html(args, view, folder, work, out)
    return 0 if ratio <= 3 and exact and worst <= 0.03 and same else 1


def compare_html(args, view, folder, work, sizes_out):
    """--html, and --tree with --html, of the earlier build and of this one,
    taking turns; medians side by side."""
    before = os.path.abspath(os.path.join(args.before, "KOPRA_VIEW"))
    same = timed([before, "--sizes", folder])[2] == sizes_out
    print("same --sizes table: %s" % ("yes" if same else "NO"))
    for tree in (False, True):
        title = "--tree with --html" if tree else "--html"
        runs = {"before": [], "now": []}
        pages = {}
        for i in range(args.runs):
            for name, program in (("before", before), ("now", view)):
                page = os.path.join(work, "page-" + name)
                tree_dir = os.path.join(work, "tree-" + name)
                for made in (page, tree_dir):
                    if os.path.isdir(made):
                        shutil.rmtree(made)
                options = ["--tree", tree_dir] if tree else []
                runs[name].append(timed([program] + options + ["--html", page, folder])[:2])
                with open(os.path.join(page, "index.html"), "rb") as f:
                    pages[name] = f.read()
            print("run %d: %s before %.3f s, now %.3f s (wall)" %
                  (i + 1, title, runs["before"][-1][0], runs["now"][-1][0]), flush=True)
        same_page = pages["before"] == pages["now"]
        same = same and same_page

        def median(which, k):
            return statistics.median(r[k] for r in runs[which])

        print()
        print("%s, median of %d runs each, taking turns; load average now %.1f" %
              (title, args.runs, os.getloadavg()[0]))
        print("                      wall       CPU")
        print("before              %7.3f s  %7.3f s" % (median("before", 0), median("before", 1)))
        print("now                 %7.3f s  %7.3f s" % (median("now", 0), median("now", 1)))
        print("now / before: %.2f x wall, %.2f x CPU; same page bytes: %s" %
              (median("now", 0) / median("before", 0), median("now", 1) / median("before", 1),
               "yes" if same_page else "NO"))
    return same


if __name__ == "__main__":
    sys.exit(main())

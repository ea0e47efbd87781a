#!/usr/bin/env python3
"""Times what KOPRA's warning scan costs: whole runs of KOPRA against whole
runs of bench/kopra_noscan_baseline (the same program without the scan) on
a theme set with nothing to warn about, made here:

  20,000 small pictures in 3 themes: theme 0 holds 10,000 in 100 folders
  (16 x 16 and 24 x 12, 24-bit), themes 1 and 2 each override 5,000 of them
  with pictures of the same size.

Two kinds of run, each the median of N runs of each program (wall time and
processor time, the latter steadier on a shared machine), the two programs
taking turns:

  1. --no-zip: load, scan and write, no hand-off (the scan's share is
     largest here);
  2. the whole run with the hand-off to ORB_ZIP, as KOPRA is started.

Target: the run with the scan costs at most 5 % more than without it.

    python3 bench/warning_scan_bench.py [--bin BUILD/bin] [--runs N] [--work DIR]

BUILD must be configured with -DKOPRA_BUILD_BENCH=ON (for the baseline).
"""

import argparse
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

GROUPS = 100
PER_GROUP = 100
SIZES = [(16, 16), (24, 12)]


def bmp24(width, height, seed):
    row_len = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in range(height):
        row = bytearray()
        for x in range(width):
            # Flat stretches and busy ones, as icons have.
            if (x // 4 + y // 3 + seed) % 3 == 0:
                row += bytes(((seed * 53) & 255, (seed * 91) & 255, (seed * 37) & 255))
            else:
                row += bytes(((x * y + seed) & 255, (y * 7 + seed) & 255, (x * 11 + seed) & 255))
        rows += row + bytes(row_len - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + bytes(rows)


def make_set(root):
    """Returns the number of picture files written."""
    count = 0
    for g in range(GROUPS):
        for p in range(PER_GROUP):
            w, h = SIZES[(g + p) % len(SIZES)]
            rel = os.path.join("g%03d" % g, "p%04d.bmp" % p)
            themes = ["0", "1" if p % 2 == 0 else "2"]
            for i, theme in enumerate(themes):
                path = os.path.join(root, theme, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(bmp24(w, h, g * PER_GROUP + p + 7919 * i))
                count += 1
    return count


def clean_outputs(root):
    for name in ["Index.bin", "Index.bin.gz"] + [os.path.join(t, n) for t in "012"
                                                 for n in ("Theme.bin", "Theme.bin.gz")]:
        path = os.path.join(root, name)
        if os.path.exists(path):
            os.remove(path)


def processor_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(program, options, root):
    """(wall seconds, processor seconds of the program and what it waited for)."""
    clean_outputs(root)
    cpu = processor_seconds()
    start = time.perf_counter()
    done = subprocess.run([program] + options + [root], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0 or done.stderr:
        sys.exit("%s %s failed (status %d): %s" % (program, options, done.returncode,
                                                   done.stderr.decode(errors="replace")))
    return seconds, processor_seconds() - cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--work", help="scratch folder (default: a new temporary folder)")
    args = parser.parse_args()

    kopra = os.path.abspath(os.path.join(args.bin, "KOPRA"))
    baseline = os.path.abspath(os.path.join(args.bin, "kopra_noscan_baseline"))
    for p in (kopra, baseline, os.path.join(args.bin, "ORB_ZIP")):
        if not os.access(p, os.X_OK):
            sys.exit("missing: %s (configure with -DKOPRA_BUILD_BENCH=ON)" % p)

    work = args.work or tempfile.mkdtemp(prefix="kopra-scan-bench-")
    root = os.path.join(work, "set")
    if os.path.isdir(root):
        shutil.rmtree(root)
    pictures = make_set(root)
    print("theme set: %d pictures in 3 themes (%s)" % (pictures, root))

    for options, label in [(["--no-zip"], "load, scan and write (--no-zip)"), ([], "whole run with ORB_ZIP")]:
        timed(kopra, options, root)  # warm the file cache
        with_scan, without = [], []
        for i in range(args.runs):
            order = [(kopra, with_scan), (baseline, without)]
            if i % 2:
                order.reverse()
            for program, times in order:
                times.append(timed(program, options, root))
        print(label)
        for kind, i in (("wall time", 0), ("processor time", 1)):
            a = [t[i] for t in with_scan]
            b = [t[i] for t in without]
            ma, mb = statistics.median(a), statistics.median(b)
            print("  %-15s with the scan %7.1f ms, without %7.1f ms: %.3fx  (medians of %d; %.0f-%.0f / %.0f-%.0f ms)"
                  % (kind, ma * 1000, mb * 1000, ma / mb, args.runs, min(a) * 1000, max(a) * 1000,
                     min(b) * 1000, max(b) * 1000))
    if not args.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

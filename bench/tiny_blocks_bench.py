#!/usr/bin/env python3
"""Times KOPRA_VIEW --sizes and --html against a plain check of a set whose
packed theme files are made of tiny deflate blocks.

Such a file is a sound packed file that any zlib client reads: its stream is
zlib's, flushed (Z_SYNC_FLUSH) after every STEP bytes of the theme file (1 by
default), so each byte or two stands in a block of its own, followed by an
empty stored block. The --sizes walk of the stream once built two
32768-entry code tables per block: a 490 KB file took 26 s where a plain
check took a fraction of a second.

The set: two themes of noisy pictures (about 70 KB of theme file each),
written by KOPRA --no-zip; Index.bin is packed as KOPRA packs it, each
Theme.bin crafted. The same set packed by KOPRA itself is timed too, for the
ratio of an ordinary set. Plain checks, --sizes runs and --html runs take
turns, N times each (default 7); the medians of their wall and processor
times are set side by side. Target: --sizes and --html within 3 x the time
of a plain check of the same files, for the crafted set as for the ordinary.

    python3 bench/tiny_blocks_bench.py [--bin BUILD/bin] [--runs N] [--step STEP] [--work DIR]
"""

import argparse
import os
import random
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kopra_theme_set  # noqa: E402

bmp = kopra_theme_set.bmp


def cpu_of_children():
    t = resource.getrusage(resource.RUSAGE_CHILDREN)
    return t.ru_utime + t.ru_stime


def timed(args):
    wall, cpu = time.perf_counter(), cpu_of_children()
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall, cpu = time.perf_counter() - wall, cpu_of_children() - cpu
    if result.returncode != 0:
        sys.exit("%s: status %d\n%s" % (" ".join(args), result.returncode, result.stderr.decode()))
    return wall, cpu, result.stdout


def tiny_blocks(data, step):
    """A packed file of `data` whose stream is flushed after every `step` bytes."""
    z = zlib.compressobj(9)
    out = [struct.pack("<I", len(data))]
    for at in range(0, len(data), step):
        out.append(z.compress(data[at:at + step]))
        out.append(z.flush(zlib.Z_SYNC_FLUSH))
    out.append(z.flush(zlib.Z_FINISH))
    packed = b"".join(out)
    assert zlib.decompress(packed[4:]) == data
    return packed


def make_pictures(folder):
    rng = random.Random(25)
    for theme, count in ((0, 6), (1, 2)):
        for i in range(count):
            group = "photos" if i % 2 == 0 else "walls"
            bmp.write_bmp(os.path.join(folder, str(theme), group, "p%02d.bmp" % i), 96,
                          kopra_theme_set.photo(96, 72, rng), "rgb24")


def make_sets(work, step):
    """The ordinary set (KOPRA packs it) and the crafted one (same files)."""
    ordinary = os.path.join(work, "ordinary")
    crafted = os.path.join(work, "crafted")
    for folder in (ordinary, crafted):
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        make_pictures(folder)
    for folder, options in ((ordinary, []), (crafted, ["--no-zip"])):
        result = subprocess.run([KOPRA] + options, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode != 0:
            sys.exit("KOPRA failed in %s:\n%s" % (folder, result.stderr.decode()))
    crafted_size = 0
    for name in ["Index.bin"] + [os.path.join(str(t), "Theme.bin") for t in (0, 1)]:
        path = os.path.join(crafted, name)
        with open(path, "rb") as f:
            data = f.read()
        if name == "Index.bin":
            packed = struct.pack("<I", len(data)) + zlib.compress(data, 9)
        else:
            packed = tiny_blocks(data, step)
            crafted_size = max(crafted_size, len(packed))
        with open(path + ".gz", "wb") as f:
            f.write(packed)
        os.remove(path)
    return ordinary, crafted, crafted_size


def main():
    global KOPRA
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--step", type=int, default=1, help="theme file bytes between flushes")
    parser.add_argument("--work", help="scratch folder (default: a new temporary folder)")
    args = parser.parse_args()
    KOPRA = os.path.abspath(os.path.join(args.bin, "KOPRA"))
    view = os.path.abspath(os.path.join(args.bin, "KOPRA_VIEW"))
    work = args.work or tempfile.mkdtemp(prefix="tiny-blocks-bench-")
    ordinary, crafted, crafted_size = make_sets(work, args.step)
    page = os.path.join(work, "page")

    results = {}
    ok = True
    for title, folder in (("ordinary", ordinary), ("crafted", crafted)):
        runs = {"check": [], "--sizes": [], "--html": []}
        for i in range(args.runs):
            runs["check"].append(timed([view, folder])[:2])
            runs["--sizes"].append(timed([view, "--sizes", folder])[:2])
            if os.path.isdir(page):
                shutil.rmtree(page)
            runs["--html"].append(timed([view, "--html", page, folder])[:2])
            print("%s run %d: check %.3f s, --sizes %.3f s, --html %.3f s (wall)" %
                  (title, i + 1, runs["check"][-1][0], runs["--sizes"][-1][0], runs["--html"][-1][0]), flush=True)
        results[title] = {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v))
                          for k, v in runs.items()}

    print()
    print("crafted theme files: flushed every %d byte(s); the largest is %d bytes packed" % (args.step, crafted_size))
    print("median of %d runs each on %d cores; load average now %.1f" % (args.runs, os.cpu_count(), os.getloadavg()[0]))
    for title, r in results.items():
        check_wall, check_cpu = r["check"]
        print("%s set:            wall       CPU" % title)
        for what in ("check", "--sizes", "--html"):
            print("  %-14s %7.3f s  %7.3f s" % (what, r[what][0], r[what][1]))
        for what in ("--sizes", "--html"):
            ratio = r[what][0] / check_wall
            met = ratio <= 3
            ok = ok and met
            print("  %s / check: %.2f x wall, %.2f x CPU; target within 3 x: %s" %
                  (what, ratio, r[what][1] / check_cpu if check_cpu else float("nan"), "met" if met else "MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

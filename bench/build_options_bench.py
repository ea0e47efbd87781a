#!/usr/bin/env python3
"""Times KOPRA's build options in whole runs, side by side (the two kinds of
run taking turns, so that the machine's load falls on both alike):

  1. --jobs 1 against no --jobs (every picture loader per processor thread,
     every ORB_ZIP run at once) on the benchmark set of
     bench/kopra_theme_set.py (3 themes, 48 pictures up to 800 x 480), the
     whole run with the hand-off;
  2. --depfile FILE against no --depfile on the 20,000-picture set of
     bench/warning_scan_bench.py, with --no-zip (load, scan and write: where
     the dependency file's share is largest) and the whole run.

Every run writes with --output into a fresh folder. Prints the medians of
wall time and processor time (of KOPRA and what it waited for) and their
ratios.

    python3 bench/build_options_bench.py [--bin BUILD/bin] [--runs N] [--work DIR]
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import kopra_theme_set  # noqa: E402
import warning_scan_bench  # noqa: E402


def processor_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(kopra, options, folder, output):
    """(wall seconds, processor seconds) of one run writing into a fresh `output`."""
    shutil.rmtree(output, ignore_errors=True)
    cpu = processor_seconds()
    start = time.perf_counter()
    done = subprocess.run([kopra, "--output", output] + options + [folder], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("KOPRA %s failed (status %d): %s" % (options, done.returncode, done.stderr.decode(errors="replace")))
    return seconds, processor_seconds() - cpu


def compare(title, kopra, folder, work, runs, a_name, a_options, b_name, b_options):
    """Runs a and b in turns; prints medians and b / a."""
    times = {a_name: [], b_name: []}
    for _ in range(runs):
        for name, options in ((a_name, a_options), (b_name, b_options)):
            times[name].append(timed(kopra, options, folder, os.path.join(work, "out")))
    print(title)
    medians = {}
    for name in (a_name, b_name):
        wall = statistics.median(t[0] for t in times[name])
        cpu = statistics.median(t[1] for t in times[name])
        medians[name] = (wall, cpu)
        print("  %-28s wall %.3f s   processor %.3f s   (median of %d)" % (name, wall, cpu, runs))
    a, b = medians[a_name], medians[b_name]
    print("  %s / %s: %.3fx wall, %.3fx processor" % (b_name, a_name, b[0] / a[0], b[1] / a[1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--work", help="scratch folder (default: a new temporary folder)")
    args = parser.parse_args()
    kopra = os.path.abspath(os.path.join(args.bin, "KOPRA"))
    if not os.access(kopra, os.X_OK):
        sys.exit("no KOPRA in %s" % args.bin)
    work = args.work or tempfile.mkdtemp(prefix="kopra-build-options-")
    try:
        print("machine: %d processor threads, load average %.1f" % (os.cpu_count(), os.getloadavg()[0]))
        bench_set = os.path.join(work, "bench-set")
        kopra_theme_set.make_theme_set(bench_set)
        compare("benchmark set, whole run with ORB_ZIP:", kopra, bench_set, work, args.runs,
                "no --jobs", [], "--jobs 1", ["--jobs", "1"])

        many = os.path.join(work, "many")
        count = warning_scan_bench.make_set(many)
        depfile = os.path.join(work, "set.d")
        compare("%d pictures, --no-zip:" % count, kopra, many, work, args.runs,
                "without --depfile", ["--no-zip"], "with --depfile", ["--no-zip", "--depfile", depfile])
        compare("%d pictures, whole run with ORB_ZIP:" % count, kopra, many, work, args.runs,
                "without --depfile", [], "with --depfile", ["--depfile", depfile])
        with open(depfile, "rb") as f:
            lines = f.read().count(b"\n")
        print("  the dependency file: %d lines, %d bytes" % (lines, os.path.getsize(depfile)))
        print("load average at the end %.1f" % os.getloadavg()[0])
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Times whole runs of the viewer KOPRA_VIEW on the benchmark theme set (made
by bench/kopra_theme_set.py: 3 themes, 48 pictures of up to 800 x 480, about
30 MB of BMP) against the packager's work before its hand-off to ORB_ZIP:

  1. packing before the hand-off: KOPRA copied alone into an empty folder,
     with no ORB_ZIP on the PATH, in a fresh copy of the set, so it stops
     after writing Index.bin and the Theme.bin files;
  2. checking the packed set: KOPRA_VIEW on the set as a whole KOPRA run
     leaves it (Index.bin.gz and every Theme.bin.gz, unpacked in memory);
     target: less time than 1;
  3. checking the plain files that run 1 leaves (no unpacking), for scale;
  4. writing the preview page of the packed set (--html), for scale.

    python3 bench/view_bench.py [--bin BUILD/bin] [--runs N] [--work DIR]

Each figure is the median of N runs (default 5).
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


def fresh_copy(source, target):
    if os.path.isdir(target):
        shutil.rmtree(target)
    shutil.copytree(source, target)


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(args, folder, env=None, expect=None):
    """Runs `args` in `folder`; returns (wall seconds, CPU seconds of user and
    system time, all threads). Stops the benchmark when the exit status is
    not `expect` (when given)."""
    cpu = cpu_of_children()
    start = time.perf_counter()
    done = subprocess.run(args, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start, cpu_of_children() - cpu
    if expect is not None and done.returncode != expect:
        sys.exit("%s ended with %d:\n%s%s" % (args[0], done.returncode, done.stdout.decode(errors="replace"),
                                             done.stderr.decode(errors="replace")))
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"),
                        help="folder holding KOPRA, ORB_ZIP and KOPRA_VIEW (default: build/bin)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", help="scratch folder (default: a new temporary folder)")
    args = parser.parse_args()

    kopra = os.path.abspath(os.path.join(args.bin, "KOPRA"))
    view = os.path.abspath(os.path.join(args.bin, "KOPRA_VIEW"))
    for p in (kopra, view, os.path.join(args.bin, "ORB_ZIP")):
        if not os.access(p, os.X_OK):
            sys.exit("missing: %s" % p)

    work = args.work or tempfile.mkdtemp(prefix="view-bench-")
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "set")
    print("making the theme set in %s ..." % source, flush=True)
    kopra_theme_set.make_theme_set(source)
    bmp_bytes = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(source) for f in files
                    if f.endswith("bmp"))

    # The packed set, as a whole KOPRA run leaves it.
    packed = os.path.join(work, "packed")
    fresh_copy(source, packed)
    timed([kopra], packed, expect=0)
    if not os.path.isfile(os.path.join(packed, "Index.bin.gz")):
        sys.exit("KOPRA did not pack the set")
    packed_bytes = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(packed) for f in files
                       if f.endswith(".bin.gz"))

    # KOPRA alone: ORB_ZIP is neither beside it nor on the PATH.
    alone = os.path.join(work, "alone")
    os.makedirs(alone, exist_ok=True)
    shutil.copy2(kopra, alone)
    kopra_alone = os.path.join(alone, "KOPRA")
    bare_env = dict(os.environ, PATH="/usr/bin:/bin")
    if shutil.which("ORB_ZIP", path=bare_env["PATH"]):
        sys.exit("ORB_ZIP is on /usr/bin:/bin; the packing run would use it")

    plain = os.path.join(work, "plain")
    page = os.path.join(work, "page")
    pack_times, check_times, plain_times, page_times = [], [], [], []
    for i in range(args.runs):
        fresh_copy(source, plain)
        pack_times.append(timed([kopra_alone], plain, env=bare_env))
        if not os.path.isfile(os.path.join(plain, "Index.bin")):
            sys.exit("the packing run left no Index.bin")
        check_times.append(timed([view, packed], work, expect=0))
        plain_times.append(timed([view, plain], work, expect=0))
        if os.path.isdir(page):
            shutil.rmtree(page)
        page_times.append(timed([view, "--html", page, packed], work, expect=0))
        print("run %d: packing %.3f s, checking packed %.3f s, checking plain %.3f s, page %.3f s (wall)" %
              (i + 1, pack_times[-1][0], check_times[-1][0], plain_times[-1][0], page_times[-1][0]), flush=True)

    def median(runs, which):
        return statistics.median(r[which] for r in runs)

    t_pack, c_pack = median(pack_times, 0), median(pack_times, 1)
    t_check, c_check = median(check_times, 0), median(check_times, 1)
    print()
    print("theme set: %.1f MB of BMP, %.1f MB packed" % (bmp_bytes / 1e6, packed_bytes / 1e6))
    print("median of %d runs on %d CPU cores; load average now %.1f" % (args.runs, os.cpu_count(), os.getloadavg()[0]))
    print("                                        wall       CPU (user + system, all threads)")
    print("packing before the hand-off (KOPRA)   %7.3f s  %7.3f s" % (t_pack, c_pack))
    print("checking the packed set (KOPRA_VIEW)  %7.3f s  %7.3f s   wall %.2f x packing, target < 1: %s" %
          (t_check, c_check, t_check / t_pack, "met" if t_check < t_pack else "MISSED"))
    print("checking the plain files              %7.3f s  %7.3f s" % (median(plain_times, 0), median(plain_times, 1)))
    print("writing the preview page (--html)     %7.3f s  %7.3f s" % (median(page_times, 0), median(page_times, 1)))
    return 0 if t_check < t_pack else 1


if __name__ == "__main__":
    sys.exit(main())

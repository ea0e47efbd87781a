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

With --memory it measures peak memory (the maximum resident set size of each
run) instead, for checking, --extract and --html, on sets of few and of many
themes: the benchmark set as it is (3 themes) and with 10 themes (theme
folders 3 to 9 copied from 1 and 2), and a crafted set of one 23000 x 23000
picture made of repeat controls in 3 and in 10 themes (checking only: its
PNG file takes minutes to make). Each figure is set against the bound
  largest unpacked theme file + workers x largest decoded picture + 64 MiB
(workers: one per processor, at most 4).

    python3 bench/view_bench.py [--bin BUILD/bin] [--runs N] [--work DIR] [--memory]

Each time is the median of N runs (default 5).
"""

import argparse
import os
import resource
import shutil
import re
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

# The layouts of the crafted set's files, as format/theme_files.h, format/rle.h
# and format/packed_file.h draw them.
GROUP_NAME_FIELD = 11
PICTURE_NAME_FIELD = 39
INDEX_FILL_BYTE = b"\x02"
SPAN_FILL_BYTE = b"\x50"
GROUP_DIRECTORY_OFFSET = 16
HEADER_ZEROS = 11  # a theme file's header after "Theme"
RLE4_DEPTH = 16
RLE4_COUNT_MAX = 4095
RLE4_REPEAT, RLE4_END_OF_LINE, RLE4_END_OF_IMAGE = 0x2000, 0x4000, 0x8000
PACKED_SUFFIX = ".gz"
INDEX_FILE = "Index.bin"
THEME_FILE = "Theme.bin"
THEME_SLOTS = 10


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


def peak_kib(args, folder):
    """Runs `args` in `folder` under /usr/bin/time and gives its peak resident
    set size in KiB and its standard output; stops the benchmark when it does
    not end with status 0. (The peak of a child that Python forks itself
    would include Python's own.)"""
    with tempfile.NamedTemporaryFile() as report:
        done = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + args, cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            sys.exit("%s ended with status %d" % (" ".join(args), done.returncode))
        return int(open(report.name).read().split()[-1]), done.stdout.decode(errors="replace")


def packed(data):
    return struct.pack("<I", len(data)) + zlib.compress(data, 9)


def write_crafted_set(folder, themes, side=23000):
    """One picture of side x side pixels made of repeat controls, in `themes`
    themes: a few KB packed, 1 GiB decoded."""
    image = bytearray(b"RLE4" + struct.pack("<iii", side, side, RLE4_DEPTH))
    for y in range(side):
        left = side
        while left:
            count = min(left, RLE4_COUNT_MAX)
            left -= count
            control = RLE4_REPEAT | count
            if left == 0:
                control |= RLE4_END_OF_LINE | (RLE4_END_OF_IMAGE if y == side - 1 else 0)
            image += struct.pack("<HH", control, (y * 7) & 0xFFFF)
    span = (len(image) + 3) & ~3
    directory_entry = 16
    record = GROUP_DIRECTORY_OFFSET + directory_entry  # the one group's record
    index = bytearray(b"Index\0\0\0" + struct.pack("<II", 1, GROUP_DIRECTORY_OFFSET))
    index += b"big".ljust(GROUP_NAME_FIELD, b"\0") + INDEX_FILL_BYTE + struct.pack("<I", record)
    index += struct.pack("<II", 1, GROUP_DIRECTORY_OFFSET) + bytes(8)  # its pictures begin at 16, too
    index += b"big.bmp".ljust(PICTURE_NAME_FIELD, b"\0") + INDEX_FILL_BYTE + struct.pack("<II", 0, span)
    index += b"EndOfIndex"
    theme = b"Theme" + bytes(HEADER_ZEROS) + image + SPAN_FILL_BYTE * (span - len(image)) + b"EndOfTheme"
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, INDEX_FILE + PACKED_SUFFIX), "wb") as f:
        f.write(packed(bytes(index)))
    theme_packed = packed(theme)
    for slot in range(themes):
        os.makedirs(os.path.join(folder, str(slot)), exist_ok=True)
        with open(os.path.join(folder, str(slot), THEME_FILE + PACKED_SUFFIX), "wb") as f:
            f.write(theme_packed)


def bound_mib(folder, summary):
    """The bound for a checked set: its largest unpacked theme file (from the
    size fields), plus one decoded picture per worker, plus 64 MiB."""
    largest_theme = 0
    for slot in range(THEME_SLOTS):
        path = os.path.join(folder, str(slot), THEME_FILE + PACKED_SUFFIX)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                largest_theme = max(largest_theme, struct.unpack("<I", f.read(4))[0])
    sizes = [int(w) * int(h) for w, h in re.findall(r"(\d+) x (\d+)", summary)]
    workers = min(os.cpu_count() or 1, 4)
    return (largest_theme + workers * 2 * max(sizes) + 64 * 2**20) / 2**20


def measure_memory(kopra, view, source, work):
    sets = []
    few = os.path.join(work, "mem-3")
    fresh_copy(source, few)
    many = os.path.join(work, "mem-10")
    fresh_copy(source, many)
    for slot in range(3, 10):
        shutil.copytree(os.path.join(many, str(1 + slot % 2)), os.path.join(many, str(slot)))
    for folder in (few, many):
        timed([kopra], folder, expect=0)
        sets.append((folder, ("check", "--extract", "--html")))
    for themes in (3, 10):
        folder = os.path.join(work, "crafted-%d" % themes)
        write_crafted_set(folder, themes)
        sets.append((folder, ("check",)))
    print("%-14s %-10s %12s %12s" % ("set", "run", "peak MiB", "bound MiB"))
    within = True
    for folder, modes in sets:
        _, summary = peak_kib([view, folder], work)
        bound = bound_mib(folder, summary)
        for mode in modes:
            args = [view, folder] if mode == "check" else [view, mode, os.path.join(work, "out"), folder]
            if os.path.isdir(os.path.join(work, "out")):
                shutil.rmtree(os.path.join(work, "out"))
            kib, _ = peak_kib(args, work)
            within = within and kib / 1024 <= bound
            print("%-14s %-10s %12.1f %12.1f" % (os.path.basename(folder), mode, kib / 1024, bound), flush=True)
    print("every run within its bound: %s" % ("yes" if within else "NO"))
    return 0 if within else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"),
                        help="folder holding KOPRA, ORB_ZIP and KOPRA_VIEW (default: build/bin)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", help="scratch folder (default: a new temporary folder)")
    parser.add_argument("--memory", action="store_true", help="measure peak memory instead of time")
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

    if args.memory:
        return measure_memory(kopra, view, source, work)

    # The packed set, as a whole KOPRA run leaves it.
    packed = os.path.join(work, "packed")
    fresh_copy(source, packed)
    timed([kopra], packed, expect=0)
    if not os.path.isfile(os.path.join(packed, INDEX_FILE + PACKED_SUFFIX)):
        sys.exit("KOPRA did not pack the set")
    packed_bytes = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(packed) for f in files
                       if f.endswith(".bin" + PACKED_SUFFIX))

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
        if not os.path.isfile(os.path.join(plain, INDEX_FILE)):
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

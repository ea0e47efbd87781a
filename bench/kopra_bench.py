#!/usr/bin/env python3
"""Times whole runs of the packager KOPRA on a realistic theme set (made by
bench/kopra_theme_set.py: 3 themes, 48 pictures of up to 800 x 480, about
30 MB of BMP) and compares them with their targets:

  1. whole run: KOPRA with ORB_ZIP beside it, in a fresh copy of the set;
     at most 1.10 x the time of the ORB_ZIP runs it starts, done by hand
     the same way (all started, then all waited for) on the same files;
  2. load and write: KOPRA copied alone into an empty folder, with no
     ORB_ZIP on the PATH, so it stops after writing Index.bin and the
     Theme.bin files; at least 300 MB/s of BMP input;
  3. the hand-off's check: before it deletes a file, KOPRA unpacks its
     packed file and compares the two; handoff_bench (a Google Benchmark
     program in the same folder, built with -DKOPRA_BUILD_BENCH=ON) times
     that check of every file, side by side as KOPRA does, on the files left by
     the last run by hand; at most 10 % of the hand-off's time (the whole
     run minus the load-and-write run). Left out when handoff_bench is
     missing;
  4. peak memory of KOPRA (a load-and-write run under /usr/bin/time -v,
     apart from the timed runs): at most
     1.5 x the total size of the encoded images plus 32 MiB. The encoded
     images are measured in the written Theme.bin files, every theme's
     image of every picture, by walking their run-length controls.

    python3 bench/kopra_bench.py [--bin BUILD/bin] [--runs N] [--work DIR]

Each figure is the median of N runs (default 5). Needs /usr/bin/time (the
Debian package "time").
"""

import argparse
import json
import os
import re
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
import kopra_files  # noqa: E402  (the index walk)
import kopra_theme_set  # noqa: E402

MIB = 1024 * 1024
TIME = "/usr/bin/time"

# The RLE4 image's header and control bits, named as in format/rle.h.
RLE4_MAGIC = b"RLE4"
RLE_HEADER_SIZE = 16
RLE4_COUNT_MASK = 0x0FFF
RLE4_REPEAT = 0x2000
RLE4_END_OF_IMAGE = 0x8000


def bmp_bytes(root):
    total = 0
    for folder, _, files in os.walk(root):
        total += sum(os.path.getsize(os.path.join(folder, f)) for f in files if f.endswith("bmp"))
    return total


def fresh_copy(source, target):
    if os.path.isdir(target):
        shutil.rmtree(target)
    shutil.copytree(source, target)


def timed_run(program, folder, env):
    """Runs `program` in `folder`, started directly as the ORB_ZIP runs by
    hand are; returns (seconds, exit status, standard output)."""
    start = time.perf_counter()
    done = subprocess.run([program], cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    return seconds, done.returncode, done.stdout.decode(errors="replace")


def peak_memory(program, folder, env):
    """The peak resident memory in bytes of a run of `program` in `folder`
    (/usr/bin/time -v: the largest of the program and what it waited for)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        subprocess.run([TIME, "-v", "-o", report.name, program], cwd=folder, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = report.read()
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)) * 1024


def zip_by_hand(orb_zip, folder, files):
    """Starts ORB_ZIP -c -9 on every file, then waits for all; returns the
    seconds from the first start to the last end and the runs' processor
    time."""
    start = time.perf_counter()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    runs = [subprocess.Popen([orb_zip, "-c", "-9", f], cwd=folder, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL) for f in files]
    statuses = [r.wait() for r in runs]
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if any(s != 1 for s in statuses):
        sys.exit("ORB_ZIP failed by hand: statuses %s" % statuses)
    processor = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return seconds, processor


def check_seconds(handoff_bench, folder, runs):
    """The median seconds (wall, processor) that handoff_bench takes to
    check every packed file in `folder` against its source."""
    done = subprocess.run([handoff_bench, "--benchmark_filter=BM_CheckPackedFiles",
                           "--benchmark_repetitions=%d" % max(runs, 3),
                           "--benchmark_format=json"],
                          env=dict(os.environ, KOPRA_HANDOFF_FOLDER=folder),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("handoff_bench failed:\n%s" % done.stderr.decode(errors="replace"))
    report = json.loads(done.stdout)
    for b in report["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit("handoff_bench: %s" % b.get("error_message"))
        if b.get("aggregate_name") == "median":
            return b["real_time"] / 1000.0, b["cpu_time"] / 1000.0  # milliseconds
    sys.exit("handoff_bench gave no median")


def rle4_size(data, at):
    """The size of the RLE4 image that begins at `at`, by its controls."""
    if data[at:at + len(RLE4_MAGIC)] != RLE4_MAGIC:
        raise ValueError("no RLE4 image at %d" % at)
    width, height = struct.unpack_from("<ii", data, at + len(RLE4_MAGIC))
    pos = at + RLE_HEADER_SIZE
    units = 0  # 16-bit units: controls and pixels
    if width > 0 and height > 0:
        while True:
            control = data[pos] | (data[pos + 1] << 8)
            count = control & RLE4_COUNT_MASK
            step = 1 + (1 if control & RLE4_REPEAT else count)
            pos += 2 * step
            units += step
            if control & RLE4_END_OF_IMAGE:
                break
    return RLE_HEADER_SIZE + (units + 1) // 2 * 4  # the units fill whole 32-bit words


def encoded_image_bytes(root, themes):
    """The sum of every theme's encoded image sizes, read from the files."""
    index = kopra_files.read(os.path.join(root, "Index.bin"))
    spans = [kopra_files.picture_place(index, group, entry)[0]
             for group in kopra_files.index_groups(index) for entry in group.picture_entries]
    total = 0
    for t in themes:
        data = open(os.path.join(root, str(t), "Theme.bin"), "rb").read()
        total += sum(rle4_size(data, at) for at in spans)
    return total


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"),
                        help="folder holding KOPRA and ORB_ZIP (default: build/bin)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", help="scratch folder (default: a new temporary folder)")
    return parser.parse_args()


def kopra_alone_in(work, kopra):
    """A copy of KOPRA in a folder of its own, and an environment whose PATH
    holds no ORB_ZIP: its runs stop after writing the files."""
    alone = os.path.join(work, "alone")
    os.makedirs(alone, exist_ok=True)
    shutil.copy2(kopra, alone)
    bare_env = dict(os.environ, PATH="/usr/bin:/bin")
    if shutil.which("ORB_ZIP", path=bare_env["PATH"]):
        sys.exit("ORB_ZIP is on /usr/bin:/bin; the load-and-write run would use it")
    return os.path.join(alone, "KOPRA"), bare_env


def time_runs(runs, theme_set, run_dir, themes, kopra, kopra_alone, bare_env, orb_zip):
    """The seconds of each run: whole runs, load-and-write runs, and the
    ORB_ZIP runs by hand (wall and processor time)."""
    whole, alone_times, by_hand, by_hand_cpu = [], [], [], []
    for i in range(runs):
        # 1. The whole run.
        fresh_copy(theme_set, run_dir)
        seconds, status, out = timed_run(kopra, run_dir, dict(os.environ))
        if status != 0 or "Success: Zip file is created!!" not in out:
            sys.exit("whole run failed (status %d):\n%s" % (status, out))
        whole.append(seconds)

        # 2. Load and write only; leaves the uncompressed files.
        fresh_copy(theme_set, run_dir)
        seconds, status, out = timed_run(kopra_alone, run_dir, bare_env)
        if "Success(1)" not in out:
            sys.exit("load-and-write run did not stop at the hand-off (status %d):\n%s" % (status, out))
        alone_times.append(seconds)

        # 3. The same ORB_ZIP runs by hand on those files.
        files = ["Index.bin"] + [os.path.join(str(t), "Theme.bin") for t in themes]
        seconds, processor = zip_by_hand(orb_zip, run_dir, files)
        by_hand.append(seconds)
        by_hand_cpu.append(processor)
        print("run %d: whole %.3f s, load+write %.3f s, ORB_ZIP by hand %.3f s" %
              (i + 1, whole[-1], alone_times[-1], by_hand[-1]), flush=True)
    return whole, alone_times, by_hand, by_hand_cpu


def verdict(ok):
    return "met" if ok else "MISSED"


def print_check(t_check, cpu_check, t_handoff, t_hand, by_hand_cpu):
    """The hand-off's check against the hand-off's time and the runs by hand."""
    share = t_check / t_handoff
    print("check of the packed files %7.3f s  %.1f %% of the hand-off (%.3f s), %.1f %% of the runs by hand"
          "   target <= 10 %%   %s" % (t_check, 100 * share, t_handoff, 100 * t_check / t_hand,
                                      verdict(share <= 0.10)))
    cpu_hand = statistics.median(by_hand_cpu)
    print("  processor time          %7.3f s  %.1f %% of the ORB_ZIP runs' (%.3f s)" %
          (cpu_check, 100 * cpu_check / cpu_hand, cpu_hand))


def print_report(themes, pictures, input_bytes, encoded, runs, timings, check, handoff_bench, peak, whole_peak):
    """The medians against their targets. `timings` as time_runs gives them;
    `check` the hand-off check's (wall, processor) seconds, or None."""
    whole, alone_times, by_hand, by_hand_cpu = timings
    t_whole = statistics.median(whole)
    t_alone = statistics.median(alone_times)
    t_hand = statistics.median(by_hand)
    allowance = 1.5 * encoded + 32 * MIB
    rate = input_bytes / t_alone / 1e6
    ratio = t_whole / t_hand

    print()
    print("theme set: %d themes, %d pictures, %.1f MB of BMP; encoded images %.1f MB" %
          (len(themes), pictures, input_bytes / 1e6, encoded / 1e6))
    print("median of %d runs on %d CPU cores" % (runs, os.cpu_count()))
    print("whole KOPRA run           %7.3f s" % t_whole)
    print("ORB_ZIP runs by hand      %7.3f s" % t_hand)
    print("  ratio                   %7.3f   target <= 1.10   %s" % (ratio, verdict(ratio <= 1.10)))
    print("  whole - load+write - by hand (the hand-off's own cost) %+.3f s" % (t_whole - t_alone - t_hand))
    if check is not None:
        print_check(check[0], check[1], t_whole - t_alone, t_hand, by_hand_cpu)
    else:
        print("check of the packed files: not measured (no %s)" % handoff_bench)
    print("load and write            %7.3f s  %.0f MB/s of BMP   target >= 300 MB/s   %s" %
          (t_alone, rate, verdict(rate >= 300)))
    print("peak memory (KOPRA)       %7.1f MiB  allowance %.1f MiB (1.5 x %.1f MiB + 32)   %s" %
          (peak / MIB, allowance / MIB, encoded / MIB, verdict(peak <= allowance)))
    print("peak memory (whole run, largest of KOPRA and its ORB_ZIP runs) %.1f MiB" % (whole_peak / MIB))


def main():
    args = parse_arguments()
    kopra = os.path.abspath(os.path.join(args.bin, "KOPRA"))
    orb_zip = os.path.abspath(os.path.join(args.bin, "ORB_ZIP"))
    for p in (kopra, orb_zip, TIME):
        if not os.access(p, os.X_OK):
            sys.exit("missing: %s" % p)

    work = args.work or tempfile.mkdtemp(prefix="kopra-bench-")
    os.makedirs(work, exist_ok=True)
    theme_set = os.path.join(work, "set")
    print("making the theme set in %s ..." % theme_set, flush=True)
    kopra_theme_set.make_theme_set(theme_set)
    themes = sorted(int(d) for d in os.listdir(theme_set) if d.isdigit())
    pictures = sum(len(files) for _, _, files in os.walk(theme_set))
    input_bytes = bmp_bytes(theme_set)

    kopra_alone, bare_env = kopra_alone_in(work, kopra)
    run_dir = os.path.join(work, "run")
    timings = time_runs(args.runs, theme_set, run_dir, themes, kopra, kopra_alone, bare_env, orb_zip)

    # The check, on the files of the last run by hand: every file has its
    # packed file beside it, as KOPRA finds them after its ORB_ZIP runs.
    handoff_bench = os.path.abspath(os.path.join(args.bin, "handoff_bench"))
    check = check_seconds(handoff_bench, run_dir, args.runs) if os.access(handoff_bench, os.X_OK) else None

    # Memory, in runs of their own: KOPRA alone (load and write), then the
    # whole run (whose figure is the largest of KOPRA and its ORB_ZIP runs).
    fresh_copy(theme_set, run_dir)
    peak = peak_memory(kopra_alone, run_dir, bare_env)
    encoded = encoded_image_bytes(run_dir, themes)
    fresh_copy(theme_set, run_dir)
    whole_peak = peak_memory(kopra, run_dir, dict(os.environ))

    print_report(themes, pictures, input_bytes, encoded, args.runs, timings, check, handoff_bench, peak,
                 whole_peak)
    if not args.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

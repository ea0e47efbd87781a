#!/usr/bin/env python3
"""Times two builds of the programs side by side on the same theme set, to
show what putting every file operation behind the file system seam costs:
the runs of the two builds take turns, and each figure is the median of N
runs (wall time), with the ratio new / base.

  1. KOPRA load and write: KOPRA copied alone into an empty folder, with no
     ORB_ZIP on the PATH, so it stops after writing Index.bin and the
     Theme.bin files, in a fresh copy of the set;
  2. KOPRA_VIEW's check of the packed set (made once by the new build);
  3. KOPRA_VIEW --tree of that set into a new folder.

The set is the packager benchmark's (bench/kopra_theme_set.py: 3 themes,
48 BMP pictures of up to 800 x 480, about 30 MB).

    python3 bench/seam_bench.py --base BASE/bin --new NEW/bin [--runs N] [--work DIR]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from view_bench import timed  # noqa: E402


def kopra_alone(work, name, kopra):
    """A copy of KOPRA in a folder of its own: with no ORB_ZIP beside it or
    on the PATH, its runs stop after writing the files."""
    folder = os.path.join(work, "alone-" + name)
    os.makedirs(folder, exist_ok=True)
    alone = os.path.join(folder, "KOPRA")
    shutil.copy2(kopra, alone)
    return alone


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", required=True, help="folder holding the base build's programs")
    parser.add_argument("--new", required=True, help="folder holding the new build's programs")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="seam-bench-"))
    theme_set = os.path.join(work, "set")
    if not os.path.isdir(theme_set):
        subprocess.run([sys.executable, os.path.join(HERE, "kopra_theme_set.py"), theme_set], check=True,
                       stdout=subprocess.DEVNULL)
    env = dict(os.environ, PATH="/usr/bin:/bin")
    builds = {"base": os.path.abspath(args.base), "new": os.path.abspath(args.new)}
    alone = {name: kopra_alone(work, name, os.path.join(folder, "KOPRA")) for name, folder in builds.items()}

    # The packed set both viewers check, made once with the new build.
    packed = os.path.join(work, "packed")
    shutil.rmtree(packed, ignore_errors=True)
    shutil.copytree(theme_set, packed)
    timed([os.path.join(builds["new"], "KOPRA")], packed, env, expect=0)

    times = {(step, name): [] for step in ("load+write", "check", "tree") for name in builds}
    run_dir = os.path.join(work, "run")
    for run in range(args.runs):
        for name, folder in builds.items():
            shutil.rmtree(run_dir, ignore_errors=True)
            shutil.copytree(theme_set, run_dir)
            times[("load+write", name)].append(timed([alone[name]], run_dir, env, expect=1)[0])
            times[("check", name)].append(timed([os.path.join(folder, "KOPRA_VIEW"), packed], work, env,
                                                expect=0)[0])
            tree = os.path.join(work, "tree-" + name)
            shutil.rmtree(tree, ignore_errors=True)
            times[("tree", name)].append(timed([os.path.join(folder, "KOPRA_VIEW"), "--tree", tree, packed], work,
                                               env, expect=0)[0])
        print("run %d done" % (run + 1), file=sys.stderr)

    print("%-12s %10s %10s %7s   (median of %d runs, wall time)" % ("step", "base s", "new s", "ratio", args.runs))
    for step in ("load+write", "check", "tree"):
        base = statistics.median(times[(step, "base")])
        new = statistics.median(times[(step, "new")])
        print("%-12s %10.3f %10.3f %7.3f" % (step, base, new, new / base))


if __name__ == "__main__":
    main()

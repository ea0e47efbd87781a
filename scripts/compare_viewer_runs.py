#!/usr/bin/env python3
"""Compares a Linux and a Windows (wine) KOPRA_VIEW --extract run.

The summaries must be the same (CR LF under Windows, names in the ANSI code
page, the output folder named as given), and so must every PNG file, byte
for byte: both builds use the same libpng and zlib with the same settings.

    python3 scripts/compare_viewer_runs.py WORK LINUX_STATUS WINDOWS_STATUS ANSI_CODE_PAGE

WORK holds linux-view.out, windows-view.out and the extracted folders
linux-png and windows-png. Exits with 1 and names every difference on
standard error.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from kopra_files import files_under, read  # noqa: E402


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    work, linux_status, windows_status, acp = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    problems = []
    # Each names its own output folder.
    lin = read(os.path.join(work, "linux-view.out")).decode("utf-8", "replace")
    lin = lin.replace(os.path.join(work, "linux-png"), "<out>")
    win = read(os.path.join(work, "windows-view.out")).replace(b"\r\n", b"\n").decode("cp" + acp, "replace")
    win = win.replace(os.path.join(work, "windows-png"), "<out>")
    if lin != win:
        problems.append("the viewer summaries differ:\n--- Linux\n%s\n--- Windows\n%s" % (lin[-2000:], win[-2000:]))
    if linux_status != 0 or windows_status != 0:
        problems.append("viewer status %d on Linux, %d under wine (0 expected)" % (linux_status, windows_status))
    a, b = files_under(os.path.join(work, "linux-png")), files_under(os.path.join(work, "windows-png"))
    if set(a) != set(b):
        problems.append("the extracted files differ: only Linux %s, only Windows %s" %
                        (sorted(set(a) - set(b))[:10], sorted(set(b) - set(a))[:10]))
    if not a:
        problems.append("the Linux viewer extracted nothing")
    same = 0
    for name in sorted(a):
        if name in b:
            if read(a[name]) == read(b[name]):
                same += 1
            else:
                problems.append("%s differs" % name)
    print("  PNG files identical byte for byte: %d of %d" % (same, len(a)))
    if problems:
        for p in problems[:20]:
            print("windows-check: DIFFERENCE: " + p, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()

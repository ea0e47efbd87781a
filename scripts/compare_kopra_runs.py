#!/usr/bin/env python3
"""Compares a Linux and a Windows (wine) KOPRA run over the same theme set.

Console text (the Windows one with CR LF line ends), exit status, the files
left behind, and every packed file unpacked byte for byte. Index.bin holds
each name in the form of the narrow file calls: UTF-8 on Linux, the ANSI
code page under Windows, so the Windows index is compared with the Linux one
whose names are re-encoded.

    python3 scripts/compare_kopra_runs.py WORK LINUX_STATUS WINDOWS_STATUS ANSI_CODE_PAGE

WORK holds linux.out, windows.out and the two packed sets linux/set and
windows/set. Exits with 1 and names every difference on standard error.
"""

import os
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import kopra_files  # noqa: E402
from kopra_files import read, unpack  # noqa: E402

# Overrides named in another case than theme 0's: (theme, group, picture).
CASE_OVERRIDES = [("1", "big", "Wallpaper.bmp"), ("3", "icons_", "i.bmp"),
                  ("3", "small", "Small1.bmp"), ("3", "0", "caf\u00e9.bmp")]
EXPECTED_PACKED = ["0/Theme.bin.gz", "1/Theme.bin.gz", "3/Theme.bin.gz", "Index.bin.gz"]


def console(raw, folder, windows, acp):
    """The console text with the set's folder named <set>. Messages that name
    a file name it by its full path: the same once the folder of each copy
    is replaced and backslashes are read as slashes. The Windows programs
    print names in the ANSI code page."""
    lines = []
    for line in raw.decode("cp" + acp if windows else "utf-8", "replace").split("\n"):
        if folder in line:
            line = line.replace(folder, "<set>")
            if windows:
                line = line.replace("\\", "/")
        lines.append(line)
    return "\n".join(lines)


def compare_consoles(work, acp, problems):
    lin_out, win_out = read(os.path.join(work, "linux.out")), read(os.path.join(work, "windows.out"))
    bare = [i for i in range(len(win_out))
            if win_out[i:i + 1] == b"\n" and (i == 0 or win_out[i - 1:i] != b"\r")]
    if bare:
        problems.append("KOPRA.exe wrote %d line feeds without CR (first at byte %d)" % (len(bare), bare[0]))
    if b"\r" in lin_out:
        problems.append("the Linux KOPRA wrote a CR")
    lin_set = os.path.join(work, "linux", "set")
    win_set = "Z:" + os.path.join(work, "windows", "set").replace("/", "\\")
    lin_text = console(lin_out, lin_set, False, acp)
    win_text = console(win_out.replace(b"\r\n", b"\n"), win_set, True, acp)
    if lin_text != win_text:
        problems.append("the console texts differ:\n--- Linux\n%s\n--- Windows\n%s" % (lin_text, win_text))
    else:
        print("  console texts: the same (CR LF under Windows)")


def check_overrides(lin, problems):
    """The overrides named in another case are taken (the Linux run; the
    Windows run is compared with it byte for byte)."""
    try:
        index = unpack(lin["Index.bin.gz"])
        base_theme = unpack(lin["0/Theme.bin.gz"])
        for theme, group, name in CASE_OVERRIDES:
            own = kopra_files.picture_span(index, unpack(lin[theme + "/Theme.bin.gz"]), group, name)
            base = kopra_files.picture_span(index, base_theme, group, name)
            if own is None or own == base:
                problems.append("theme %s does not take its own %s/%s named in another case" % (theme, group, name))
    except (KeyError, ValueError, zlib.error) as e:
        problems.append("cannot look at the overrides: %s" % e)


def compare_packed(lin, win, packed, acp, problems):
    same_packed = 0
    for name in packed:
        if name not in win:
            continue
        try:
            a, b = unpack(lin[name]), unpack(win[name])
        except (ValueError, zlib.error) as e:
            problems.append(str(e))
            continue
        if name == "Index.bin.gz" and acp != "65001":
            a = kopra_files.index_with_names_recoded(a, "cp" + acp)
        if a != b:
            at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
            problems.append("%s unpacks differently: %d bytes on Linux, %d under wine, first difference at %d"
                            % (name, len(a), len(b), at))
        else:
            print("  %-16s %7d bytes unpacked, identical" % (name, len(a)))
        if read(lin[name]) == read(win[name]):
            same_packed += 1
    print("  packed files identical byte for byte as well: %d of %d" % (same_packed, len(packed)))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    work, linux_status, windows_status, acp = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    problems = []
    compare_consoles(work, acp, problems)
    if linux_status != windows_status:
        problems.append("exit status %d on Linux, %d under wine" % (linux_status, windows_status))

    lin = kopra_files.files_under(os.path.join(work, "linux", "set"))
    win = kopra_files.files_under(os.path.join(work, "windows", "set"))
    if set(lin) != set(win):
        problems.append("the files left differ: only Linux %s, only Windows %s" %
                        (sorted(set(lin) - set(win)), sorted(set(win) - set(lin))))
    packed = sorted(n for n in lin if n.endswith(kopra_files.PACKED_SUFFIX))
    if packed != EXPECTED_PACKED:
        problems.append("packed files of the Linux run: %s, expected %s" % (packed, EXPECTED_PACKED))
    for name in lin:
        if name.endswith(".bin"):
            problems.append("an uncompressed file stayed: %s" % name)

    check_overrides(lin, problems)
    compare_packed(lin, win, packed, acp, problems)
    for name in lin:
        if not name.endswith(kopra_files.PACKED_SUFFIX) and name in win and read(lin[name]) != read(win[name]):
            problems.append("input file changed: %s" % name)

    if problems:
        for p in problems:
            print("windows-check: DIFFERENCE: " + p, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()

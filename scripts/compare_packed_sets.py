#!/usr/bin/env python3
"""Two runs that packed the same set: every packed file must unpack to the
same bytes.

    python3 scripts/compare_packed_sets.py FIRST_SET SECOND_SET

Exits with a message naming the first difference.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from kopra_files import PACKED_SUFFIX, files_under, unpack  # noqa: E402


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    a, b = files_under(sys.argv[1], PACKED_SUFFIX), files_under(sys.argv[2], PACKED_SUFFIX)
    if not a or set(a) != set(b):
        sys.exit("packed files: %s in the first set, %s in the second" % (sorted(a), sorted(b)))
    for name in sorted(a):
        try:
            same = unpack(a[name]) == unpack(b[name])
        except ValueError as e:
            sys.exit(str(e))
        if not same:
            sys.exit("%s unpacks differently" % name)
    print("  the same %d packed files in both sets, unpacked byte for byte" % len(a))


if __name__ == "__main__":
    main()

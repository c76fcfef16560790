#!/usr/bin/env python3
"""Reads the export table of our PCDLIB32.dll from the file itself: the ten
operations at their ordinals and without names, exactly as the module binds
them, and the exports of pcdlib.h by their undecorated names.

Usage: pcdlib32_exports_test.py path/to/PCDLIB32.dll
Exit 0 when every check holds, 1 on a failed check, 77 (skip) when the
pefile package is missing.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pe_check  # noqa: E402

ORDINALS = {2, 3, 5, 6, 7, 27, 28, 29, 61, 79}
# The exports by name and their ordinals (pcdlib/shim/named_exports.def).
NAMES = {
    "pcdGetDamageReport": 80,
    "pcdReadMetadata": 81,
    "pcdSetThreadOptions": 82,
    "pcdGetLastRefusal": 83,
    "pcdDescribe64Base": 84,
    "pcdOpen64Base": 85,
    "pcdRead64Base": 86,
    "pcdClose64Base": 87,
    "pcdSetNextExtension": 88,
    "pcdSetNextSource": 90,
    "pcdDescribeOverview": 91,
    "pcdReadThumbnail": 92,
    "pcdReadHighlights": 96,
    "pcdRender16": 98,
    "pcdGetCounts": 100,
}


def main(path):
    pe = pe_check.load(path)
    checks = pe_check.Checks()
    symbols = pe.DIRECTORY_ENTRY_EXPORT.symbols
    named = {s.name.decode(): s.ordinal for s in symbols if s.name is not None}
    nameless = {s.ordinal for s in symbols if s.name is None and s.address}
    checks.check(named == NAMES, f"exported names {sorted(named.items())}, expected "
                 f"{sorted(NAMES.items())}")
    checks.check(nameless == ORDINALS,
                 f"ordinals without a name {sorted(nameless)}, expected {sorted(ORDINALS)}")
    checks.check(not set(named.values()) & ORDINALS,
                 f"a name sits at one of the ten ordinals: {named}")
    return checks.finish(f"ten ordinals without names, the names at theirs: {sorted(named.items())}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))

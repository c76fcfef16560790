#!/usr/bin/env python3
"""Reads the export table of our PCDLIB32.dll from the file itself: the ten
operations at their ordinals and without names, exactly as the module binds
them, and the two exports of pcdlib.h by their undecorated names.

Usage: pcdlib32_exports_test.py path/to/PCDLIB32.dll
Exit 0 when every check holds, 1 on a failed check, 77 (skip) when the
pefile package is missing.
"""
import sys

try:
    import pefile
except ImportError:
    print("SKIP: python3-pefile is not installed")
    sys.exit(77)

ORDINALS = {2, 3, 5, 6, 7, 27, 28, 29, 61, 79}
NAMES = {"pcdGetDamageReport", "pcdReadMetadata"}


def main(path):
    pe = pefile.PE(path, fast_load=False)
    failures = []
    symbols = pe.DIRECTORY_ENTRY_EXPORT.symbols
    named = {s.name.decode(): s.ordinal for s in symbols if s.name is not None}
    nameless = {s.ordinal for s in symbols if s.name is None and s.address}
    if set(named) != NAMES:
        failures.append(f"exported names {sorted(named)}, expected {sorted(NAMES)}")
    if nameless != ORDINALS:
        failures.append(f"ordinals without a name {sorted(nameless)}, expected {sorted(ORDINALS)}")
    if set(named.values()) & ORDINALS:
        failures.append(f"a name sits at one of the ten ordinals: {named}")
    for message in failures:
        print("FAIL:", message)
    if not failures:
        print("ten ordinals without names, two names:", sorted(named.items()))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))

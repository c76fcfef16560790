#!/usr/bin/env python3
"""TARNKERN.dll as the module and the host bind it: the module's import
definitions (src/platform/tarnkern.def) name every ordinal it uses, and each
must be exported without a name; the host's functions are exported by
name; the DLL needs no runtime DLL beyond the system's.

Usage: exports_test.py path/to/TARNKERN.dll path/to/tarnkern.def
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import pe_check  # noqa: E402

ORDINALS = [134, 163, 174, 175, 179]
HOST_NAMES = {"TkFreeBitmap", "TkReadPalette", "TkFreePalette", "TkGetCounts"}


def main(dll_path, module_def):
    pe = pe_check.load(dll_path)
    checks = pe_check.Checks()
    checks.check(pe.FILE_HEADER.Machine == 0x14C, "not an i386 image")

    exports = {e.ordinal: (e.name.decode() if e.name else None)
               for e in pe.DIRECTORY_ENTRY_EXPORT.symbols}
    with open(module_def) as f:
        wanted = [int(n) for n in re.findall(r"@(\d+)\s+NONAME", f.read())]
    checks.check(sorted(wanted) == ORDINALS, f"unexpected ordinals in {module_def}: {wanted}")
    for ordinal in wanted:
        checks.check(ordinal in exports, f"ordinal {ordinal} is not exported")
        checks.check(exports.get(ordinal) is None,
                     f"ordinal {ordinal} carries the name {exports.get(ordinal)}")

    names = {name for name in exports.values() if name}
    checks.check(names == HOST_NAMES, f"named exports {sorted(names)}, wanted {sorted(HOST_NAMES)}")

    imports = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    checks.check(imports <= {"kernel32.dll", "msvcrt.dll"}, f"imports {sorted(imports)}")
    return checks.finish("the module's ordinals without names, the host's names, system DLLs only")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))

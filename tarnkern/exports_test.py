#!/usr/bin/env python3
"""TARNKERN.dll as the module and the host bind it: the module's import
definitions (src/platform/tarnkern.def) name every ordinal it uses, and each
must be exported without a name; the host's functions are exported by
name; the DLL needs no runtime DLL beyond the system's."""

import re
import sys

import pefile

dll_path, module_def = sys.argv[1], sys.argv[2]
pe = pefile.PE(dll_path)
failures = []

if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]:
    failures.append("not an i386 image")

exports = {e.ordinal: (e.name.decode() if e.name else None)
           for e in pe.DIRECTORY_ENTRY_EXPORT.symbols}
wanted = [int(n) for n in re.findall(r"@(\d+)\s+NONAME", open(module_def).read())]
if sorted(wanted) != [134, 163, 174, 175, 179]:
    failures.append("unexpected ordinals in %s: %s" % (module_def, wanted))
for ordinal in wanted:
    if ordinal not in exports:
        failures.append("ordinal %d is not exported" % ordinal)
    elif exports[ordinal] is not None:
        failures.append("ordinal %d carries the name %s" % (ordinal, exports[ordinal]))

names = {name for name in exports.values() if name}
host_names = {"TkFreeBitmap", "TkReadPalette", "TkFreePalette", "TkGetCounts"}
if names != host_names:
    failures.append("named exports %s, wanted %s" % (sorted(names), sorted(host_names)))

imports = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
if not imports <= {"kernel32.dll", "msvcrt.dll"}:
    failures.append("imports %s" % sorted(imports))

for failure in failures:
    print("FAIL: " + failure)
sys.exit(1 if failures else 0)

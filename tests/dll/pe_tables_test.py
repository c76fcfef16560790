#!/usr/bin/env python3
"""Reads the module's export and import tables from the DLL file itself.

Usage: pe_tables_test.py path/to/pcdfilter.dll
Exit 0 when every check holds, 1 on a failed check, 77 (skip) when the
pefile package is missing.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pe_check  # noqa: E402

EXPORTS = {
    "DllMain": 1,
    "fltInfo": 100,
    "fltLoad": 101,
    "fltSave": 102,
    "fltGetRes": 103,
    "fltEnumDimensions": 105,
    "fltGetDimension": 107,
}
KERNEL32 = {"TlsAlloc", "TlsFree", "TlsGetValue", "TlsSetValue",
            "GlobalLock", "GlobalUnlock", "GlobalSize", "lstrcpyA"}
PCDLIB32 = {2, 3, 5, 6, 7, 27, 28, 29, 61, 79}
TARNKERN = {134, 163, 174, 175, 179}


def main(path):
    pe = pe_check.load(path)
    checks = pe_check.Checks()
    check = checks.check

    check(pe.FILE_HEADER.Machine == 0x14C, "machine is not i386")
    check(pe.OPTIONAL_HEADER.Magic == 0x10B, "not a PE32 image")
    check(pe.FILE_HEADER.Characteristics & 0x2000, "not a DLL")

    # Exports: seven names at their ordinals, base 1, 107 slots, the rest empty.
    exp = pe.DIRECTORY_ENTRY_EXPORT.struct
    check(exp.Base == 1, f"ordinal base {exp.Base}, expected 1")
    check(exp.NumberOfFunctions == 107, f"{exp.NumberOfFunctions} export slots, expected 107")
    check(exp.NumberOfNames == len(EXPORTS), f"{exp.NumberOfNames} export names, expected 7")
    eat = [pe.get_dword_at_rva(exp.AddressOfFunctions + 4 * i)
           for i in range(exp.NumberOfFunctions)]
    named = {}
    for sym in pe.DIRECTORY_ENTRY_EXPORT.symbols:
        if sym.name is not None:
            named[sym.name.decode()] = sym.ordinal
    check(named == EXPORTS, f"exported names and ordinals {sorted(named.items())}")
    for name in named:
        check("@" not in name and not name.startswith("_"), f"decorated export name {name!r}")
    wanted = set(EXPORTS.values())
    for ordinal in range(exp.Base, exp.Base + exp.NumberOfFunctions):
        rva = eat[ordinal - exp.Base]
        if ordinal in wanted:
            check(rva != 0, f"ordinal {ordinal} is empty")
        else:
            check(rva == 0, f"ordinal {ordinal} should be empty, holds {rva:#x}")
    # The system calls DllMain itself, so it must be the entry point.
    dllmain = EXPORTS["DllMain"] - exp.Base
    check(0 <= dllmain < len(eat) and pe.OPTIONAL_HEADER.AddressOfEntryPoint == eat[dllmain],
          "the entry point is not DllMain")

    # Imports: KERNEL32 by name, the two outside libraries by ordinal only.
    imports = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        imports[entry.dll.decode().upper()] = entry.imports
    check(set(imports) == {"KERNEL32.DLL", "PCDLIB32.DLL", "TARNKERN.DLL"},
          f"imported DLLs {sorted(imports)}")
    check(not hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"), "delay-load imports present")

    kernel = imports.get("KERNEL32.DLL", [])
    kernel_names = {i.name.decode() for i in kernel if i.name is not None}
    check(all(i.name is not None for i in kernel), "KERNEL32 imported by ordinal")
    check(kernel_names == KERNEL32, f"KERNEL32 functions {sorted(kernel_names)}")

    for dll, ordinals in (("PCDLIB32.DLL", PCDLIB32), ("TARNKERN.DLL", TARNKERN)):
        entries = imports.get(dll, [])
        by_name = [str(i.name) for i in entries if not i.import_by_ordinal]
        check(not by_name, f"{dll} imported by name: {by_name}")
        got = {i.ordinal for i in entries if i.import_by_ordinal}
        check(got == ordinals, f"{dll} ordinals {sorted(got)}, expected {sorted(ordinals)}")

    return checks.finish("export and import tables as expected")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))

#!/usr/bin/env python3
"""Checks that the built DLLs and programs use vector registers (MMX, SSE,
AVX) only in their vector kernels (the library's, the JPEG encoder's), so
that they load and run on a processor without SSE2: the build's own flags
assume no vector unit, and a kernel is only called when CPUID says its
instructions are there.

Usage: vector_code_test.py OBJDUMP FILE...
Exit 0 when every check holds, 1 when a function outside the kernels uses
a vector register (or PCDLIB32.dll or pcdconvert.exe has no kernels at all,
which would mean the check sees nothing), 77 (skip) when OBJDUMP is missing.
"""
import re
import shutil
import subprocess
import sys

# pcd::...Sse2(...), pcd::...Avx2(...) and their templates, mangled
KERNEL = re.compile(r"(Sse2|Avx2)[EI]")
VECTOR = re.compile(r"%(xmm|ymm|zmm|mm)[0-9]")

objdump, dlls = sys.argv[1], sys.argv[2:]
if shutil.which(objdump) is None:
    print(f"SKIP: {objdump} not found")
    sys.exit(77)

failures = []
for dll in dlls:
    listing = subprocess.run([objdump, "-d", dll], capture_output=True, text=True, check=True)
    function, users = "(none)", {}
    for line in listing.stdout.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if m:
            function = m.group(1)
        elif VECTOR.search(line):
            users[function] = users.get(function, 0) + 1
    # Labels that begin with a dot name a section's data the linker put
    # among the code (a program's exception tables), not a function.
    outside = sorted(f for f in users if not KERNEL.search(f) and not f.startswith("."))
    kernels = sorted(f for f in users if KERNEL.search(f))
    print(f"{dll}: {len(kernels)} kernels use vector registers")
    for f in outside:
        failures.append(f"{dll}: {f} uses vector registers ({users[f]} instructions)")
    if dll.lower().endswith(("pcdlib32.dll", "pcdconvert.exe")) and not kernels:
        failures.append(f"{dll}: no vector kernel found (symbols stripped?)")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)

"""Round trip under wine: a picture through pcdwrite.exe, then through
pcdfilter.dll and our PCDLIB32.dll (pcdconvert.exe) at 3072 x 2048, against
the picture.

  roundtrip_wine.py WINE_RUN BIN_DIR WORK_DIR

Prints the PSNR of each picture; fails below the floor stated for it (the
pattern's one-pixel lines and colour edges lose most to half-size chroma).
Exit 77 when pcdconvert.exe was not built.
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

WINE_RUN, BIN, WORK = sys.argv[1:4]
FLOORS = {"photo": 44.0, "pattern": 30.0}


def dos(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    for exe in ("pcdwrite.exe", "pcdconvert.exe"):
        if not os.path.isfile(os.path.join(BIN, exe)):
            print("SKIP: %s was not built" % exe)
            return 77
    os.makedirs(WORK, exist_ok=True)
    failures = 0
    for name, floor in FLOORS.items():
        src = os.path.join(WORK, name + ".ppm")
        pcd = os.path.join(WORK, name + ".pcd")
        png = os.path.join(WORK, name + "_5.png")
        subprocess.run([WINE_RUN, os.path.join(BIN, "pcdwrite.exe"), "--quiet", "--synthetic", name,
                        "--save-picture", dos(src), dos(pcd)], check=True)
        # The writer inverts the plain matrix: the round trip holds with the
        # highlights clipped (pcdconvert rolls them off unless told).
        subprocess.run([WINE_RUN, os.path.join(BIN, "pcdconvert.exe"), "convert", dos(pcd), dos(png),
                        "--resolution", "5", "--highlights", "clip"], check=True,
                       capture_output=True)
        a = np.asarray(Image.open(src).convert("RGB")).astype(np.float64)
        b = np.asarray(Image.open(png).convert("RGB")).astype(np.float64)
        if a.shape != b.shape:
            print("%s: size %s, expected %s" % (name, b.shape, a.shape))
            failures += 1
            continue
        psnr = 10 * np.log10(255.0 ** 2 / ((a - b) ** 2).mean())
        print("%s: PSNR %.2f dB at 3072 x 2048 (floor %.1f)" % (name, psnr, floor))
        failures += psnr < floor
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

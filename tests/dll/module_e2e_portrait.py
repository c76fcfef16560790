#!/usr/bin/env python3
"""A portrait picture written by ImageMagick (stored turned, flagged for a
quarter turn) loaded through the real pcdfilter.dll under wine comes out
512 x 768 and upright: equal to ImageMagick's own upright decode at the
YCC level, in 8-bit grey (the luma through the gain) and in 24-bit colour
(the planes through the conversion, computed here in integers).

    module_e2e_portrait.py WINE_RUN DUMP_EXE WORK_DIR
Exit status 0 pass, 1 fail, 77 skipped (ImageMagick missing)."""
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image, ImageDraw


def load(wine_run, dump_exe, path, rung, output, work):
    out = os.path.join(work, f"loaded_{output}.bin")
    env = dict(os.environ, PCDLIB_OUTPUT=output)
    subprocess.run([wine_run, dump_exe, path, str(rung), out], check=True, env=env,
                   cwd=os.path.dirname(dump_exe))
    with open(out, "rb") as f:
        header = f.readline().split()
        width, height, bits, origin = map(int, header)
        data = np.frombuffer(f.read(), np.uint8)
    rows = data.reshape(height, width * bits // 8)
    if origin == 2:  # the whole-image path: the bottom row came first
        rows = rows[::-1]
    return width, height, bits, origin, rows


def convert(y, c1, c2):
    """PhotoYCC to display RGB, rounded halves up and clipped: the decimal
    constants make exact integer forms at 10^4 and 10^7."""
    y, c1, c2 = (a.astype(np.int64) for a in (y, c1, c2))
    r = (13584 * y + 18215 * (c2 - 137) + 5000) // 10000
    g = (13584000 * y - 4302726 * (c1 - 156) - 9271435 * (c2 - 137) + 5000000) // 10000000
    b = (13584 * y + 22179 * (c1 - 156) + 5000) // 10000
    return [np.clip(v, 0, 255) for v in (r, g, b)]


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    wine_run, dump_exe, work = argv[1:]
    if shutil.which("convert") is None:
        print("SKIP: ImageMagick not installed")
        return 77
    os.makedirs(work, exist_ok=True)
    png = os.path.join(work, "portrait.png")
    im = Image.new("RGB", (1024, 1536), (30, 60, 120))
    d = ImageDraw.Draw(im)
    d.rectangle([100, 100, 300, 700], fill=(250, 220, 0))       # the F's stem
    d.rectangle([100, 100, 600, 200], fill=(250, 220, 0))
    d.rectangle([100, 380, 450, 470], fill=(250, 220, 0))
    d.ellipse([650, 1150, 950, 1450], fill=(220, 20, 20))       # disc, lower right
    for x in range(1024):
        d.line([(x, 1500), (x, 1535)], fill=(x // 4, x // 4, x // 4))
    im.save(png)
    pcd = os.path.join(work, "portrait.pcd")
    subprocess.run(["convert", png, pcd], check=True)
    raw = os.path.join(work, "im.rgb")
    subprocess.run(["convert", f"PCDS:{pcd}[3]", "-depth", "8", f"rgb:{raw}"], check=True)
    planes = np.fromfile(raw, np.uint8).reshape(768, 512, 3)  # upright Y, U(C1), U(C2)

    failures = 0
    w, h, bits, origin, grey = load(wine_run, dump_exe, pcd, 3, "grey8", work)
    print(f"grey8: {w}x{h} at {bits} bits, row origin {origin}")
    expected = np.clip((13584 * planes[:, :, 0].astype(np.int64) + 5000) // 10000, 0, 255)
    ok = (w, h, bits, origin) == (512, 768, 8, 2) and np.array_equal(grey, expected)
    print(("ok   " if ok else "FAIL ") + "grey8 upright equals ImageMagick's luma through the gain")
    failures += not ok

    w, h, bits, origin, rgb = load(wine_run, dump_exe, pcd, 3, "rgb24", work)
    print(f"rgb24: {w}x{h} at {bits} bits, row origin {origin}")
    bgr = rgb.reshape(h, w, 3)
    r, g, b = convert(planes[:, :, 0], planes[:, :, 1], planes[:, :, 2])
    ok = (w, h, bits) == (512, 768, 24) and all(
        np.array_equal(bgr[:, :, i], v) for i, v in ((2, r), (1, g), (0, b)))
    print(("ok   " if ok else "FAIL ") + "rgb24 upright equals ImageMagick's planes through the matrix")
    failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

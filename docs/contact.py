#!/usr/bin/env python3
"""Draws docs/contact.png: the contact sheet of a two-session Photo CD made
here, as a raw Mode 2 .bin with its .cue sheet, and prints what converting
that disc says.

  contact.py PCDWRITE BIN OUT.png

PCDWRITE is our writer (build/native/bin/pcdwrite), BIN the win32 build's
bin/ (pcdconvert.exe, mkraw.exe, run through scripts/wine-run). Needs
genisoimage, numpy and Pillow. The disc: eight pictures drawn here (no
sample file), four of them stored on their side or upside down as a
scanner stores portraits, written as Base-only Image Pacs with scan times
a day apart; IMG0001-IMG0004 in session 1, IMG0005-IMG0008 and the overview
of all eight (each thumbnail the Base/16 image of its Image Pac, with its
rotation) in session 2, after the recorder's gap.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

W, H = 768, 512
GAP = 11250 + 150  # the recorder's gap between sessions, and the pregap


def grid(w, h):
    y, x = np.mgrid[0:h, 0:w]
    return x / w, y / h


def sunset(w, h):
    x, y = grid(w, h)
    sky = np.stack([0.95 - 0.3 * y, 0.45 + 0.2 * y * (1 - y), 0.35 + 0.4 * y], -1)
    sun = ((x - 0.62) ** 2 * (w / h) ** 2 + (y - 0.55) ** 2) < 0.012
    sky[sun] = [1.0, 0.9, 0.55]
    sky[y > 0.72 + 0.04 * np.sin(9 * x)] = [0.12, 0.1, 0.14]
    return sky


def sea(w, h):
    x, y = grid(w, h)
    img = np.stack([0.55 + 0 * x, 0.75 + 0 * x, 0.95 + 0 * x], -1)
    water = y > 0.45
    waves = 0.5 + 0.5 * np.sin(60 * y + 6 * np.sin(7 * x))
    img[water] = np.stack([0.05 + 0.1 * waves, 0.3 + 0.2 * waves, 0.55 + 0.2 * waves], -1)[water]
    boat = (abs(x - 0.3) < 0.08) & (abs(y - 0.47) < 0.02)
    img[boat] = [0.8, 0.15, 0.1]
    img[(abs(x - 0.3) < 0.004) & (y > 0.3) & (y < 0.46)] = [0.2, 0.15, 0.1]
    return img


def forest(w, h):
    x, y = grid(w, h)
    img = np.stack([0.7 + 0.2 * y, 0.85 + 0 * y, 0.7 - 0.2 * y], -1)
    for k in range(9):
        cx = 0.06 + k * 0.11
        tree = (abs(x - cx) < (y - 0.15 - 0.05 * (k % 3)) * 0.22) & (y < 0.8)
        img[tree] = [0.1, 0.35 + 0.05 * (k % 3), 0.15]
        img[(abs(x - cx) < 0.012) & (y >= 0.8) & (y < 0.9)] = [0.35, 0.2, 0.1]
    img[y >= 0.9] = [0.3, 0.45, 0.2]
    return img


def rings(w, h):
    x, y = grid(w, h)
    r = np.hypot((x - 0.5) * w / h, y - 0.5)
    return np.stack([0.5 + 0.5 * np.sin(40 * r), 0.5 + 0.5 * np.sin(40 * r + 2.1),
                     0.5 + 0.5 * np.sin(40 * r + 4.2)], -1)


def mountains(w, h):
    x, y = grid(w, h)
    img = np.stack([0.6 + 0.3 * y, 0.75 + 0.2 * y, 0.95 + 0 * y], -1)
    for k, (cx, top, colour) in enumerate([(0.25, 0.3, (0.35, 0.38, 0.45)),
                                           (0.7, 0.2, (0.45, 0.47, 0.55)),
                                           (0.5, 0.45, (0.25, 0.3, 0.3))]):
        img[y > top + 1.3 * abs(x - cx)] = colour
        snow = (y > top + 1.3 * abs(x - cx)) & (y < top + 0.08) & (k < 2)
        img[snow] = [0.97, 0.97, 1.0]
    return img


def flowers(w, h):
    x, y = grid(w, h)
    img = np.stack([0.25 + 0.1 * y, 0.55 + 0.1 * y, 0.2 + 0 * y], -1)
    rng = np.random.default_rng(7)
    colours = [(0.95, 0.2, 0.3), (1.0, 0.85, 0.2), (0.7, 0.3, 0.9), (1.0, 1.0, 1.0)]
    for _ in range(60):
        cx, cy, s = rng.random(), rng.random(), 0.01 + 0.02 * rng.random()
        img[((x - cx) * w / h) ** 2 + (y - cy) ** 2 < s * s] = colours[rng.integers(4)]
    return img


def night(w, h):
    x, y = grid(w, h)
    img = np.stack([0.03 + 0.1 * y, 0.05 + 0.1 * y, 0.2 + 0.15 * y], -1)
    rng = np.random.default_rng(3)
    stars = rng.random((h, w)) > 0.997
    img[stars] = [1.0, 1.0, 0.9]
    img[((x - 0.7) * w / h) ** 2 + (y - 0.3) ** 2 < 0.01] = [0.95, 0.95, 0.8]
    img[y > 0.85 - 0.1 * np.exp(-((x - 0.3) * 6) ** 2)] = [0.02, 0.02, 0.04]
    return img


def lighthouse(w, h):
    x, y = grid(w, h)
    img = np.stack([0.5 + 0.3 * y, 0.7 + 0.2 * y, 0.9 + 0 * y], -1)
    img[y > 0.82] = [0.2, 0.35, 0.6]
    tower = (abs(x - 0.5) < 0.07 + 0.05 * y) & (y > 0.25) & (y <= 0.82)
    stripes = (np.floor(y * 12) % 2 == 0)
    img[tower & stripes] = [0.85, 0.1, 0.1]
    img[tower & ~stripes] = [0.95, 0.95, 0.95]
    img[(abs(x - 0.5) < 0.08) & (y > 0.17) & (y <= 0.25)] = [1.0, 0.9, 0.4]
    return img


# (picture, rotation bits): rotation 1 and 3 store an upright portrait on its
# side, 2 an upside-down landscape.
PICTURES = [(sunset, 0), (lighthouse, 1), (sea, 0), (forest, 3), (mountains, 0), (night, 2),
            (rings, 0), (flowers, 1)]


def stored(draw, rotation):
    """The landscape picture the Image Pac stores for the upright one drawn."""
    portrait = rotation in (1, 3)
    upright = draw(H, W) if portrait else draw(W, H)
    image = Image.fromarray((np.clip(upright, 0, 1) * 255).astype(np.uint8))
    # Rotation 1 is turned a quarter counter-clockwise to stand upright, so
    # it is stored a quarter clockwise; 3 the other way; 2 upside down.
    return image.rotate({0: 0, 1: -90, 2: 180, 3: 90}[rotation], expand=True)


def main(pcdwrite, bin_dir, out):
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    run = [os.path.join(repo, "scripts", "wine-run")]
    work = tempfile.mkdtemp(prefix="contact_")
    try:
        trees = [os.path.join(work, "tree1"), os.path.join(work, "tree2")]
        pacs = []
        for n, (draw, rotation) in enumerate(PICTURES, 1):
            picture = os.path.join(work, "picture%d.png" % n)
            stored(draw, rotation).save(picture)
            tree = trees[0 if n <= 4 else 1]
            subprocess.run([pcdwrite, "--quiet", "--levels", "base", "--rotation", str(rotation),
                            "--scan-time", str(837338400 + 86400 * n + 3600 * (n % 5)), picture,
                            "--disc-root", tree, "--image", str(n)], check=True)
            pacs.append(os.path.join(tree, "PHOTO_CD", "IMAGES", "IMG%04d.PCD" % n))
        header = bytearray(b"PCD_OPA" + bytes(3) + len(pacs).to_bytes(2, "big") + bytes(10240 - 12))
        thumbnails = b""
        for n, path in enumerate(pacs):
            pac = open(path, "rb").read()
            header[12 + n] = pac[0xE02] & 3
            thumbnails += pac[8192:8192 + 36864]
        with open(os.path.join(trees[1], "PHOTO_CD", "OVERVIEW.PCD"), "wb") as f:
            f.write(bytes(header) + thumbnails)

        s1, s2 = os.path.join(work, "s1.iso"), os.path.join(work, "s2.iso")
        quiet = {"check": True, "stderr": subprocess.DEVNULL}
        subprocess.run(["genisoimage", "-quiet", "-V", "SUMMER96", "-o", s1, trees[0]], **quiet)
        first = os.path.getsize(s1) // 2048
        second = first + GAP
        subprocess.run(["genisoimage", "-quiet", "-V", "SUMMER96", "-M", s1, "-C",
                        "0,%d" % second, "-o", s2, trees[1]], **quiet)
        raw = [os.path.join(work, "r1.bin"), os.path.join(work, "r2.bin")]
        subprocess.run(run + [os.path.join(bin_dir, "mkraw.exe"), "--layout", "mode2", s1, raw[0]],
                       check=True)
        subprocess.run(run + [os.path.join(bin_dir, "mkraw.exe"), "--layout", "mode2", "--lba",
                              str(second), "--pregap", "150", s2, raw[1]], check=True)
        with open(os.path.join(work, "summer96.bin"), "wb") as f:
            for part in raw:
                f.write(open(part, "rb").read())
        msf = lambda s: "%02d:%02d:%02d" % (s // 4500, s // 75 % 60, s % 75)
        cue = os.path.join(work, "summer96.cue")
        with open(cue, "w") as f:
            f.write('REM SESSION 01\nFILE "summer96.bin" BINARY\n  TRACK 01 MODE2/2352\n'
                    '    INDEX 01 00:00:00\nREM SESSION 02\n  TRACK 02 MODE2/2352\n'
                    '    INDEX 00 %s\n    INDEX 01 %s\n' % (msf(first), msf(first + 150)))
        pcdconvert = os.path.join(bin_dir, "pcdconvert.exe")
        photos = os.path.join(work, "photos")
        os.makedirs(photos)
        os.chdir(work)
        for args in (["convert", "summer96.cue", "photos", "--jobs", "1"],
                     ["contact", "summer96.cue", "contact.png", "--columns", "4"]):
            print("$ pcdconvert " + " ".join(args))
            done = subprocess.run(run + [pcdconvert] + args, capture_output=True, text=True)
            print(done.stderr + done.stdout, end="")
            if done.returncode != 0:
                sys.exit("pcdconvert %s: status %d" % (args[0], done.returncode))
        shutil.copy(os.path.join(work, "contact.png"), out)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))

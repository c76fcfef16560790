"""Files from pcdwrite against the peer decoders.

  peer_test.py PCDWRITE YCC_DUMP WORKDIR

FFmpeg (raw yuv420p = Y, C1-28, C2-9, clipped at 0) must give exactly the
planes our library decodes at all five stored levels; where FFmpeg enlarges
in place (16Base luma and chroma) its one known deviation at sample (0, 3)
is emulated. ImageMagick's PCDS: coder gives Y and its enlarged chroma
(with the same deviation at every in-place step, emulated) at levels 1-4;
its 16Base chroma is known to stop early on this system, so 16Base is left
to the others. GraphicsMagick only gives RGB, through a conversion of its own:
its output must be one function of our decoded (Y, C1, C2) per pixel over
all five levels (chroma brought to full size with the standard enlargement),
top-left corners excluded where its in-place enlargement differs. Exit 77
when a peer is missing.
"""
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

PCDWRITE, YCC_DUMP, WORK = sys.argv[1:4]
SKIP = 77


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def up(a):
    """The standard 2x enlargement (co-sited, rounded means, edges repeated)."""
    a = a.astype(np.int32)
    right = np.concatenate([a[:, 1:], a[:, -1:]], 1)
    below = np.concatenate([a[1:], a[-1:]], 0)
    diag = np.concatenate([right[1:], right[-1:]], 0)
    h, w = a.shape
    out = np.empty((2 * h, 2 * w), np.int32)
    out[0::2, 0::2] = a
    out[0::2, 1::2] = (a + right + 1) >> 1
    out[1::2, 0::2] = (a + below + 1) >> 1
    out[1::2, 1::2] = (a + right + below + diag + 2) >> 2
    return out


def ours(pcd, rung):
    w, h = 96 << rung, 64 << rung
    path = os.path.join(WORK, "ours.yuv")
    run([YCC_DUMP, pcd, str(rung), path])
    raw = np.fromfile(path, np.uint8)
    n, q = w * h, w * h // 4
    return (raw[:n].reshape(h, w), raw[n:n + q].reshape(h // 2, w // 2),
            raw[n + q:].reshape(h // 2, w // 2))


def ffmpeg_planes(pcd, rung):
    w, h = 96 << rung, 64 << rung
    out = run(["ffmpeg", "-v", "error", "-lowres", str(5 - rung), "-i", pcd,
               "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"]).stdout
    raw = np.frombuffer(out, np.uint8)
    n, q = w * h, w * h // 4
    if raw.size != n + 2 * q:
        raise AssertionError("ffmpeg gave %d bytes at rung %d" % (raw.size, rung))
    return (raw[:n].reshape(h, w), raw[n:n + q].reshape(h // 2, w // 2),
            raw[n + q:].reshape(h // 2, w // 2))


def in_place_quirk(plane, lower):
    """What an in-place enlargement makes of sample (0, 3): the prediction
    there is lower[0, 1] instead of the mean of lower[0, 1] and lower[0, 2]."""
    p = plane.astype(np.int32).copy()
    v = int(p[0, 3])
    if 0 < v < 255:
        good = (int(lower[0, 1]) + int(lower[0, 2]) + 1) >> 1
        p[0, 3] = min(255, max(0, v - good + int(lower[0, 1])))
    return p


def check_ffmpeg(pcd, rungs, label):
    failures = 0
    for rung in rungs:
        y, c1, c2 = ours(pcd, rung)
        if rung == 5:
            y4, c14, c24 = ours(pcd, 4)
            y, c1, c2 = in_place_quirk(y, y4), in_place_quirk(c1, c14), in_place_quirk(c2, c24)
        fy, fc1, fc2 = ffmpeg_planes(pcd, rung)
        expect = [y, np.maximum(c1.astype(np.int32) - 28, 0), np.maximum(c2.astype(np.int32) - 9, 0)]
        diffs = [int((e != f).sum()) for e, f in zip(expect, (fy, fc1, fc2))]
        print("%s rung %d FFmpeg: differing samples Y %d C1 %d C2 %d" % (label, rung, *diffs))
        failures += sum(diffs) != 0
    return failures


def up_in_place(a):
    """The enlargement as ImageMagick does it in place: sample (0, 3) keeps
    a[0, 1]."""
    out = up(a)
    out[0, 3] = a[0, 1]
    return out


def check_imagemagick(pcd, rungs, label):
    failures = 0
    for rung in rungs:
        w, h = 96 << rung, 64 << rung
        out = run(["convert", "PCDS:%s[%d]" % (pcd, rung), "-depth", "8", "rgb:-"]).stdout
        im = np.frombuffer(out, np.uint8).reshape(h, w, 3).astype(np.int32)
        y, c1, c2 = ours(pcd, rung)
        if rung == 4:
            yb, cb1, cb2 = ours(pcd, 3)
            y = in_place_quirk(y, yb)
            e1, e2 = up_in_place(up_in_place(cb1)), up_in_place(up_in_place(cb2))
        else:
            e1, e2 = up_in_place(c1), up_in_place(c2)
        diffs = [int((im[..., 0] != y).sum()), int((im[..., 1] != e1).sum()),
                 int((im[..., 2] != e2).sum())]
        print("%s rung %d ImageMagick: differing samples Y %d C1 %d C2 %d" % (label, rung, *diffs))
        failures += sum(diffs) != 0
    return failures


def check_graphicsmagick(pcd, label, rungs, turned=False):
    """`turned`: the file asks for a quarter turn counter-clockwise, which
    GraphicsMagick applies; its output is turned back to compare."""
    keys, values = [], []
    for rung in rungs:
        y, c1, c2 = ours(pcd, rung)
        c1u, c2u = up(c1), up(c2)
        ppm = os.path.join(WORK, "gm.ppm")
        run(["gm", "convert", "%s[%d]" % (pcd, rung), ppm])
        rgb = np.asarray(Image.open(ppm).convert("RGB")).astype(np.int64)
        if turned:
            rgb = np.rot90(rgb, -1)
        assert rgb.shape[:2] == y.shape, (rgb.shape, y.shape)
        mask = np.ones(y.shape, bool)
        mask[:16, :16] = False  # in-place enlargement quirks spread here
        key = (y.astype(np.int64) << 16) | (c1u.astype(np.int64) << 8) | c2u
        keys.append(key[mask])
        values.append(((rgb[..., 0] << 16) | (rgb[..., 1] << 8) | rgb[..., 2])[mask])
    keys, values = np.concatenate(keys), np.concatenate(values)
    order = np.argsort(keys, kind="stable")
    k, v = keys[order], values[order]
    same_key = k[1:] == k[:-1]
    conflicts = int((same_key & (v[1:] != v[:-1])).sum())
    distinct = int(np.unique(k).size)
    print("%s GraphicsMagick: %d pixels, %d distinct YCC triples, %d conflicts" %
          (label, k.size, distinct, conflicts))
    return int(conflicts != 0)


def main():
    if not shutil.which("ffmpeg") or not shutil.which("gm") or not shutil.which("convert"):
        print("SKIP: ffmpeg, gm or convert is missing")
        return SKIP
    os.makedirs(WORK, exist_ok=True)
    portrait = os.path.join(WORK, "portrait.png")
    rng = np.random.default_rng(5)
    yy, xx = np.mgrid[0:900, 0:600]
    pic = np.stack([xx * 255 / 600, yy * 255 / 900, 128 + 60 * np.sin(xx / 9.0)], -1)
    pic += rng.normal(0, 10, pic.shape)
    Image.fromarray(np.clip(pic, 0, 255).astype(np.uint8)).save(portrait)
    # Black and white 2 x 2 blocks at random: every residual value occurs
    # (a 256-entry 4Base table, which moves the 4Base stream's start) and
    # many are clipped.
    blocks = os.path.join(WORK, "blocks.png")
    b = (rng.integers(0, 2, (1024, 1536, 1)) * 255).astype(np.uint8)
    Image.fromarray(b.repeat(2, 0).repeat(2, 1).repeat(3, 2)).save(blocks)
    files = {
        "pattern16": (["--synthetic", "pattern"], [1, 2, 3, 4, 5]),
        "portrait16": ([portrait], [1, 2, 3, 4, 5]),
        "photo4": (["--levels", "4base", "--synthetic", "photo"], [1, 2, 3, 4]),
        "blocks16": ([blocks], [4, 5]),
        # Other record orders of the 16Base stream, against FFmpeg only.
        "planar16": (["--order", "planar", "--synthetic", "pattern"], [5]),
        "reversed16": (["--order", "reversed", "--synthetic", "pattern"], [5]),
    }
    failures = 0
    for name, (args, rungs) in files.items():
        pcd = os.path.join(WORK, name + ".pcd")
        print(run([PCDWRITE] + args + [pcd]).stdout.decode().strip())
        failures += check_ffmpeg(pcd, rungs, name)
        if len(rungs) < 4:
            continue
        failures += check_graphicsmagick(pcd, name, rungs, turned=name.startswith("portrait"))
        if name == "pattern16":
            failures += check_imagemagick(pcd, [1, 2, 3, 4], name)
    with open(os.path.join(WORK, "portrait16.pcd"), "rb") as f:
        f.seek(0xE02)
        attr = f.read(1)[0]
    print("portrait16 attribute byte 0x%02x" % attr)
    failures += attr != 0x09
    print("FAILED" if failures else "all peers agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

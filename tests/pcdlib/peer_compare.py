#!/usr/bin/env python3
"""Compares what our decoder core reads from Image Pac files with the peer
decoders FFmpeg, ImageMagick and Pillow.

    peer_compare.py hopper  PCDDUMP SAMPLES_DIR WORK_DIR
    peer_compare.py writers PCDDUMP WORK_DIR
    peer_compare.py pillow  PCDDUMP WORK_DIR

hopper:  the sample hopper.pcd, YCC planes of rungs 1-3 against ImageMagick
         (PCDS: coder) and of rung 3 against FFmpeg (raw yuv420p).
writers: files that ImageMagick and GraphicsMagick write from pictures made
         here (landscape, portrait -- stored turned and flagged --, another
         aspect), planes against both peers, and the upright picture that
         the library delivers against ImageMagick's upright decode.
pillow:  24-bit output against Pillow's RGB on a fixture written here.

Exit status 0 pass, 1 fail, 77 skipped (a sample or a peer is missing).
"""
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image, ImageDraw

SKIP = 77
LEVELS = {1: (192, 128), 2: (384, 256), 3: (768, 512)}
failures = []


def check(ok, message):
    print(("ok   " if ok else "FAIL ") + message)
    if not ok:
        failures.append(message)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def our_planes(pcddump, path, rung, work):
    prefix = os.path.join(work, "planes")
    run(pcddump, "planes", path, str(rung), prefix)
    w, h = LEVELS[rung]
    y = np.fromfile(prefix + ".y", np.uint8).reshape(h, w)
    c1 = np.fromfile(prefix + ".c1", np.uint8).reshape(h // 2, w // 2)
    c2 = np.fromfile(prefix + ".c2", np.uint8).reshape(h // 2, w // 2)
    return y, c1, c2


def our_image(pcddump, path, rung, fmt, orientation, work):
    out = os.path.join(work, "image.pnm")
    run(pcddump, "image", path, str(rung), fmt, str(orientation), out)
    return np.asarray(Image.open(out))


def upsample(a, quirk=False):
    """The 2x enlargement (co-sited, rounded means of the original
    neighbours, edges repeated). With quirk=True, the in-place error of
    ImageMagick and GraphicsMagick at output (0, 3): a[0][1] instead of
    the mean of a[0][1] and a[0][2]."""
    h, w = a.shape
    a = a.astype(np.int32)
    r = np.pad(a, ((0, 1), (0, 1)), mode="edge")
    b = np.zeros((2 * h, 2 * w), np.int32)
    b[0::2, 0::2] = a
    b[0::2, 1::2] = (r[:h, :w] + r[:h, 1:] + 1) >> 1
    b[1::2, 0::2] = (r[:h, :w] + r[1:, :w] + 1) >> 1
    b[1::2, 1::2] = (r[:h, :w] + r[:h, 1:] + r[1:, :w] + r[1:, 1:] + 2) >> 2
    if quirk:
        b[0, 3] = a[0, 1]
    return b


def upright(a, rotation):
    """The stored picture turned as the attribute's rotation bits ask:
    1 = 90 degrees counter-clockwise, 2 = half turn, 3 = 90 clockwise."""
    return np.rot90(a, {0: 0, 1: 1, 2: 2, 3: -1}[rotation])


def rotation_bits(path):
    with open(path, "rb") as f:
        f.seek(0xE02)
        return f.read(1)[0] & 3


def compare_ffmpeg(pcddump, path, work, label):
    raw = os.path.join(work, "ff.yuv")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", path, "-f", "rawvideo",
                    "-pix_fmt", "yuv420p", raw], check=True)
    y, c1, c2 = our_planes(pcddump, path, 3, work)
    data = np.fromfile(raw, np.uint8)
    n = y.size
    ff_y = data[:n].reshape(y.shape)
    ff_u = data[n:n + n // 4].reshape(c1.shape)
    ff_v = data[n + n // 4:].reshape(c2.shape)
    # FFmpeg hands chroma on as video chroma: C1 - 28 and C2 - 9, clipped at 0.
    exp_u = np.clip(c1.astype(np.int32) - 28, 0, 255)
    exp_v = np.clip(c2.astype(np.int32) - 9, 0, 255)
    check(np.array_equal(ff_y, y) and np.array_equal(ff_u, exp_u) and np.array_equal(ff_v, exp_v),
          f"{label}: Base planes equal FFmpeg's (Y {np.count_nonzero(ff_y != y)}, "
          f"C1 {np.count_nonzero(ff_u != exp_u)}, C2 {np.count_nonzero(ff_v != exp_v)} differ)")


def compare_imagemagick(pcddump, path, work, label):
    rotation = rotation_bits(path)
    for rung, (w, h) in LEVELS.items():
        raw = os.path.join(work, "im.rgb")
        subprocess.run(["convert", f"PCDS:{path}[{rung}]", "-depth", "8", f"rgb:{raw}"],
                       check=True)
        y, c1, c2 = our_planes(pcddump, path, rung, work)
        # ImageMagick enlarges the chroma of Base/16 and Base/4 in place
        # (the (0, 3) quirk); its Base chroma comes out right.
        exp = [upright(p, rotation) for p in (y, upsample(c1, quirk=rung < 3),
                                             upsample(c2, quirk=rung < 3))]
        im = np.fromfile(raw, np.uint8).reshape(exp[0].shape + (3,))
        diffs = [int(np.count_nonzero(im[:, :, i] != exp[i])) for i in range(3)]
        check(diffs == [0, 0, 0],
              f"{label}: rung {rung} planes equal ImageMagick's (Y, U(C1), U(C2) differ at {diffs})")


def compare_upright(pcddump, path, work, label):
    """The library's own turn (whole-image read at the file's orientation)
    against ImageMagick's upright luma, through the grey output."""
    raw = os.path.join(work, "im.rgb")
    subprocess.run(["convert", f"PCDS:{path}[3]", "-depth", "8", f"rgb:{raw}"], check=True)
    ours = our_image(pcddump, path, 3, "grey8", "file", work)
    im = np.fromfile(raw, np.uint8).reshape(ours.shape + (3,))[:, :, 0].astype(np.int64)
    expected = np.clip((13584 * im + 5000) // 10000, 0, 255)
    check(np.array_equal(ours, expected),
          f"{label}: upright grey {ours.shape[1]}x{ours.shape[0]} equals ImageMagick's upright luma "
          f"through the gain ({np.count_nonzero(ours != expected)} differ)")


def make_pattern(width, height):
    """A picture that changes under every turn and mirror: a grey ramp,
    colour bars, a letter F and a disc in one corner."""
    im = Image.new("RGB", (width, height), (30, 30, 30))
    d = ImageDraw.Draw(im)
    for x in range(width):
        v = x * 255 // (width - 1)
        d.line([(x, 0), (x, height // 8)], fill=(v, v, v))
    bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
            (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]
    bw = width // len(bars)
    for i, c in enumerate(bars):
        d.rectangle([i * bw, height // 8, (i + 1) * bw - 1, height // 4], fill=c)
    s = min(width, height) // 10
    x0, y0 = width // 3, height // 3
    d.rectangle([x0, y0, x0 + s // 2, y0 + 4 * s], fill=(250, 220, 0))
    d.rectangle([x0, y0, x0 + 2 * s, y0 + s // 2], fill=(250, 220, 0))
    d.rectangle([x0, y0 + 2 * s, x0 + 3 * s // 2, y0 + 2 * s + s // 2], fill=(250, 220, 0))
    d.ellipse([width - 3 * s, height - 3 * s, width - s, height - s], fill=(220, 20, 20))
    return im


def mode_hopper(pcddump, samples, work):
    path = os.path.join(samples, "hopper.pcd")
    if not os.path.exists(path):
        print(f"SKIP: {path} not found (set PCDFILTER_SHARED_DIR)")
        return SKIP
    compare_ffmpeg(pcddump, path, work, "hopper.pcd")
    compare_imagemagick(pcddump, path, work, "hopper.pcd")
    return 0


def mode_writers(pcddump, work):
    pictures = {"landscape": (1536, 1024), "portrait": (1024, 1536), "aspect": (800, 600)}
    for name, (w, h) in pictures.items():
        png = os.path.join(work, f"{name}.png")
        make_pattern(w, h).save(png)
        for writer, cmd in (("im", ["convert"]), ("gm", ["gm", "convert"])):
            path = os.path.join(work, f"{writer}_{name}.pcd")
            subprocess.run(cmd + [png, path], check=True)
            label = f"{writer}_{name}.pcd"
            expect_rotation = 1 if h > w else 0
            check(rotation_bits(path) == expect_rotation,
                  f"{label}: writer flagged rotation {expect_rotation}")
            compare_ffmpeg(pcddump, path, work, label)
            compare_imagemagick(pcddump, path, work, label)
            compare_upright(pcddump, path, work, label)
    # No writer flags a clockwise turn (rotation 3); the same stored picture
    # flagged so must come out turned the other way, as ImageMagick turns it.
    with open(os.path.join(work, "im_portrait.pcd"), "rb") as f:
        data = bytearray(f.read())
    data[0xE02] = (data[0xE02] & ~3) | 3
    path = os.path.join(work, "im_portrait_rot3.pcd")
    with open(path, "wb") as f:
        f.write(data)
    compare_imagemagick(pcddump, path, work, "im_portrait_rot3.pcd")
    compare_upright(pcddump, path, work, "im_portrait_rot3.pcd")
    return 0


def write_fixture(path, y, c1, c2):
    """A Base-only Image Pac: header, Base/16 and Base/4 left neutral grey,
    Base from the given planes."""
    data = bytearray(385 * 2048)
    data[0x800:0x807] = b"PCD_IPI"
    for sector, (w, h) in ((4, (192, 128)), (23, (384, 256))):
        level = bytearray()
        for p in range(h // 2):
            level += bytes([128]) * (2 * w) + bytes([156]) * (w // 2) + bytes([137]) * (w // 2)
        data[sector * 2048:sector * 2048 + len(level)] = level
    base = bytearray()
    for p in range(256):
        base += y[2 * p].tobytes() + y[2 * p + 1].tobytes() + c1[p].tobytes() + c2[p].tobytes()
    data[96 * 2048:96 * 2048 + len(base)] = base
    with open(path, "wb") as f:
        f.write(data)


def mode_pillow(pcddump, work):
    # Luma runs over every value; chroma steps through a grid of (C1, C2)
    # pairs, each held over 4 x 4 chroma samples so that the enlargement and
    # Pillow's sample repetition agree inside each block.
    rng = np.random.default_rng(5)
    y = rng.integers(0, 256, (512, 768), dtype=np.uint8)
    values = np.arange(0, 256, 8, dtype=np.uint8)
    blocks_x, blocks_y = 384 // 4, 256 // 4
    grid1 = np.resize(values, (blocks_y, blocks_x))
    grid2 = np.resize(values[::-1], (blocks_x, blocks_y)).T
    c1 = np.repeat(np.repeat(grid1, 4, 0), 4, 1).astype(np.uint8)
    c2 = np.repeat(np.repeat(grid2, 4, 0), 4, 1).astype(np.uint8)
    path = os.path.join(work, "pillow_fixture.pcd")
    write_fixture(path, y, c1, c2)

    ours = our_image(pcddump, path, 3, "rgb24", 0, work).astype(np.int32)
    pil = np.asarray(Image.open(path).convert("RGB")).astype(np.int32)
    # Compare where the enlarged chroma equals the repeated chroma.
    same = np.ones((512, 768), bool)
    for c in (c1, c2):
        same &= upsample(c) == np.repeat(np.repeat(c.astype(np.int32), 2, 0), 2, 1)
    diff = np.abs(ours - pil)[same]  # compared pixels x (R, G, B)
    exact = np.count_nonzero(diff == 0) / diff.size
    print(f"     compared {np.count_nonzero(same)} pixels; max |diff| R, G, B "
          f"{diff.max(axis=0).tolist()}, identical samples {exact:.2%}")
    # Pillow rounds each term of the matrix on its own, truncating towards
    # zero (so a negative term can be up to 1.5 off), then adds them; we
    # round the exact sum once. With one luma term (0.5) and one or two
    # chroma terms that bounds the difference at 2 for red and blue and 3
    # for green.
    check(diff[:, 0].max() <= 2 and diff[:, 1].max() <= 3 and diff[:, 2].max() <= 2,
          "pillow fixture: RGB within Pillow's rounding of the same matrix (2, 3, 2)")
    check(exact > 0.5, "pillow fixture: most samples identical to Pillow's")
    return 0


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    mode, pcddump = argv[1], argv[2]
    needed = {"hopper": ["ffmpeg", "convert"], "writers": ["ffmpeg", "convert", "gm"],
              "pillow": []}[mode]
    missing = [tool for tool in needed if shutil.which(tool) is None]
    if missing:
        print(f"SKIP: peers not installed: {missing}")
        return SKIP
    work = argv[-1]
    os.makedirs(work, exist_ok=True)
    if mode == "hopper":
        result = mode_hopper(pcddump, argv[3], work)
    elif mode == "writers":
        result = mode_writers(pcddump, work)
    else:
        result = mode_pillow(pcddump, work)
    if result == SKIP:
        return SKIP
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

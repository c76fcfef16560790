#!/usr/bin/env python3
"""Our JPEG encoder's files (through jpegenc) read by three independent
decoders, djpeg (libjpeg-turbo), Pillow and FFmpeg:

  decoders  every case of a table (sizes from 1 x 1 to 6144 x 4096, odd
            ones, colour at 4:2:0 and 4:4:4, grey; restart intervals of 0,
            1 and 3 rows; strip counts from one to one per interval; the
            example and measured Huffman tables; the blue-green-red path)
            decodes in all three to the picture's size, as close to it as
            djpeg's decoding is, with the restart markers the intervals
            call for;
  quality   at qualities 50, 75, 92 and 100, on a photo-like picture, noise
            and line art, in colour and grey: the PSNR djpeg decodes is at
            least that of stb_image_write's file at the same quality (and
            stb's chroma: halved up to 90, whole above), and the file is
            within 5 % of the size of Debian's cjpeg at the same settings.

Usage: jpeg_decoders_test.py JPEGENC STBJPEG WORK [decoders|quality]...
Exit 0 when every check holds, 1 otherwise, 77 (skip) when a decoder or
cjpeg is missing.
"""
import io
import os
import shutil
import subprocess
import sys

try:
    import numpy as np
    from PIL import Image
except ImportError as e:
    print(f"SKIP: {e}")
    sys.exit(77)

for tool in ("djpeg", "cjpeg", "ffmpeg"):
    if shutil.which(tool) is None:
        print(f"SKIP: {tool} not found")
        sys.exit(77)

jpegenc, stbjpeg, work = sys.argv[1:4]
parts = sys.argv[4:] or ["decoders", "quality"]
os.makedirs(work, exist_ok=True)
failures = []


def fail(message):
    print("FAIL:", message)
    failures.append(message)


# Pictures (seeded, so every run sees the same), uint8, H x W x 3 or H x W.
def photo(w, h, seed=1):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    s = max(w, h) / 64.0 + 1
    channels = []
    for c in range(3):
        v = (128 + 70 * np.sin(x / (7.3 * s) + c) * np.cos(y / (5.1 * s) - c)
             + 40 * np.sin((x + 2 * y) / (23.0 * s) + 2 * c))
        channels.append(v)
    img = np.stack(channels, axis=-1)
    # A few hard-edged patches and a little grain.
    for i in range(6):
        x0, y0 = int(rng.integers(0, w)), int(rng.integers(0, h))
        img[y0:y0 + h // 5 + 1, x0:x0 + w // 7 + 1] = rng.integers(0, 256, 3)
    img += rng.normal(0, 3, img.shape)
    return np.clip(np.rint(img), 0, 255).astype(np.uint8)


def noise(w, h, seed=2):
    return np.random.default_rng(seed).integers(0, 256, (h, w, 3), dtype=np.uint8)


def lines(w, h):
    img = np.full((h, w, 3), 255, np.uint8)
    img[::7, :] = 0
    img[:, ::11] = (200, 30, 30)
    y, x = np.mgrid[0:h, 0:w]
    img[(x + y) % 13 == 0] = (20, 20, 160)
    return img


def grey(img):
    return np.rint(img.astype(np.float64) @ [0.299, 0.587, 0.114]).astype(np.uint8)


def save_netpbm(img, path):
    Image.fromarray(img).save(path)  # .ppm or .pgm by mode


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def run(cmd):
    cmd = [str(c) for c in cmd]
    r = subprocess.run(cmd, capture_output=True)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, cmd))}: {r.stderr.decode(errors='replace').strip()}")
    return r


def decode_djpeg(path):
    return np.asarray(Image.open(io.BytesIO(run(["djpeg", "-pnm", path]).stdout)))


def decode_pillow(path):
    with Image.open(path) as im:
        im.load()
        return np.asarray(im)


def decode_ffmpeg(path, shape):
    fmt = "gray" if len(shape) == 2 else "rgb24"
    r = run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", fmt, "-"])
    if r.stderr.strip():
        raise RuntimeError(f"ffmpeg: {r.stderr.decode(errors='replace').strip()}")
    data = np.frombuffer(r.stdout, np.uint8)
    if data.size != np.prod(shape):
        raise RuntimeError(f"ffmpeg gave {data.size} bytes for {shape}")
    return data.reshape(shape)


def restart_markers(path):
    """The restart markers in the entropy-coded data, in order."""
    data = open(path, "rb").read()
    start = data.index(b"\xff\xda")
    start += 2 + (data[start + 2] << 8 | data[start + 3])
    found = []
    i = start
    while True:
        i = data.find(b"\xff", i)
        if i < 0 or i + 1 >= len(data):
            break
        if 0xD0 <= data[i + 1] <= 0xD7:
            found.append(data[i + 1] - 0xD0)
        i += 2
    return found


def encode(img, path, *options):
    src = path + (".pgm" if img.ndim == 2 else ".ppm")
    save_netpbm(img, src)
    run([jpegenc, *options, src, path])
    return src


def check_decoders():
    # (width, height, kind, restart rows, strips, Huffman, extra options)
    cases = []
    for w, h in [(1, 1), (2, 3), (8, 8), (15, 17), (16, 16), (31, 33), (97, 61), (640, 480),
                 (1023, 769)]:
        for kind in ("half", "full", "grey"):
            cases.append((w, h, kind, 1, 1, "standard", []))
            cases.append((w, h, kind, 3, 2, "optimised", []))
        cases.append((w, h, "half", 0, 1, "optimised", ["--bgr"]))
        cases.append((w, h, "half", 1, 1000, "standard", ["--bgr"]))
    cases.append((6144, 4096, "half", 1, 16, "standard", []))
    cases.append((6144, 4096, "grey", 2, 5, "optimised", []))
    for w, h, kind, restart, strips, huffman, extra in cases:
        name = f"{w}x{h}-{kind}-r{restart}-s{strips}-{huffman}{''.join(extra)}"
        path = os.path.join(work, name + ".jpg")
        img = photo(w, h, seed=w * 7 + h)
        if kind == "grey":
            img = grey(img)
        try:
            encode(img, path, "--quality", 92, "--chroma", "half" if kind == "half" else "full",
                   "--restart", restart, "--strips", strips, "--huffman", huffman, *extra)
            reference = decode_djpeg(path)
            decoded = {"djpeg": reference, "Pillow": decode_pillow(path),
                       "FFmpeg": decode_ffmpeg(path, img.shape)}
        except RuntimeError as e:
            fail(f"{name}: {e}")
            continue
        floor = psnr(img, reference)
        for decoder, out in decoded.items():
            if out.shape != img.shape:
                fail(f"{name}: {decoder} decodes {out.shape}, not {img.shape}")
            elif psnr(img, out) < min(floor - 1.5, 35):
                fail(f"{name}: {decoder} decodes at {psnr(img, out):.2f} dB, djpeg {floor:.2f}")
        mcu = 16 if kind == "half" else 8
        rows = (h + mcu - 1) // mcu
        intervals = (rows + restart - 1) // restart if restart > 0 else 1
        want = [i % 8 for i in range(intervals - 1)]
        if restart_markers(path) != want:
            fail(f"{name}: restart markers {restart_markers(path)[:10]}..., not {want[:10]}...")
        if w >= 640:
            print(f"{name}: {os.path.getsize(path)} bytes, djpeg {floor:.2f} dB")
    print(f"decoders: {len(cases)} cases")


def check_quality():
    pictures = {"photo": photo(768, 512), "noise": noise(256, 192), "lines": lines(512, 384)}
    print("| picture | kind | quality | ours dB | stb dB | ours bytes | cjpeg bytes | measured | cjpeg -optimize |")
    print("|---|---|---|---|---|---|---|---|---|")
    for pname, colour in pictures.items():
        for kind in ("colour", "grey"):
            img = colour if kind == "colour" else grey(colour)
            for q in (50, 75, 92, 100):
                name = f"{pname}-{kind}-q{q}"
                base = os.path.join(work, name)
                chroma = "half" if q <= 90 else "full"
                try:
                    src = encode(img, base + ".ours.jpg", "--quality", q, "--chroma", chroma)
                    run([jpegenc, "--quality", q, "--chroma", chroma, "--huffman", "optimised", src,
                         base + ".opt.jpg"])
                    run([stbjpeg, q, src, base + ".stb.jpg"])
                    settings = ["-quality", str(q), "-restart", "1",
                                "-sample", "2x2" if chroma == "half" else "1x1"]
                    for suffix, extra in ((".cjpeg.jpg", []), (".cjpeg-opt.jpg", ["-optimize"])):
                        with open(base + suffix, "wb") as out:
                            out.write(run(["cjpeg", *settings, *extra, src]).stdout)
                    ours = decode_djpeg(base + ".ours.jpg")
                    stb = decode_djpeg(base + ".stb.jpg")
                except RuntimeError as e:
                    fail(f"{name}: {e}")
                    continue
                if stb.ndim == 3 and img.ndim == 2:
                    stb = stb[:, :, 0]  # stb writes grey as colour; its channels are alike
                ours_db, stb_db = psnr(img, ours), psnr(img, stb)
                sizes = {s: os.path.getsize(base + s)
                         for s in (".ours.jpg", ".cjpeg.jpg", ".opt.jpg", ".cjpeg-opt.jpg")}
                print(f"| {pname} | {kind} | {q} | {ours_db:.2f} | {stb_db:.2f} | "
                      f"{sizes['.ours.jpg']} | {sizes['.cjpeg.jpg']} | {sizes['.opt.jpg']} | "
                      f"{sizes['.cjpeg-opt.jpg']} |")
                if ours_db < stb_db:
                    fail(f"{name}: {ours_db:.2f} dB, stb {stb_db:.2f} dB")
                for ours_file, theirs in ((".ours.jpg", ".cjpeg.jpg"), (".opt.jpg", ".cjpeg-opt.jpg")):
                    ratio = sizes[ours_file] / sizes[theirs]
                    if abs(ratio - 1) > 0.05:
                        fail(f"{name}: {ours_file} is {sizes[ours_file]} bytes, "
                             f"cjpeg {sizes[theirs]} ({ratio:.3f})")


for part in parts:
    {"decoders": check_decoders, "quality": check_quality}[part]()
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)

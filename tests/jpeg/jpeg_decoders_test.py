#!/usr/bin/env python3
"""Our JPEG encoder's files (through jpegenc) read by three independent
decoders, djpeg (libjpeg-turbo), Pillow and FFmpeg:

  decoders  every case of a table (sizes from 1 x 1 to 6144 x 4096, odd
            ones, colour at 4:2:0 and 4:4:4, grey; restart intervals of 0,
            1 and 3 rows; strip counts from one to one per interval; the
            example and measured Huffman tables; the blue-green-red path)
            decodes in all three to the picture's size, as close to it as
            each of them decodes cjpeg's file at the same settings, with the
            restart markers the intervals call for;
  quality   at qualities 50, 75, 92 and 100, on a photo-like picture, noise
            and line art, in colour and grey: the PSNR djpeg decodes is at
            least that of stb_image_write's file at the same quality (and
            stb's chroma: halved up to 90, whole above), less 0.03 dB, and
            the file is within 5 % of the size of Debian's cjpeg at the same
            settings. (stb transforms in floating point, we in integers
            with 15-bit constants: at quality 100, where every step is 1,
            the two land up to 0.03 dB either side of each other, by
            picture; below it they agree to 0.01 dB.)

Usage: jpeg_decoders_test.py JPEGENC STBJPEG WORK [decoders|quality]...
Exit 0 when every check holds, 1 otherwise, 77 (skip) when a decoder or
cjpeg is missing.
"""
import concurrent.futures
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
PSNR_TOLERANCE = 0.03


def fail(message):
    print("FAIL:", message)
    failures.append(message)


# Pictures (seeded, so every run sees the same), uint8, H x W x 3 or H x W.
def photo(w, h, seed=1):
    """Smooth waves of colour (sums of products of sines along x and y, so
    that even the largest picture is quick to make), a few hard-edged
    patches and a little grain."""
    rng = np.random.default_rng(seed)
    x = np.arange(w, dtype=np.float32)
    y = np.arange(h, dtype=np.float32)[:, None]
    s = max(w, h) / 64.0 + 1
    channels = []
    for c in range(3):
        ax, ay = x / (23.0 * s) + 2 * c, 2 * y / (23.0 * s)
        v = (128 + 70 * np.sin(x / (7.3 * s) + c) * np.cos(y / (5.1 * s) - c)
             + 40 * (np.sin(ax) * np.cos(ay) + np.cos(ax) * np.sin(ay)))
        channels.append(v)
    img = np.stack(channels, axis=-1)
    for i in range(6):
        x0, y0 = int(rng.integers(0, w)), int(rng.integers(0, h))
        img[y0:y0 + h // 5 + 1, x0:x0 + w // 7 + 1] = rng.integers(0, 256, 3)
    img += rng.integers(-4, 5, img.shape, dtype=np.int8)
    return np.clip(img, 0, 255).astype(np.uint8)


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
    a, b = a.ravel(), b.ravel()
    total = 0
    for i in range(0, a.size, 1 << 22):  # in pieces, exactly, in little memory
        d = a[i:i + (1 << 22)].astype(np.int64) - b[i:i + (1 << 22)]
        total += int(np.dot(d, d))
    mse = total / a.size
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
    # One thread: FFmpeg otherwise starts dozens on a machine of many
    # processors, which takes longer than decoding a small file.
    fmt = "gray" if len(shape) == 2 else "rgb24"
    r = run(["ffmpeg", "-v", "error", "-threads", "1", "-i", path, "-threads", "1",
             "-f", "rawvideo", "-pix_fmt", fmt, "-"])
    if r.stderr.strip():
        raise RuntimeError(f"ffmpeg: {r.stderr.decode(errors='replace').strip()}")
    data = np.frombuffer(r.stdout, np.uint8)
    if data.size != np.prod(shape):
        raise RuntimeError(f"ffmpeg gave {data.size} bytes for {path}, not {shape}")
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
    cases.append((3072, 2048, "grey", 2, 5, "optimised", []))

    # Each case's file, and for each size and kind cjpeg's at the same
    # quality and sampling: every decoder must read ours as well as it
    # reads cjpeg's (the decoders up-sample chroma in their own ways).
    pictures, files = {}, []
    def picture(w, h, kind):
        if (w, h, kind) not in pictures:
            img = photo(w, h, seed=w * 7 + h)
            pictures[(w, h, kind)] = grey(img) if kind == "grey" else img
        return pictures[(w, h, kind)]

    def encode_case(case):
        w, h, kind, restart, strips, huffman, extra = case
        name = f"{w}x{h}-{kind}-r{restart}-s{strips}-{huffman}{''.join(extra)}"
        path = os.path.join(work, name + ".jpg")
        src = encode(picture(w, h, kind), path, "--quality", 92, "--chroma",
                     "half" if kind == "half" else "full", "--restart", restart, "--strips",
                     strips, "--huffman", huffman, *extra)
        return name, path

    def reference_psnr(w, h, kind):
        """Each decoder's PSNR of cjpeg's file of the picture."""
        img = picture(w, h, kind)
        path = os.path.join(work, f"{w}x{h}-{kind}.cjpeg.jpg")
        src = path + (".pgm" if img.ndim == 2 else ".ppm")
        save_netpbm(img, src)
        with open(path, "wb") as out:
            out.write(run(["cjpeg", "-quality", "92", "-sample",
                           "2x2" if kind == "half" else "1x1", src]).stdout)
        return {"djpeg": psnr(img, decode_djpeg(path)), "Pillow": psnr(img, decode_pillow(path)),
                "FFmpeg": psnr(img, decode_ffmpeg(path, img.shape))}

    for case in cases:
        picture(*case[:3])
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        try:
            encoded = list(pool.map(encode_case, cases))
            keys = list(pictures)
            references = dict(zip(keys, pool.map(lambda k: reference_psnr(*k), keys)))
        except RuntimeError as e:
            fail(str(e))
            return

    def check(case, name, path):
        w, h, kind, restart = case[:4]
        img = picture(w, h, kind)
        try:
            decoded = {"djpeg": decode_djpeg(path), "Pillow": decode_pillow(path),
                       "FFmpeg": decode_ffmpeg(path, img.shape)}
        except RuntimeError as e:
            return [f"{name}: {e}"]
        problems = []
        # A single rounding decides more of a small picture's PSNR.
        tolerance = 0.1 if w * h >= 4096 else 0.5
        for decoder, ours in decoded.items():
            theirs = references[(w, h, kind)][decoder]
            if ours.shape != img.shape:
                problems.append(f"{name}: {decoder} decodes {ours.shape}, not {img.shape}")
            elif psnr(img, ours) < theirs - tolerance:
                problems.append(f"{name}: {decoder} decodes it at {psnr(img, ours):.2f} dB, "
                                f"cjpeg's at {theirs:.2f} dB")
        mcu = 16 if kind == "half" else 8
        rows = (h + mcu - 1) // mcu
        intervals = (rows + restart - 1) // restart if restart > 0 else 1
        want = [i % 8 for i in range(intervals - 1)]
        if restart_markers(path) != want:
            problems.append(f"{name}: restart markers {restart_markers(path)[:10]}..., "
                            f"not {want[:10]}...")
        if w >= 640:
            print(f"{name}: {os.path.getsize(path)} bytes, djpeg {psnr(img, decoded['djpeg']):.2f} dB")
        return problems

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        jobs = [pool.submit(check, case, name, path) for case, (name, path) in zip(cases, encoded)]
        for job in jobs:
            for problem in job.result():
                fail(problem)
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
                if ours_db < stb_db - PSNR_TOLERANCE:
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

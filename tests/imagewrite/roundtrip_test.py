#!/usr/bin/env python3
"""Round trips through the image writers: each case makes a picture, has
imagewrite_probe write it in one format the way a host does, and reads the
file back with readers that are not ours (Pillow for the pixels, pngcheck
and tiffinfo for the structure). Lossless formats must give the picture back
byte for byte; JPEG, which is lossy, within a PSNR bound.

The PNG cases drive the writer's filter choice to each of None, Sub, Up and
Paeth with pictures made for it (binary noise: every filter only adds
symbols; rows that climb at their own start and slope: Sub leaves one value
a row; columns that climb at their own slope: Up leaves one value a column;
a patchwork of both kinds of tile: only Paeth follows both), and check the
filter byte of every row, at sizes that make the writer cut the image into
several segments compressed in parallel.

Every PNG, TIFF and JPEG is also read by ExifTool, which must find its
Exif valid (with -validate; a Deflate TIFF draws the one complaint that
Exif's TIFF knows no Deflate, an LZW one, the default, none) and show each field: the source's name (in
ASCII as the description, exactly in the user comment), the scanner, the
software, the orientation, the scan time as the time of digitising and
never as the time the photograph was taken, and a damaged source's damage.

The 16-bit cases (group deep) give the writers samples of 16 bits, the
host's rows in a form of its own that the picture's converter turns into
theirs; the files must hold them exactly (ImageMagick reads every sample,
Pillow the grey ones) and say so (bit depth, BitsPerSample, maxval).

    roundtrip_test.py --probe PROBE --work DIR [--run WRAPPER] GROUP
    roundtrip_test.py --list                   # the groups, one a line
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

import numpy as np
from PIL import Image

FILTER = {"noise": 0, "rows": 1, "columns": 2, "patchwork": 4}
SOURCE = "IMG0001.PCD"
# A name with letters beyond ASCII, one beyond the 16-bit range among them.
FOREIGN = "Bild \u00e4\u00f6 \u20ac\U0001F4F7.pcd"
DAMAGE = "16Base: 1096 of 2048 rows rebuilt from 4Base; the file ends before the data it announces"
SMALL, MEDIUM, LARGE, ODD = (96, 64), (768, 512), (3072, 2048), (101, 67)


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- pictures ----------------------------------------------------------------

def channels_of(kind):
    return 3 if kind == "colour" else 1


def pattern(name, size, kind, seed=7):
    """The picture `name` at `size` as an array of rows (h, w, 3) for colour,
    (h, w) for grey levels and palette indexes."""
    w, h = size
    c = channels_of(kind)
    rng = np.random.default_rng(seed)
    y = np.arange(h).reshape(h, 1, 1)
    x = np.arange(w).reshape(1, w, 1)
    if name == "noise":
        picture = rng.integers(0, 2, (h, w, c)) * 255
    elif name == "rows":
        picture = rng.integers(0, 256, (h, 1, c)) + rng.integers(1, 5, (h, 1, c)) * x
    elif name == "columns":
        picture = rng.integers(1, 256, (1, w, c)) * y
    elif name == "patchwork":
        # Tiles of rows climbing to the right (each row of each tile its own
        # start, its slope other than the row's above) and tiles of columns
        # climbing downwards (each column its own start and slope); starts
        # alternate between two ranges, so neighbours differ by a lot.
        tile = 32
        tiles_across = (w + tile - 1) // tile
        which = np.broadcast_to(x // tile, (h, w, c))
        starts = rng.integers(0, 40, (h, tiles_across, c)) + 120 * (y % 2)
        slopes = 1 + np.cumsum(rng.integers(1, 3, (h, tiles_across, c)), axis=0) % 3
        climbing_right = (np.take_along_axis(starts, which, axis=1) +
                          np.take_along_axis(slopes, which, axis=1) * (x % tile))
        climbing_down = (rng.integers(0, 40, (1, w, c)) + 120 * (x % 2) +
                         rng.integers(1, 4, (1, w, c)) * (y % tile))
        picture = np.where((y // tile + x // tile) % 2 == 0, climbing_right, climbing_down)
    elif name == "photo":
        # Smooth shapes at the scale of a 768 x 512 scan, a little grain.
        scale = 768.0 / max(w, h)
        yf, xf = y * scale, x * scale
        base = (128 + 60 * np.sin((xf + 0.6 * yf) / 37.0) + 50 * np.cos((xf - 1.3 * yf) / 23.0))
        picture = np.concatenate([base, 255 - 0.8 * base, 0.5 * base + 0.3 * (xf % 200)],
                                 axis=2)[..., :c]
        picture = np.clip(np.round(picture + rng.normal(0, 0.8, picture.shape)), 0, 255)
    else:
        raise ValueError(name)
    picture = (np.asarray(picture).astype(np.int64) & 255).astype(np.uint8)
    return picture if c == 3 else picture[..., 0]


def pattern16(name, size, kind, seed=11):
    """The picture `name` at 16 bits a sample: the 8-bit one in the high
    bytes, grain in the low ones."""
    high = pattern(name, size, kind).astype(np.uint32) * 257
    grain = np.random.default_rng(seed).integers(-128, 128, high.shape)
    return np.clip(high.astype(np.int64) + grain, 0, 65535).astype(np.uint16)


def palette():
    """256 colours, no two alike, in no order."""
    i = np.arange(256)
    return np.stack([(i * 167 + 13) % 256, (i * 97 + 31) % 256, (i * 53 + 7) % 256],
                    axis=1).astype(np.uint8)


# --- the cases ---------------------------------------------------------------

class Case:
    def __init__(self, fmt, kind, size, picture="photo", delivery="rows", order="bgr",
                 options=(), segments=False, psnr=None, depth=8, source=SOURCE, damage=None,
                 tag=None):
        self.fmt, self.kind, self.size, self.picture = fmt, kind, size, picture
        self.delivery, self.order, self.options = delivery, order, list(options)
        self.segments = segments  # the writer must cut it into several parts
        self.psnr = psnr          # lossy: the least PSNR in dB
        self.depth = depth        # bits a sample
        self.source, self.damage = source, damage  # the source's name, its damage
        self.tag = tag            # in the case's name, for what the options do not say

    @property
    def name(self):
        words = [self.fmt, self.kind, "%dx%d" % self.size, self.picture, self.delivery]
        if self.kind == "colour" and self.depth == 8:
            words.append(self.order)
        if self.depth != 8:
            words.append("%dbit" % self.depth)
        words += [o.strip("-") for o in self.options]
        if self.tag:
            words.append(self.tag)
        return "_".join(words)


def png_filter_cases():
    cases = []
    for picture in FILTER:
        for delivery in ("rows", "whole"):
            cases.append(Case("png", "colour", MEDIUM, picture, delivery, segments=True))
            cases.append(Case("png", "grey", LARGE, picture, delivery, segments=True))
        cases.append(Case("png", "colour", SMALL, picture))
        cases.append(Case("png", "grey", SMALL, picture))
    # A full-size colour scan: many segments, the largest rows.
    cases.append(Case("png", "colour", LARGE, "patchwork", segments=True))
    return cases


def png_cases():
    return [
        Case("png", "colour", SMALL, order="rgb"),
        Case("png", "colour", ODD),
        Case("png", "grey", ODD, options=["--inverted-grey"]),
        Case("png", "grey", MEDIUM, options=["--inverted-grey"]),
        Case("png", "indexed", SMALL),
        Case("png", "indexed", MEDIUM),
        Case("png", "indexed", LARGE, segments=True),
        Case("png", "indexed", MEDIUM, delivery="whole"),
        Case("png", "colour", MEDIUM, options=["--threads", "0"], segments=True),
    ]


def lossless_cases(fmt, kinds, options=(), large=None):
    cases = []
    for kind in kinds:
        for size in (SMALL, MEDIUM, ODD):
            cases.append(Case(fmt, kind, size, options=options))
    cases.append(Case(fmt, "colour" if "colour" in kinds else kinds[0], MEDIUM, order="rgb",
                      delivery="whole", options=options))
    if large:
        cases.append(Case(fmt, large, LARGE, options=options))
    return cases


def jpeg_cases():
    # Bounds a little under what the encoder reaches on these pictures: with
    # chroma halved (the default) colour 32.1-44.9 dB (the small pictures'
    # colour changes from pixel to pixel), with it whole 40.4-46.7, grey
    # 46.2-49.2, the palette's scattered colours (whole chroma) 31.9,
    # quality 50 39.6; channels in the wrong order give about 15.
    cases = []
    for kind, bound, options in (("colour", 30.0, []), ("colour", 38.0, ["--chroma", "full"]),
                                 ("grey", 44.0, []), ("indexed", 29.0, ["--chroma", "full"])):
        for size in (SMALL, MEDIUM, ODD):
            cases.append(Case("jpeg", kind, size, options=options, psnr=bound))
    cases.append(Case("jpeg", "colour", MEDIUM, options=["--quality", "50"], psnr=36.0))
    cases.append(Case("jpeg", "colour", MEDIUM, order="rgb", psnr=42.0))
    cases.append(Case("jpeg", "grey", MEDIUM, options=["--inverted-grey"], psnr=44.0))
    cases.append(Case("jpeg", "indexed", MEDIUM, delivery="whole", options=["--chroma", "full"],
                      psnr=29.0))
    # Full size: many strips, encoded in parallel and joined by restart
    # markers, the rows taken as they come or from the whole bitmap.
    for delivery in ("rows", "whole"):
        cases.append(Case("jpeg", "colour", LARGE, delivery=delivery, segments=True, psnr=42.0))
    cases.append(Case("jpeg", "grey", LARGE, segments=True, psnr=44.0))
    cases.append(Case("jpeg", "colour", SMALL, options=["--app", "1", "Exif", "--app", "13", "x"],
                      psnr=30.0))
    return cases


def metadata_cases():
    # A source's name beyond ASCII and a damaged source, in every format
    # with metadata, written as the rows arrive and from a whole bitmap.
    cases = []
    for fmt, options in (("png", []), ("tiff", []), ("tiff", ["--tiff", "none"]),
                         ("tiff", ["--tiff", "deflate"]), ("jpeg", []), ("ppm", [])):
        for delivery in ("rows", "whole"):
            psnr = 30.0 if fmt == "jpeg" else None
            cases.append(Case(fmt, "colour", SMALL, delivery=delivery, options=options,
                              psnr=psnr, source=FOREIGN, tag="foreign"))
            cases.append(Case(fmt, "colour", SMALL, delivery=delivery, options=options,
                              psnr=psnr, damage=DAMAGE, tag="damaged"))
    cases.append(Case("jpeg", "grey", SMALL, psnr=44.0, damage=DAMAGE, tag="damaged"))
    cases.append(Case("png", "indexed", SMALL, source=FOREIGN, damage=DAMAGE, tag="both"))
    return cases


def deep_cases():
    cases = []
    for fmt, kinds in (("png", ("colour", "grey")), ("tiff", ("colour", "grey")),
                       ("ppm", ("colour",)), ("pgm", ("grey",))):
        for kind in kinds:
            for size in (SMALL, ODD):
                cases.append(Case(fmt, kind, size, depth=16))
            cases.append(Case(fmt, kind, MEDIUM, delivery="whole", depth=16))
    for compression in ("none", "deflate"):
        cases.append(Case("tiff", "colour", MEDIUM, options=["--tiff", compression], depth=16))
        cases.append(Case("tiff", "grey", ODD, options=["--tiff", compression], depth=16))
    # Many segments compressed in parallel, each converting its own rows.
    cases.append(Case("png", "colour", LARGE, segments=True, depth=16))
    cases.append(Case("png", "grey", LARGE, "patchwork", segments=True, depth=16))
    return cases


GROUPS = {
    "png_filters": png_filter_cases,
    "png": png_cases,
    "tiff": lambda: (lossless_cases("tiff", ("colour", "grey", "indexed"), large="colour") +
                     lossless_cases("tiff", ("colour", "grey", "indexed"), ["--tiff", "none"]) +
                     lossless_cases("tiff", ("colour", "grey", "indexed"), ["--tiff", "deflate"],
                                    large="grey")),
    "bmp": lambda: lossless_cases("bmp", ("colour", "grey", "indexed"), large="grey"),
    "netpbm": lambda: (lossless_cases("ppm", ("colour", "grey", "indexed")) +
                       lossless_cases("pgm", ("grey",))),
    "jpeg": jpeg_cases,
    "deep": deep_cases,
    "metadata": metadata_cases,
}


# --- reading back -------------------------------------------------------------

def png_chunks(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG signature")
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks.append((kind.decode("latin-1"), data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def check_png(case, path, data):
    chunks = png_chunks(data)
    kinds = [kind for kind, _ in chunks]
    colour_type, depth = chunks[0][1][9], chunks[0][1][8]
    check(colour_type == {"colour": 2, "grey": 0, "indexed": 3}[case.kind],
          "colour type %d" % colour_type)
    check(depth == case.depth, "bit depth %d" % depth)
    check("sRGB" in kinds and "gAMA" in kinds, "no sRGB and gAMA: %s" % kinds)
    # Grey has no primaries to give; colour and indexed do.
    check(("cHRM" in kinds) == (case.kind != "grey"), "cHRM for %s: %s" % (case.kind, kinds))
    check(("PLTE" in kinds) == (case.kind == "indexed"), "PLTE for %s: %s" % (case.kind, kinds))
    texts = {}
    for kind, body in chunks:
        if kind == "tEXt":
            key, value = body.split(b"\0", 1)
            texts[key.decode("latin-1")] = value.decode("latin-1")
        elif kind == "iTXt":
            key, rest = body.split(b"\0", 1)
            texts[key.decode("latin-1")] = rest[4:].decode("utf-8")
    # The scan time in the form the PNG specification recommends (RFC 1123).
    check(texts.get("Source File") == case.source and
          texts.get("Creation Time") == "Wed, 27 Jun 2001 05:00:00 GMT" and
          texts.get("Photo CD Photofinisher") == "Foto \u00c5sa" and
          texts.get("Photo CD Damage") == case.damage, "text chunks: %s" % texts)
    # Everything but the image data comes before it, as ExifTool wants it.
    check(kinds.count("eXIf") == 1 and kinds.index("eXIf") < kinds.index("IDAT") and
          max(i for i, k in enumerate(kinds) if k in ("tEXt", "iTXt")) < kinds.index("IDAT"),
          "chunks out of place: %s" % kinds)
    idat = [body for kind, body in chunks if kind == "IDAT"]
    if case.segments:
        check(len(idat) > 2, "%d IDAT chunks: the image was not cut into segments" % len(idat))
    stream = zlib.decompressobj()
    raw = stream.decompress(b"".join(idat)) + stream.flush()
    check(stream.eof and not stream.unused_data, "the zlib stream does not end with the data")
    w, h = case.size
    row = 1 + w * channels_of(case.kind) * case.depth // 8
    check(len(raw) == h * row, "%d bytes of rows, wanted %d" % (len(raw), h * row))
    filters = set(raw[::row])
    if case.kind == "indexed":
        check(filters == {0}, "an indexed image filtered: %s" % filters)
    elif case.picture in FILTER and case.depth == 8:
        check(filters == {FILTER[case.picture]}, "%s chose filters %s, wanted %d" %
              (case.picture, sorted(filters), FILTER[case.picture]))
    elif not case.segments:
        check(len(filters) == 1, "one filter serves the image: %s" % filters)
    status, text = run_tool(["pngcheck", "-v", path])
    check(status == 0 and "No errors" in text, "pngcheck: %s" % text)


def tiff_compression(case):
    """The --tiff value a case gives the probe, "lzw" when none."""
    options = case.options
    return options[options.index("--tiff") + 1] if "--tiff" in options else "lzw"


def check_tiff(case, path, data):
    status, text = run_tool(["tiffinfo", "-D", path])
    photometric = {"colour": "RGB color", "grey": "min-is-black", "indexed": "palette color"}
    compression = {"none": "None", "deflate": "AdobeDeflate"}.get(tiff_compression(case), "LZW")
    # The ASCII fields hold ASCII: a name beyond it has '?' for each letter.
    words = ["Photometric Interpretation: " + photometric[case.kind],
             "Compression Scheme: " + compression,
             "ImageDescription: " + ascii_only(case.source) + "\n",
             "DateTime: 2001:06:27 05:01:00", "Make: ACME", "Model: FILM SCANNER 2000",
             "Copyright: no restrictions", "Software: pcdconvert",
             "Bits/Sample: %d" % case.depth]
    missing = [word for word in words if word not in text]
    check(status == 0 and not missing and "Error" not in text,
          "tiffinfo lacks %s: %s" % (missing, text[:2000]))
    check(("PrimaryChromaticities" in text) == (case.kind != "grey"),
          "primaries for %s" % case.kind)


def check_netpbm(case, data):
    grey = case.kind == "grey"
    check(data[:2] == (b"P5" if grey else b"P6"), "magic %r" % data[:2])
    head = data[:400].decode("utf-8", "replace")
    check("\n# converted by pcdconvert from %s\n" % case.source in head,
          "no comment naming the source: %r" % head)
    check(("\n# damaged: %s\n" % case.damage in head) == (case.damage is not None),
          "the damage in the comments: %r" % head)
    maxval = b"\n%d\n" % (65535 if case.depth == 16 else 255)
    check(maxval in data[:400], "maxval is not %r" % maxval)


def jpeg_segments(data):
    """The segments before the scan, as (marker, payload), and the
    entropy-coded data's restart markers."""
    check(data[:2] == b"\xff\xd8", "no start of image")
    segments, at = [], 2
    while True:
        check(data[at] == 0xFF, "no marker at byte %d" % at)
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        segments.append((marker, data[at + 4:at + 2 + length]))
        at += 2 + length
        if marker == 0xDA:
            break
    scan = data[at:]
    restarts = sum(1 for i in range(len(scan) - 1)
                   if scan[i] == 0xFF and 0xD0 <= scan[i + 1] <= 0xD7)
    return segments, restarts


def check_jpeg(case, image, data):
    check("jfif" in image.info and "exif" in image.info, "not JFIF with Exif: %s" %
          image.info.keys())
    comment = image.info.get("comment", b"").decode("utf-8")
    check(case.source in comment and "Photofinisher: Foto \u00c5sa" in comment and
          ("Damaged: %s" % case.damage in comment) == (case.damage is not None),
          "comment: %r" % comment)
    segments, restarts = jpeg_segments(data)
    markers = [marker for marker, _ in segments]
    apps = [(marker - 0xE0, payload) for marker, payload in segments if 0xE1 <= marker <= 0xEF]
    wanted = [(int(case.options[i + 1]), case.options[i + 2].encode())
              for i, option in enumerate(case.options) if option == "--app"]
    # The Exif first, right behind JFIF; then the settings' own segments.
    check(apps[:1] and apps[0][0] == 1 and apps[0][1].startswith(b"Exif\0\0") and
          apps[1:] == wanted, "application segments %s, wanted Exif and %s" % (apps, wanted))
    check(markers[:2] == [0xE0, 0xE1], "JFIF and Exif are not the first segments: %s" % markers)
    sof = [payload for marker, payload in segments if marker == 0xC0][0]
    components = sof[5]
    check(components == (1 if case.kind == "grey" else 3), "%d components" % components)
    if components == 3:
        sampling = sof[7]
        check(sampling == (0x11 if "full" in case.options else 0x22), "luma sampling %#x" % sampling)
    if case.segments:
        check(0xDD in markers and restarts > 2, "%d restart markers: the image was not cut into "
              "strips" % restarts)


def ascii_only(text):
    return "".join(c if " " <= c <= "~" else "?" for c in text)


def check_exif(cases, work):
    """ExifTool on every PNG, TIFF and JPEG of `cases`, in one run."""
    cases = [case for case in cases if case.fmt in ("png", "tiff", "jpeg")]
    if not cases:
        return []
    if not shutil.which("exiftool"):
        raise Skip("exiftool is not installed (scripts/setup.sh installs it)")
    paths = [os.path.join(work, case.name + ".out") for case in cases]
    proc = subprocess.run(["exiftool", "-j", "-G1", "-All", "-Validate", "-Warning", "-charset",
                           "exif=utf8"] + paths, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    found = {os.path.basename(f["SourceFile"]): f for f in json.loads(proc.stdout)}
    failures = []
    for case, path in zip(cases, paths):
        tags = found.get(os.path.basename(path), {})
        deflate = case.fmt == "tiff" and tiff_compression(case) == "deflate"
        # Exif's TIFF knows no Deflate: the one complaint ExifTool has then.
        allowed = ("1 Warning", "Invalid value for IFD0 tag 0x0103 Compression") if deflate \
            else ("OK", None)
        want = {
            "IFD0:ImageDescription": ascii_only(case.source),
            "IFD0:Make": "ACME", "IFD0:Model": "FILM SCANNER 2000",
            "IFD0:Software": "pcdconvert", "IFD0:Orientation": "Horizontal (normal)",
            "IFD0:ModifyDate": "2001:06:27 05:01:00",
            "ExifIFD:CreateDate": "2001:06:27 05:00:00",  # DateTimeDigitized
            "ExifIFD:OffsetTimeDigitized": "+00:00",
            "ExifIFD:ColorSpace": "sRGB",
        }
        wrong = {key: tags.get(key) for key, value in want.items() if tags.get(key) != value}
        comment = str(tags.get("ExifIFD:UserComment", ""))
        problems = []
        # Segments of the test's own making are no Exif ExifTool knows.
        made_up = "--app" in case.options
        if not made_up and (tags.get("ExifTool:Validate"), tags.get("ExifTool:Warning")) != allowed:
            problems.append("validate: %s, %s" % (tags.get("ExifTool:Validate"),
                                                 tags.get("ExifTool:Warning")))
        if wrong:
            problems.append("fields %s" % wrong)
        if "ExifIFD:DateTimeOriginal" in tags:
            problems.append("the scan time as the time the photograph was taken")
        if ("Converted by pcdconvert from the Photo CD image %s\n" % case.source not in comment or
                "Photofinisher: Foto \u00c5sa" not in comment or
                ("Damaged: %s" % case.damage in comment) != (case.damage is not None)):
            problems.append("user comment %r" % comment)
        if problems:
            failures.append(case.name)
            print("FAIL %s (ExifTool): %s" % (case.name, "; ".join(problems)))
    return failures


def psnr(a, b):
    mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def run_tool(args):
    if not shutil.which(args[0]):
        raise Skip("%s is not installed (scripts/setup.sh installs it)" % args[0])
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return proc.returncode, proc.stdout.decode("utf-8", "replace")


def samples_by_imagemagick(case, path):
    """Every sample of the file as ImageMagick reads it, at 16 bits."""
    status, depth = run_tool(["/usr/bin/identify", "-format", "%z", path])
    check(status == 0 and depth.strip() == str(case.depth), "identify: depth %r" % depth)
    raw = "rgb:-" if case.kind == "colour" else "gray:-"
    proc = subprocess.run(["/usr/bin/convert", path, "-depth", "16", "-endian", "MSB", raw],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    check(proc.returncode == 0, "convert: %s" % proc.stderr.decode("utf-8", "replace"))
    return np.frombuffer(proc.stdout, ">u2")


def run_deep_case(case, path, picture):
    """A 16-bit file: ImageMagick reads every sample as written; Pillow reads
    grey as 16 bits and colour, which it keeps at 8 bits, within a level of
    the samples scaled to 8 bits (it takes the high byte of some formats and
    scales others)."""
    expected = picture.reshape(-1)
    got = samples_by_imagemagick(case, path)
    check(got.shape == expected.shape and np.array_equal(got, expected),
          "ImageMagick reads %d of %d samples otherwise" %
          (np.count_nonzero(got != expected) if got.shape == expected.shape else -1,
           expected.size))
    image = Image.open(path)
    image.load()
    check(image.size == case.size, "size %s" % (image.size,))
    if case.kind == "grey":
        check(image.mode.startswith("I"), "Pillow reads mode %s, not 16-bit grey" % image.mode)
        check(np.array_equal(np.asarray(image).astype(np.uint16), picture),
              "Pillow reads other grey samples")
    else:
        check(image.mode == "RGB", "Pillow reads mode %s" % image.mode)
        scaled = (picture.astype(np.int64) + 128) // 257
        check(np.abs(np.asarray(image).astype(np.int64) - scaled).max() <= 1,
              "Pillow's 8 bits are not the samples scaled")


def run_case(case, args, pictures):
    key = (case.picture, case.size, case.kind, case.depth)
    if key not in pictures:
        make = pattern16 if case.depth == 16 else pattern
        pictures[key] = make(case.picture, case.size, case.kind)
    picture = pictures[key]
    stem = os.path.join(args.work, case.name)
    with open(stem + ".raw", "wb") as f:
        f.write(picture.astype(">u2").tobytes() if case.depth == 16 else picture.tobytes())
    command = [args.probe, case.fmt, case.kind, str(case.size[0]), str(case.size[1]),
               stem + ".raw", stem + ".out"] + case.options
    if case.source != SOURCE:
        with open(stem + ".name", "wb") as f:
            f.write(case.source.encode("utf-8"))
        command += ["--name-file", stem + ".name"]
    if case.damage:
        command += ["--damage", case.damage]
    if case.depth != 8:
        command += ["--depth", str(case.depth)]
    elif case.kind == "colour" and case.order == "bgr":
        command.append("--bgr")
    if case.delivery != "rows":
        command += ["--delivery", case.delivery]
    colours = palette()
    if case.kind == "indexed":
        with open(stem + ".pal", "wb") as f:
            f.write(colours.tobytes())
        command += ["--palette", stem + ".pal"]
    if args.run:
        command = [args.run] + command
    proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    check(proc.returncode == 0, "probe: status %d: %s" % (proc.returncode,
                                                         proc.stderr.decode("utf-8", "replace")))
    path = stem + ".out"
    data = open(path, "rb").read()
    if case.depth == 16:
        run_deep_case(case, path, picture)
        {"png": lambda: check_png(case, path, data), "tiff": lambda: check_tiff(case, path, data),
         "ppm": lambda: check_netpbm(case, data), "pgm": lambda: check_netpbm(case, data)}[
            case.fmt]()
        os.remove(stem + ".raw")
        return "exact", len(data)
    try:
        image = Image.open(path)
        image.load()
    except (OSError, SyntaxError, ValueError) as error:
        raise Failure("Pillow cannot read it: %s" % error)
    check(image.size == case.size, "size %s" % (image.size,))

    # What the file should hold: the picture, with an indexed one spelled
    # out as colours where the format does so.
    spelled_out = case.kind == "indexed" and case.fmt in ("jpeg", "ppm")
    if spelled_out:
        expected, mode = colours[picture], "RGB"
    else:
        expected, mode = picture, {"colour": "RGB", "grey": "L", "indexed": "P"}[case.kind]
    if mode == "P":
        check(image.mode == "P", "mode %s, wanted P" % image.mode)
        check(np.array_equal(np.asarray(image.getpalette()[:768], np.uint8).reshape(256, 3),
                             colours), "the palette differs")
        got = np.asarray(image)
    elif case.fmt == "bmp" and mode == "L":
        got = np.asarray(image.convert("L"))  # Pillow may read it as P with grey entries
    else:
        check(case.fmt == "jpeg" or image.mode == mode, "mode %s, wanted %s" % (image.mode, mode))
        got = np.asarray(image.convert(mode))
    if case.psnr is not None:
        value = psnr(got, expected)
        check(value >= case.psnr, "%.2f dB, wanted at least %.1f" % (value, case.psnr))
        note = "%.2f dB" % value
    else:
        if not np.array_equal(got, expected):
            differ = np.argwhere(got != expected)
            raise Failure("%d samples differ, the first at (row, column) %s" %
                          (len(differ), tuple(differ[0][:2])))
        note = "exact"

    if case.fmt == "png":
        check_png(case, path, data)
    elif case.fmt == "tiff":
        check_tiff(case, path, data)
    elif case.fmt in ("ppm", "pgm"):
        check_netpbm(case, data)
    elif case.fmt == "jpeg":
        check_jpeg(case, image, data)
    os.remove(stem + ".raw")
    return note, len(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe")
    parser.add_argument("--work")
    parser.add_argument("--run", help="a wrapper to run the probe through (wine)")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("group", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(GROUPS))
        return 0
    if args.group not in GROUPS:
        parser.error("GROUP is one of %s" % ", ".join(GROUPS))
    args.work = os.path.join(args.work, args.group)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    pictures, failures, sizes = {}, [], {}
    written = []
    try:
        for case in GROUPS[args.group]():
            try:
                start = time.monotonic()
                note, size = run_case(case, args, pictures)
                sizes[case.name] = size
                written.append(case)
                print("ok   %s: %s, %d bytes, %.2f s" % (case.name, note, size,
                                                         time.monotonic() - start))
            except Failure as failure:
                failures.append(case.name)
                print("FAIL %s: %s" % (case.name, failure))
        failures += check_exif(written, args.work)
    except Skip as skip:
        print("skipped: %s" % skip)
        return 77
    if args.group == "jpeg":
        # A lower quality makes a smaller file.
        q50 = sizes.get("jpeg_colour_768x512_photo_rows_bgr_quality_50")
        q92 = sizes.get("jpeg_colour_768x512_photo_rows_bgr")
        if q50 is None or q92 is None or q50 >= q92:
            failures.append("quality 50 (%s bytes) against 92 (%s bytes)" % (q50, q92))
    if failures:
        print("%d failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    shutil.rmtree(args.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

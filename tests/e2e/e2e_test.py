#!/usr/bin/env python3
"""End-to-end tests of pcdconvert.exe under wine, on the real pcdfilter.dll,
PCDLIB32.dll and TARNKERN.dll.

Each case is one ctest test: e2e_test.py --bin DIR --wine-run SCRIPT
--shared DIR --work DIR CASE. The cases are the functions named case_*
below, and nothing else lists them: CMake asks `e2e_test.py --list`, which
prints one line per case (its name, and "fixtures" after it when the case
converts the writer's Image Pacs that the fixtures case makes first; such a
case is marked @uses_fixtures). A case that needs something absent (the
shared sample, our Image Pac writer) exits with 77, which ctest counts as
skipped, after saying what is missing.
"""

import argparse
import csv
import fcntl
import hashlib
import io
import json
import math
import os
import pty
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
import zlib

import numpy as np
from PIL import Image

SKIP = 77
RUNG_SIZES = [(96 << k, 64 << k) for k in range(6)]

# Wine reports a crashed program with this status, after a backtrace.
WINE_CRASH_STATUS = 5


class Skip(Exception):
    pass


class Env:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.wine_run = os.path.abspath(args.wine_run)
        self.shared = os.path.abspath(args.shared) if args.shared else ""
        self.work = os.path.abspath(args.work)
        self.timeout = args.timeout

    def sample(self, name):
        path = os.path.join(self.shared, "samples", name)
        if not self.shared or not os.path.isfile(path):
            raise Skip("sample %s not found (PCDFILTER_SHARED_DIR=%s)" % (name, self.shared))
        return path

    def program(self, name):
        path = os.path.join(self.bin, name)
        if not os.path.isfile(path):
            raise Skip("%s has not been built" % name)
        return path

    def run(self, program, args, file_size_limit=None, data_limit=None, cwd=None,
            binary=False, timeout=None, library_env=None):
        """Runs a Windows program under wine; returns (status, stdout, stderr).
        With `file_size_limit` no file the program writes may grow past that
        many bytes: writes beyond it fail as on a full disk. With
        `data_limit` the process may hold no more than that many bytes of
        writable memory. With `binary` stdout comes back as bytes. A program
        still running after `timeout` seconds (default: --timeout) is killed
        and the case fails. The library's own settings are taken out of the
        environment, and `library_env` (a dict) put in."""
        env = dict(os.environ)
        env.pop("PCDLIB_OUTPUT", None)
        env.pop("PCDLIB_HIGHLIGHTS", None)
        env.update(library_env or {})

        def limits():
            if file_size_limit:
                # Writes past the limit then fail instead of raising SIGXFSZ.
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
            if data_limit:
                resource.setrlimit(resource.RLIMIT_DATA, (data_limit, data_limit))

        try:
            proc = subprocess.run([self.wine_run, self.program(program)] + list(args),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=env,
                                  timeout=timeout or self.timeout, cwd=cwd,
                                  preexec_fn=limits if file_size_limit or data_limit else None)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s %s did not end within %d s" %
                                 (program, " ".join(args), timeout or self.timeout))
        # Windows programs end their text lines with CR LF.
        out = proc.stdout if binary else \
            proc.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        err = proc.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        if proc.returncode == WINE_CRASH_STATUS or "backtrace" in err.lower():
            raise AssertionError("%s %s crashed (status %d):\n%s" %
                                 (program, " ".join(args), proc.returncode, err))
        return proc.returncode, out, err

    def convert(self, source, out_png, rung=None, output_format=None, extra=()):
        args = ["convert", source, out_png, "--kernel-counts"] + list(extra)
        if rung is not None:
            args += ["--resolution", str(rung)]
        args += {None: [], "rgb24": [], "grey8": ["--grey"], "palette8": ["--palette"]}[
            output_format]
        status, out, err = self.run("pcdconvert.exe", args)
        check(status == 0, "convert %s failed (%d): %s" % (source, status, err.strip()))
        check_kernel_balanced(err)
        # Only the counts: no progress line when stderr is not a terminal.
        check(err.strip().count("\n") == 0, "unexpected standard error: %r" % err)
        return status, out, err

    def writer(self):
        """The Image Pac writer, pcdwrite.exe, or Skip."""
        return self.program("pcdwrite.exe")

    def fresh_dir(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_kernel_balanced(err):
    """The host freed its bitmap and palette; only the module's thread block stays."""
    line = [l for l in err.splitlines() if "kernel outstanding" in l]
    check(line, "no kernel counts in: %r" % err)
    words = line[-1].split(":")[-1].split(",")
    counts = {w.split()[1]: int(w.split()[0]) for w in words}
    check(counts["bitmaps"] == 0 and counts["palettes"] == 0 and counts["blocks"] <= 1,
          "kernel not balanced: %s" % line[-1])


def psnr(a, b):
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    check(a.shape == b.shape, "shapes differ: %s vs %s" % (a.shape, b.shape))
    mse = np.mean((a - b) ** 2)
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def load_png(path, mode=None):
    image = Image.open(path)
    image.load()
    return image if mode is None else image.convert(mode)


# --- cases ------------------------------------------------------------------

def case_info_hopper(env):
    """info speaks plainly: the sizes the Base-only sample holds, the one
    convert writes, its orientation; no rungs, no row origins. --json says
    the same for scripts."""
    sample = env.sample("hopper.pcd")
    status, out, err = env.run("pcdconvert.exe", ["info", sample])
    check(status == 0, "info failed (%d): %s" % (status, err))
    for pattern in (r"\n  Sizes: +96 x 64, 192 x 128, 384 x 256, 768 x 512\n",
                    r"\n  Converts to: +768 x 512, 24-bit colour",
                    r"\n  Orientation: +landscape, as stored\n"):
        check(re.search(pattern, out), "%r not in: %s" % (pattern, out))
    for word in ("rung", "row origin", "bits per pixel"):
        check(word not in out.lower(), "info speaks of %r: %s" % (word, out))
    status, out, err = env.run("pcdconvert.exe", ["info", "--json", sample])
    check(status == 0, "info --json failed (%d): %s" % (status, err))
    facts = json.loads(out)
    check([(d["width"], d["height"]) for d in facts["sizes"]] == RUNG_SIZES[:4],
          "json sizes: %s" % out)
    check(facts["convert"] == {"resolution": 3, "width": 768, "height": 512,
                               "bitsPerPixel": 24}, "json default: %s" % out)
    check(facts["orientation"] == "landscape" and facts["turned"] == "none",
          "json orientation: %s" % out)


def case_hopper_peer(env):
    """Every rung of the sample converts at its size; rung 3, with the
    highlights clipped as Pillow clips them, agrees with Pillow's decoder,
    and the rungs below agree with rung 3 reduced. The sample's
    colours clip hard, which keeps the small rungs from agreeing closely
    (measured 21.0, 24.2 and 30.4 dB at rungs 0-2; upside down, 8 dB)."""
    sample = env.sample("hopper.pcd")
    work = env.fresh_dir("hopper_peer")
    # Pillow repeats chroma and rounds its own way (pcd-format.md 9.2): the
    # measured PSNR is 30.3 dB; with red and blue exchanged it is 12.3 dB.
    peer = np.asarray(load_png(sample, "RGB"))
    os.makedirs(os.path.join(work, "with spaces"))
    default_png = os.path.join(work, "with spaces", "default rung.png")
    # Pillow clips the highlights, as --highlights clip does.
    clip = ["--highlights", "clip"]
    _, out, _ = env.convert(sample, default_png, extra=clip)
    check("768 x 512, 24-bit colour, PNG" in out, "default conversion: %s" % out)
    top = np.asarray(load_png(default_png, "RGB"))
    value = psnr(top, peer)
    print("rung 3 vs Pillow: %.2f dB" % value)
    check(value >= 28.0, "rung 3 differs from Pillow's decode: %.2f dB" % value)
    check(psnr(top[..., ::-1], peer) < 20.0, "test picture cannot tell colour order apart")

    for rung in range(3):
        png = os.path.join(work, "rung%d.png" % rung)
        env.convert(sample, png, rung, extra=clip)
        image = load_png(png)
        check(image.size == RUNG_SIZES[rung] and image.mode == "RGB",
              "rung %d: %s %s" % (rung, image.size, image.mode))
        reduced = Image.fromarray(top).resize(RUNG_SIZES[rung], Image.BOX)
        value = psnr(np.asarray(image), np.asarray(reduced))
        print("rung %d vs rung 3 reduced: %.2f dB" % (rung, value))
        check(value >= 18.0, "rung %d differs from rung 3 reduced: %.2f dB" % (rung, value))


# --- fixtures from our Image Pac writer -----------------------------------

# Converted images agree with the source picture reduced by a box filter to
# the rung's size within these. Measured on the fixtures below: 35.8, 35.6,
# 38.5, 40.4, 37.2 and 34.3 dB at rungs 0-5 (the writer's own reduction
# filter and the 16Base residuals are what keep them from being exact).
MIN_PSNR_VS_SOURCE = 32.0
# Anything with rows, turns or colours mixed up measures 10-12 dB.
MAX_PSNR_WHEN_WRONG = 20.0

FIXTURES = {
    # name: (picture, pcdwrite options)
    "land16.pcd": ("landscape.png", []),
    "port16.pcd": ("portrait.png", []),
    "land_rot2.pcd": ("landscape.png", ["--rotation", "2", "--levels", "base"]),
    "land_rot3.pcd": ("landscape.png", ["--rotation", "3", "--levels", "base"]),
}


def test_picture(width, height, seed):
    """A photo-like picture: smooth colour fields well inside the gamut,
    hard-edged shapes, fine texture and a bright marker in the top left
    corner, so that no turn or mirror of it resembles it."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    u, v = x / width, y / height
    r = 128 + 70 * np.sin(2 * np.pi * (1.3 * u + 0.4 * v))
    g = 120 + 60 * np.cos(2 * np.pi * (0.7 * u - 1.1 * v))
    b = 110 + 70 * np.sin(2 * np.pi * (0.5 * u * v + 0.9 * v))
    picture = np.stack([r, g, b], -1)
    aspect = (width / height) ** 2
    for cx, cy, radius, colour in [(0.3, 0.6, 0.12, (200, 60, 50)),
                                   (0.7, 0.35, 0.18, (40, 160, 90)),
                                   (0.55, 0.75, 0.08, (60, 70, 200))]:
        picture[(u - cx) ** 2 * aspect + (v - cy) ** 2 < radius ** 2] = colour
    picture[(u < 0.12) & (v < 0.12)] = (235, 225, 40)
    picture += rng.normal(0, 6, picture.shape)
    return Image.fromarray(np.clip(np.rint(picture), 0, 255).astype(np.uint8))


def uses_fixtures(case):
    """Marks a case that converts the writer's fixtures: ctest runs the
    fixtures case before it."""
    case.uses_fixtures = True
    return case


def fixtures_dir(env):
    # Unmarked, a case could run before the fixtures are made.
    check(getattr(env.case, "uses_fixtures", False),
          "%s reads the writer's fixtures but is not marked @uses_fixtures" % env.case.__name__)
    return os.path.join(env.work, "fixtures")


def fixture(env, name):
    """Path of a writer fixture, or Skip when the fixtures were not made."""
    path = os.path.join(fixtures_dir(env), name)
    if not os.path.isfile(path):
        env.writer()  # skips, naming pcdwrite.exe, when it was never built
        raise Skip("fixture %s was not made (run the e2e.fixtures test first)" % name)
    return path


def source_picture(env, name):
    return load_png(os.path.join(fixtures_dir(env), name), "RGB")


def case_fixtures(env):
    """Makes the source pictures and writes them as Image Pacs with pcdwrite.exe."""
    env.writer()
    work = env.fresh_dir("fixtures")
    test_picture(3072, 2048, 1).save(os.path.join(work, "landscape.png"))
    test_picture(2048, 3072, 2).save(os.path.join(work, "portrait.png"))
    for name, (picture, options) in FIXTURES.items():
        status, out, err = env.run("pcdwrite.exe", options + [os.path.join(work, picture),
                                                             os.path.join(work, name)])
        check(status == 0, "pcdwrite %s failed (%d): %s" % (name, status, err))
        print(out.strip())


def compare_with_source(png, source, label, transpose=None):
    """PSNR of a converted image against the source picture, turned by
    `transpose` and reduced to the image's size."""
    image = load_png(png, "RGB")
    reference = source.transpose(transpose) if transpose is not None else source
    reference = reference.resize(image.size, Image.BOX) if reference.size != image.size \
        else reference
    value = psnr(np.asarray(image), np.asarray(reference))
    print("%s: %.2f dB" % (label, value))
    return image, value


@uses_fixtures
def case_writer_rungs(env):
    """A 16Base fixture converts at every rung at the rung's size and agrees
    with its source picture; without --resolution the largest rung is used."""
    pac = fixture(env, "land16.pcd")
    source = source_picture(env, "landscape.png")
    work = env.fresh_dir("writer_rungs")
    for rung in range(6):
        png = os.path.join(work, "rung%d.png" % rung)
        env.convert(pac, png, rung)
        image, value = compare_with_source(png, source, "rung %d" % rung)
        check(image.size == RUNG_SIZES[rung], "rung %d size %s" % (rung, image.size))
        check(value >= MIN_PSNR_VS_SOURCE, "rung %d: %.2f dB" % (rung, value))
        if rung == 3:
            swapped = psnr(np.asarray(image)[..., ::-1],
                           np.asarray(source.resize(image.size, Image.BOX)))
            check(swapped < MAX_PSNR_WHEN_WRONG, "the picture cannot tell colour order apart")
    default_png = os.path.join(work, "default.png")
    _, out, _ = env.convert(pac, default_png)
    check("3072 x 2048, 24-bit colour, PNG" in out, "default conversion: %s" % out)


@uses_fixtures
def case_rotated_upright(env):
    """Pictures stored turned come out upright: a portrait (stored turned
    clockwise, rotation 1) at rungs 3 and 5, and landscapes flagged with the
    half turn (rotation 2) and the clockwise quarter turn (rotation 3)."""
    work = env.fresh_dir("rotated_upright")
    portrait = source_picture(env, "portrait.png")
    landscape = source_picture(env, "landscape.png")
    port = fixture(env, "port16.pcd")
    for rung in (3, 5):
        png = os.path.join(work, "portrait%d.png" % rung)
        env.convert(port, png, rung)
        image, value = compare_with_source(png, portrait, "portrait rung %d" % rung)
        w, h = RUNG_SIZES[rung]
        check(image.size == (h, w), "portrait rung %d size %s" % (rung, image.size))
        check(value >= MIN_PSNR_VS_SOURCE, "portrait rung %d: %.2f dB" % (rung, value))
        _, upside_down = compare_with_source(png, portrait, "  upside down", Image.ROTATE_180)
        check(upside_down < MAX_PSNR_WHEN_WRONG, "the portrait cannot tell a half turn apart")

    # info tells the turns apart as far as the module shows them.
    for name, shape, turn in (("port16.pcd", "portrait", "quarter"),
                              ("land_rot2.pcd", "landscape", "half"),
                              ("land16.pcd", "landscape", "none")):
        status, out, err = env.run("pcdconvert.exe", ["info", "--json", fixture(env, name)])
        facts = json.loads(out)
        check(status == 0 and (facts["orientation"], facts["turned"]) == (shape, turn),
              "info %s: %d %s %r" % (name, status, out, err))

    # The writer stores a landscape as it is and only sets the flag, so the
    # library's turn shows: a half turn, and a quarter turn clockwise.
    for name, turn, size in (("land_rot2.pcd", Image.ROTATE_180, (768, 512)),
                             ("land_rot3.pcd", Image.ROTATE_270, (512, 768))):
        png = os.path.join(work, name + ".png")
        env.convert(fixture(env, name), png)
        image, value = compare_with_source(png, landscape, name, turn)
        check(image.size == size, "%s size %s" % (name, image.size))
        check(value >= MIN_PSNR_VS_SOURCE, "%s: %.2f dB" % (name, value))


@uses_fixtures
def case_grey_and_palette(env):
    """The 8-bit outputs (--grey and --palette), upright and turned:
    grey comes out as a grey PNG matching the colour image's luma; palette
    output keeps to the 256 colours and, seen in 4 x 4 averages, matches the
    colour image. Measured: grey 55 dB, palette 44 dB."""
    work = env.fresh_dir("grey_and_palette")
    ramp8 = {(level * 255 + 3) // 7 for level in range(8)}
    ramp4 = {(level * 255 + 1) // 3 for level in range(4)}
    averages = lambda im: np.asarray(im.resize((im.width // 4, im.height // 4), Image.BOX))
    for name in ("land16.pcd", "port16.pcd"):
        pac = fixture(env, name)
        colour_png = os.path.join(work, name + ".colour.png")
        env.convert(pac, colour_png, 3, "rgb24")
        colour = load_png(colour_png, "RGB")

        grey_png = os.path.join(work, name + ".grey.png")
        _, out, _ = env.convert(pac, grey_png, 3, "grey8")
        check("8-bit grey" in out, "grey conversion: %s" % out)
        grey = load_png(grey_png)
        check(grey.mode == "L" and grey.size == colour.size,
              "%s grey: %s %s" % (name, grey.mode, grey.size))
        # Luma's weights cancel the chroma terms of the colour conversion,
        # so the two agree up to rounding wherever nothing clips.
        value = psnr(np.asarray(grey), np.asarray(colour.convert("L")))
        print("%s grey vs luma of colour: %.2f dB" % (name, value))
        check(value >= 45.0, "%s grey differs from the colour image's luma: %.2f dB" %
              (name, value))

        palette_png = os.path.join(work, name + ".palette.png")
        _, out, _ = env.convert(pac, palette_png, 3, "palette8")
        check("8-bit colour" in out, "palette conversion: %s" % out)
        dithered = load_png(palette_png)
        # Indexed colour: PNG colour type 3 with the palette.
        check(dithered.mode == "P" and dithered.size == colour.size,
              "%s palette: %s %s" % (name, dithered.mode, dithered.size))
        dithered = dithered.convert("RGB")
        pixels = np.asarray(dithered).reshape(-1, 3)
        check(set(np.unique(pixels[:, 0])) <= ramp8 and set(np.unique(pixels[:, 1])) <= ramp8
              and set(np.unique(pixels[:, 2])) <= ramp4,
              "%s: palette output has colours outside the palette" % name)
        value = psnr(averages(dithered), averages(colour))
        print("%s palette vs colour, 4 x 4 averages: %.2f dB" % (name, value))
        check(value >= 35.0, "%s palette output differs from colour: %.2f dB" % (name, value))


def truncated_copies(source, work):
    """Image Pacs cut short before the smallest image they hold is whole:
    after the header sectors, within Base/16, one byte before Base/16 ends.
    (A file cut later serves the sizes before the cut: case_failing_copies.)"""
    data = open(source, "rb").read()
    base16_end = (4 + 18) * 2048  # the Base/16 image ends with sector 21
    cuts = {"trunc_header.pcd": 0x1000, "trunc_base16.pcd": base16_end // 2,
            "trunc_base16_last_byte.pcd": base16_end - 1}
    paths = {}
    for name, size in cuts.items():
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data[:size])
        paths[name] = path
    return paths


def case_bad_input(env):
    """Every kind of bad input: one line naming the file and the trouble, a
    nonzero status, no crash, and no PNG (partial or otherwise) left behind;
    an existing output of that name is left as it was."""
    work = env.fresh_dir("bad_input")
    os.makedirs(os.path.join(work, "a_directory"))
    open(os.path.join(work, "empty.pcd"), "wb").close()
    with open(os.path.join(work, "not_a_pac.pcd"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 40)
    source = None
    try:
        source = env.sample("hopper.pcd")
    except Skip:
        pass
    read_failure = "FLT_ERR_FILE_READ (-7)"
    # (input, output, extra args, status, words expected on stderr)
    cases = [
        ("missing.pcd", "out.png", [], 1, ["missing.pcd: ", "no such file", read_failure]),
        ("a_directory", "out.png", [], 2, ["a_directory is a folder: to convert the Image Pacs"]),
        ("empty.pcd", "out.png", [], 1, ["empty.pcd: ", "empty file", read_failure]),
        ("not_a_pac.pcd", "out.png", [], 1,
         ["not_a_pac.pcd: ", "no PCD_IPI signature", read_failure]),
    ]
    if source:
        for name, path in truncated_copies(source, work).items():
            cases.append((path, "out.png", [], 1,
                          [name + ": ", "the file ends before its Base/16 image does (byte 45056)", read_failure]))
        cases += [
            (source, "out.png", ["--resolution", "9"], 2,
             ["--resolution must be 0 to 6", "Usage:"]),
            (source, "out.png", ["--resolution", "6"], 1,
             ["resolution 6 (6144 x 4096) is not in this file: no 64Base: ",
              "info.ic cannot be opened"]),
            (source, "out.png", ["--resolution", "5"], 1,
             ["resolution 5 (3072 x 2048) is not in this file; it holds 0 1 2 3"]),
            (source, os.path.join(work, "no_such_dir", "out.png"), [], 1,
             ["no_such_dir", "out.png: cannot write: "]),
        ]
    else:
        print("SKIP rows needing hopper.pcd: truncated files, resolutions, outputs")
    try:
        header_only = env.sample("exiftool_PhotoCD_header.pcd")
        cases.append((header_only, "out.png", [], 1,
                      ["exiftool_PhotoCD_header.pcd: ", "the file ends before its Base/16 image does (byte 45056)",
                       read_failure]))
    except Skip:
        pass

    before = set(os.listdir(work)) | {"kept.png"}
    for source_arg, out_arg, extra, want_status, words in cases:
        label = "%s -> %s %s" % (os.path.basename(source_arg), os.path.basename(out_arg),
                                 " ".join(extra))
        out_path = out_arg if os.path.isabs(out_arg) else os.path.join(work, out_arg)
        had_output = os.path.isfile(out_path)
        keep = os.path.join(work, "kept.png")
        with open(keep, "wb") as f:
            f.write(b"old")
        inputs = source_arg if os.path.isabs(source_arg) else os.path.join(work, source_arg)
        counts = ["--kernel-counts"] if want_status == 1 else []
        status, out, err = env.run("pcdconvert.exe",
                                   ["convert", inputs, out_path] + extra + counts)
        check(status == want_status, "%s: status %d, wanted %d; stderr %r" %
              (label, status, want_status, err))
        check(not out, "%s: nothing belongs on standard output: %r" % (label, out))
        for w in words:
            check(w in err, "%s: %r missing from %r" % (label, w, err))
        if want_status == 1:
            check_kernel_balanced(err)
            lines = [l for l in err.splitlines() if "kernel outstanding" not in l]
            check(len(lines) == 1, "%s: want one line, got %r" % (label, err))
            check(lines[0].startswith(inputs) or lines[0].startswith(out_path),
                  "%s: the line does not start with the file's name: %r" % (label, lines[0]))
        check(os.path.isfile(out_path) == had_output, "%s: output left behind" % label)
        left = [n for n in os.listdir(work) if n not in before]
        check(not left, "%s: files left behind: %s" % (label, left))
        # The same failure aimed at an existing file leaves it untouched.
        if want_status == 1 and out_arg == "out.png":
            status, _, _ = env.run("pcdconvert.exe", ["convert", inputs, keep] + extra)
            check(status == 1 and open(keep, "rb").read() == b"old",
                  "%s: an existing output was changed" % label)

    # A write that fails after the temporary file exists (here the disk is
    # "full": the process may write no more than 64 KiB to a file) leaves
    # neither the output nor the temporary file behind, and an existing
    # output as it was.
    # PNG (written while the image loads), TIFF (written once it is all
    # there; the image writers' own tests fail every format's sink part-way)
    # and a whole folder converted into a full disk.
    if source:
        full = os.path.join(work, "full_disk_out")
        os.makedirs(full)
        before = set(os.listdir(work))
        for target, extra in (("out.png", []), ("kept.png", []), ("out.tif", []), (full, [])):
            status, out, err = env.run("pcdconvert.exe",
                                       ["convert", source, os.path.join(work, target)] + extra,
                                       file_size_limit=64 * 1024)
            name = "hopper.png" if target == full else target
            check(status == 1 and "%s: cannot write: " % name in err,
                  "full disk, %s %s: %d %r" % (target, extra, status, err))
            left = sorted(set(os.listdir(work)) - before) + os.listdir(full)
            check(not left, "full disk, %s: files left behind: %s" % (target, left))
            check(open(keep, "rb").read() == b"old", "full disk: an existing output was changed")

    # info reports the same troubles in the same way; a folder it searches.
    for name, words in (("missing.pcd", "cannot read: no such file: " + read_failure),
                        ("a_directory", "no Image Pac (*.pcd) found in this folder"),
                        ("not_a_pac.pcd", "cannot read: no PCD_IPI signature: " + read_failure)):
        path = os.path.join(work, name)
        status, out, err = env.run("pcdconvert.exe", ["info", path])
        check(status == 1 and not out and err == "%s: %s\n" % (path, words),
              "info %s: %d %r %r" % (name, status, out, err))

    # Without the module, or without a DLL the module needs, one line says
    # which and the status is 1.
    alone = os.path.join(work, "alone")
    os.makedirs(alone)
    for name in ("pcdconvert.exe", "TARNKERN.dll"):
        shutil.copy(env.program(name), alone)
    needs = "a DLL it needs (PCDLIB32.dll, TARNKERN.dll) is missing"
    for copied in (None, "pcdfilter.dll"):
        if copied:
            shutil.copy(env.program(copied), alone)
        status, out, err = env.run(os.path.join(alone, "pcdconvert.exe"), ["info", "x.pcd"])
        check(status == 1 and not out and err.count("\n") == 1 and
              err.startswith("pcdconvert: cannot load ") and "pcdfilter.dll" in err and
              (needs in err) == (copied is not None),
              "module missing (%s beside it): %d %r" % (copied, status, err))

    # Usage errors print the usage; --help prints it all and succeeds.
    pac = os.path.join(work, "not_a_pac.pcd")
    for args, words in (([], "no command"), (["convert", "only_one.pcd"], "an input and an output"),
                        (["frobnicate", "x"], "unknown command"),
                        (["info", "x", "--bogus"], "unknown option"),
                        (["info", "x", "--resolution", "3"], "belongs to convert"),
                        (["convert", "-", "out.png"], "cannot be read from standard input"),
                        (["convert", pac, os.path.join(work, "out.xyz")],
                         "from its extension '.xyz'; the extensions known are png, jpg, jpeg, "
                         "tif, tiff, ppm, pgm, bmp"),
                        (["convert", pac, os.path.join(work, "out")], "it has no extension"),
                        (["convert", pac, "out.png", "--quality", "80"], "belongs to JPEG"),
                        (["convert", pac, "out.jpg", "--quality", "0"], "1 to 100"),
                        (["convert", pac, "out.png", "--chroma", "full"], "belongs to JPEG"),
                        (["convert", pac, "out.jpg", "--chroma", "quarter"], "half or full"),
                        (["convert", pac, "out.png", "--compression", "none"], "belongs to TIFF"),
                        (["convert", pac, "out.png", "--grey", "--palette"], "exclude"),
                        (["convert", pac, "out.pgm", "--palette"], "a PGM cannot hold"),
                        (["convert", pac, "a.pcd", "out.png"], "existing folder"),
                        (["convert", pac, "out.png", "--jobs", "0"], "--jobs"),
                        (["convert", pac, "out.png", "--highlights", "soft"],
                         "auto, rolloff, clip or none")):
        status, _, err = env.run("pcdconvert.exe", args)
        check(status == 2 and "Usage:" in err and words in err,
              "usage error %s: %d %r" % (args, status, err))
    check(not os.path.exists(os.path.join(work, "out.xyz")), "a refused output was written")
    status, out, _ = env.run("pcdconvert.exe", ["--help"])
    check(status == 0 and "Usage:" in out and "--resolution" in out and "--highlights" in out and
          "--kernel-counts" not in out, "--help: %d %r" % (status, out))
    # It says what each rendering does.
    for words in ("auto (default)", "exactly as\n                    with clip", "rolloff: one fixed",
                  "clip: everything from the film's white up is cut off"):
        check(words in out, "--help does not say %r" % words)


# --- formats, names, whole folders ----------------------------------------

def run_tool(args):
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return proc.returncode, proc.stdout.decode("utf-8", "replace")


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def pixels(path, mode="RGB"):
    return np.asarray(load_png(path, mode))


@uses_fixtures
def case_formats(env):
    """The format follows the output's extension (any letter case) or
    --format, the kind of pixels the options (a PGM is grey), and the
    options of a format reach its writer; the line printed names both. The
    writers themselves are tested on their own (tests/imagewrite); here the
    rows a writer takes from the bitmap (TIFF, PGM, BMP) match those the PNG
    writer takes straight from the load."""
    pac = fixture(env, "land16.pcd")
    work = env.fresh_dir("formats")
    rung = ["--resolution", "3"]
    path = lambda name: os.path.join(work, name)
    cases = [
        # (output, options, Pillow's format and mode, what the line says)
        ("c.png", [], "PNG", "RGB", "24-bit colour, PNG"),
        ("c.tif", [], "TIFF", "RGB", "24-bit colour, TIFF"),
        ("C.TIFF", [], "TIFF", "RGB", "24-bit colour, TIFF"),
        ("c_plain.tif", ["--compression", "none"], "TIFF", "RGB", "TIFF"),
        ("c_deflate.tif", ["--compression", "deflate"], "TIFF", "RGB", "TIFF"),
        ("c.ppm", [], "PPM", "RGB", "24-bit colour, PPM"),
        ("c.bmp", [], "BMP", "RGB", "24-bit colour, BMP"),
        ("c.jpg", [], "JPEG", "RGB", "24-bit colour, JPEG"),
        ("c50.jpeg", ["--quality", "50"], "JPEG", "RGB", "JPEG"),
        ("c_full.jpg", ["--chroma", "full"], "JPEG", "RGB", "JPEG"),
        ("g.jpg", ["--grey"], "JPEG", "L", "8-bit grey, JPEG"),
        ("c_forced.img", ["--format", "png"], "PNG", "RGB", "PNG"),
        ("g.png", ["--grey"], "PNG", "L", "8-bit grey, PNG"),
        ("g.pgm", [], "PPM", "L", "8-bit grey, PGM"),
        ("g_grey.ppm", ["--grey"], "PPM", "L", "8-bit grey, PPM"),
        ("p.png", ["--palette"], "PNG", "P", "8-bit colour through its palette, PNG"),
        ("p.bmp", ["--palette"], "BMP", "P", "8-bit colour through its palette, BMP"),
        ("p.ppm", ["--palette"], "PPM", "RGB", "8-bit colour through its palette, PPM"),
    ]
    for name, options, kind, mode, words in cases:
        status, out, err = env.convert(pac, path(name), extra=rung + options)
        check(status == 0 and "%s: 768 x 512, " % path(name) in out and words in out,
              "%s: %d %r %r" % (name, status, out, err))
        image = load_png(path(name))
        check((image.format, image.mode, image.size) == (kind, mode, (768, 512)),
              "%s: Pillow reads %s %s %s, wanted %s %s" %
              (name, image.format, image.mode, image.size, kind, mode))
    reference = {"colour": pixels(path("c.png")), "grey": pixels(path("g.png"), "L"),
                 "palette": pixels(path("p.png"))}
    for name, kind in (("c.tif", "colour"), ("c_deflate.tif", "colour"), ("g.pgm", "grey"),
                       ("p.bmp", "palette")):
        got = pixels(path(name), "L" if kind == "grey" else "RGB")
        check(np.array_equal(got, reference[kind]), "%s: pixels differ from the PNG's" % name)
    for name, compression in (("c.tif", "tiff_lzw"), ("c_plain.tif", "raw"),
                              ("c_deflate.tif", "tiff_adobe_deflate")):
        check(load_png(path(name)).info.get("compression") == compression,
              "%s: not %s" % (name, compression))
    check(os.path.getsize(path("c50.jpeg")) < os.path.getsize(path("c.jpg")),
          "--quality 50 does not make a smaller JPEG than the default")
    # Chroma at half the size both ways unless --chroma full.
    for name, sampling in (("c.jpg", 0x22), ("c_full.jpg", 0x11)):
        data = open(path(name), "rb").read()
        sof = data.index(b"\xff\xc0")
        check(data[sof + 9] == 3 and data[sof + 11] == sampling,
              "%s: luma sampling %#x, wanted %#x" % (name, data[sof + 11], sampling))

    # "-" writes the chosen format to standard output, and only the image.
    status, data, err = env.run("pcdconvert.exe", ["convert", pac, "-", "--format", "tiff"] + rung,
                                cwd=work, binary=True)
    check(status == 0 and data[:4] == b"II*\x00", "-: %d %r %r" % (status, data[:8], err))
    check("standard output: 768 x 512" in err, "-: the line belongs on stderr: %r" % err)
    out_tif = path("stdout.tif")
    with open(out_tif, "wb") as f:
        f.write(data)
    check(np.array_equal(pixels(out_tif), reference["colour"]), "-: pixels differ")
    status, data, err = env.run("pcdconvert.exe", ["convert", pac, "-"] + rung, binary=True)
    check(status == 0 and data[:8] == b"\x89PNG\r\n\x1a\n", "- without --format: %r" % data[:8])


def case_same_file(env):
    """The output is the input itself, by any name: one line, status 1, the
    source untouched, nothing else written."""
    sample = env.sample("hopper.pcd")
    work = env.fresh_dir("same_file")
    source = os.path.join(work, "X.pcd")
    shutil.copy(sample, source)
    os.link(source, os.path.join(work, "link.png"))
    before = digest(source)
    for output, extra in (("X.pcd", []), ("./X.pcd", []), ("x.PCD", []), ("X.PCD", []),
                          ("X.pcd", ["--format", "png"]), ("link.png", []),
                          (os.path.join(work, "..", "same_file", "X.pcd"), [])):
        status, out, err = env.run("pcdconvert.exe", ["convert", "X.pcd", output] + extra,
                                   cwd=work)
        check(status == 1 and not out and err.count("\n") == 1 and
              "is this very file" in err, "%s %s: %d %r %r" % (output, extra, status, out, err))
        check(digest(source) == before, "%s: the source was changed" % output)
        check(sorted(os.listdir(work)) == ["X.pcd", "link.png"],
              "%s: files left: %s" % (output, os.listdir(work)))

    # A whole folder whose output would be an input: an Image Pac named
    # X.png converted into its own folder, even with --overwrite.
    folder = os.path.join(work, "folder")
    os.makedirs(folder)
    shutil.copy(sample, os.path.join(folder, "X.png"))
    for extra in (["--overwrite"], []):
        status, out, err = env.run("pcdconvert.exe", ["convert", "X.png", "."] + extra, cwd=folder)
        check(status == 1 and "X.png: refusing to convert: the output " in err and
              "is this very file" in err and "0 converted, 0 damaged, 0 skipped, 1 failed" in out,
              "folder %s: %d %r %r" % (extra, status, out, err))
        check(digest(os.path.join(folder, "X.png")) == before and os.listdir(folder) == ["X.png"],
              "folder %s: the source was changed" % extra)


def case_long_names(env):
    """Names as long as the file system allows (255 bytes) convert: the
    temporary name does not grow from the output's."""
    sample = env.sample("hopper.pcd")
    work = env.fresh_dir("long_names")
    source = os.path.join(work, "s" * 251 + ".pcd")
    shutil.copy(sample, source)
    for name in ("o" * 251 + ".png", "t" * 251 + ".tif"):
        status, out, err = env.run("pcdconvert.exe", ["convert", source, os.path.join(work, name)])
        check(status == 0, "%d-byte name: %d %r" % (len(name), status, err))
        check(load_png(os.path.join(work, name)).size == (768, 512), "%s unreadable" % name[:8])
    check(len(os.listdir(work)) == 3, "files left: %s" % os.listdir(work))
    # A whole folder of them.
    out = os.path.join(work, "out")
    os.makedirs(out)
    status, _, err = env.run("pcdconvert.exe", ["convert", source, out])
    check(status == 0 and os.listdir(out) == ["s" * 251 + ".png"], "folder: %d %r" % (status, err))


def case_unicode_names(env):
    """Names outside the ANSI code page (Ω) reach the module by their short
    name and the host's own files by their own: the output has the very
    name asked for, nothing best-fit (oO) appears, and messages print the
    names as they are (UTF-8 on a pipe). Names inside it (é) go as they are."""
    sample = env.sample("hopper.pcd")
    work = env.fresh_dir("unicode_names")
    for stem in ("oΩ é", "café", "日本"):
        source = os.path.join(work, stem + ".pcd")
        shutil.copy(sample, source)
        target = os.path.join(work, stem + ".png")
        status, out, err = env.run("pcdconvert.exe", ["convert", source, target])
        check(status == 0, "%s: %d %r" % (stem, status, err))
        check(out.startswith(target + ": 768 x 512") and out.endswith(" from " + source + "\n"),
              "%s: the names are not printed as they are: %r" % (stem, out))
        image = load_png(target)
        check(image.size == (768, 512), "%s: no image under its name" % stem)
        # ASCII text goes in tEXt, anything else in iTXt (UTF-8).
        check(image.info.get("Source File") == stem + ".pcd",
              "%s: the PNG names its source %r" % (stem, image.info.get("Source File")))
        status, out, err = env.run("pcdconvert.exe", ["info", source])
        check(status == 0 and out.startswith(source + ": Photo CD Image Pac"),
              "info %s: %d %r %r" % (stem, status, out, err))
        # A TIFF's ASCII fields hold ASCII, a '?' for each other letter (no
        # mojibake in readers); the Exif user comment has the name exactly.
        tif = os.path.join(work, stem + ".tif")
        status, _, err = env.run("pcdconvert.exe", ["convert", source, tif])
        description = Image.open(tif).tag_v2.get(270)
        ascii_name = "".join(c if c < "\x7f" else "?" for c in stem) + ".pcd"
        comment = exiftool_tags([tif])[0].get("ExifIFD:UserComment", "")
        check(status == 0 and description == ascii_name and
              comment.startswith("Converted by pcdconvert from the Photo CD image %s.pcd\n" % stem),
              "%s: TIFF description %r, user comment %r" % (stem, description, comment))
        os.remove(tif)
    status, _, err = env.run("pcdconvert.exe", ["convert", os.path.join(work, "Ω missing.pcd"),
                                                os.path.join(work, "x.png")])
    check(status == 1 and "Ω missing.pcd: cannot read: no such file" in err, "missing: %r" % err)
    disc = os.path.join(work, "Ω disc")
    out = os.path.join(work, "Ω out")
    os.makedirs(disc)
    os.makedirs(out)
    shutil.copy(sample, os.path.join(disc, "IMGΩ.PCD"))
    status, text, err = env.run("pcdconvert.exe", ["convert", disc, out])
    check(status == 0 and os.listdir(out) == ["IMGΩ.png"], "folder: %d %r %r" % (status, text, err))
    # imgω and IMGΩ are one name to the file system: the second is refused
    # before anything is converted, even with --overwrite and one at a time.
    other = os.path.join(work, "Ω other")
    os.makedirs(other)
    shutil.copy(sample, os.path.join(other, "imgω.pcd"))
    os.remove(os.path.join(out, "IMGΩ.png"))
    status, text, err = env.run("pcdconvert.exe", ["convert", disc, other, out, "--overwrite",
                                                   "--jobs", "1", "--resolution", "0"])
    check(status == 1 and "imgω.pcd: not converted: its output" in err and
          "2 files: 1 converted, 0 damaged, 0 skipped, 1 failed" in text and
          os.listdir(out) == ["IMGΩ.png"], "clash by case: %d %r %r" % (status, text, err))
    expected = sorted(["oΩ é.pcd", "oΩ é.png", "café.pcd", "café.png", "日本.pcd", "日本.png",
                       "Ω disc", "Ω other", "Ω out"])
    check(sorted(os.listdir(work)) == expected, "unexpected files: %s" % sorted(os.listdir(work)))


@uses_fixtures
def case_whole_image_refusal(env):
    """A turned image is read whole; when the library refuses that read the
    message gives the library's own reason, here memory, and the size the
    image needs. Memory is made short with a limit on the process's writable
    memory, lowered until the conversion fails; on one thread, since the
    compressing threads start only once there is something to compress,
    after the read (each takes some megabytes of address space)."""
    pac = fixture(env, "port16.pcd")
    work = env.fresh_dir("whole_image_refusal")
    target = os.path.join(work, "out.png")
    for megabytes in range(100, 20, -4):
        status, out, err = env.run("pcdconvert.exe", ["convert", pac, target, "--jobs", "1"],
                                   data_limit=megabytes << 20)
        if status != 0:
            break
        os.remove(target)
    else:
        raise AssertionError("the conversion never failed down to 24 MB")
    print("fails at %d MB: %s" % (megabytes, err.strip()))
    check(status == 1 and err.count("\n") == 1 and
          "port16.pcd: the library could not read the image whole: " in err and
          "(the image needs 19 MB): FLT_ERR_NO_MEMORY (-1)\n" in err and
          ("memory" in err.split("whole: ")[1].split(" (the image")[0]),
          "%d MB: %d %r" % (megabytes, status, err))
    check(os.listdir(work) == [], "files left: %s" % os.listdir(work))


def case_library_settings_ignored(env):
    """The converter chooses what the library renders on each of its
    threads through the library's options, not the environment: with
    PCDLIB_OUTPUT and PCDLIB_HIGHLIGHTS saying grey and clip, a PNG is the
    same colour image with auto's shoulder as without them, on one thread
    and on three."""
    sample = env.sample("hopper.pcd")
    work = env.fresh_dir("library_settings_ignored")
    disc = os.path.join(work, "disc")
    os.makedirs(disc)
    for i in range(3):
        shutil.copy(sample, os.path.join(disc, "IMG%04d.PCD" % i))
    plain = os.path.join(work, "plain.png")
    status, _, err = env.run("pcdconvert.exe", ["convert", sample, plain])
    check(status == 0, "plain: %d %r" % (status, err))
    clip = os.path.join(work, "clip.png")
    status, _, err = env.run("pcdconvert.exe", ["convert", sample, clip, "--highlights", "clip"])
    check(status == 0, "clip: %d %r" % (status, err))
    settings = {"PCDLIB_OUTPUT": "grey8", "PCDLIB_HIGHLIGHTS": "clip"}
    one = os.path.join(work, "one.png")
    status, _, err = env.run("pcdconvert.exe", ["convert", sample, one], library_env=settings)
    check(status == 0, "with the settings: %d %r" % (status, err))
    out = os.path.join(work, "out")
    os.makedirs(out)
    status, _, err = env.run("pcdconvert.exe", ["convert", disc, out, "--jobs", "3"],
                             library_env=settings)
    check(status == 0, "a folder with the settings: %d %r" % (status, err))
    want = np.asarray(load_png(plain))
    check(want.ndim == 3 and not np.array_equal(want, np.asarray(load_png(clip))),
          "hopper.pcd shows no difference between the renderings")
    for path in [one] + [os.path.join(out, "IMG%04d.png" % i) for i in range(3)]:
        check(np.array_equal(np.asarray(load_png(path)), want),
              "%s is not the colour image with auto's shoulder" % os.path.basename(path))


def damage_known(env, path):
    status, out, _ = env.run("pcdconvert.exe", ["info", "--json", path])
    return status in (0, 3) and json.loads(out)["damage"]["known"]


@uses_fixtures
def case_batch(env):
    """A disc's folder with good Image Pacs, one cut inside its 16Base data,
    the overview pack and the disc information file: the good ones convert,
    the damaged one converts with one warning line (status 3), the two that
    hold no picture are skipped, one summary line counts them; existing
    outputs are skipped unless --overwrite; --strict refuses the damaged one
    (status 1)."""
    land = fixture(env, "land16.pcd")
    port = fixture(env, "port16.pcd")
    work = env.fresh_dir("batch")
    disc = os.path.join(work, "PHOTO_CD")
    images = os.path.join(disc, "IMAGES")
    os.makedirs(images)
    shutil.copy(land, os.path.join(images, "IMG0001.PCD"))
    shutil.copy(port, os.path.join(images, "img0002.pcd"))
    data = open(land, "rb").read()
    with open(os.path.join(images, "IMG0003.PCD"), "wb") as f:
        f.write(data[:3 * 1024 * 1024])  # cut inside the 16Base stream
    with open(os.path.join(disc, "OVERVIEW.PCD"), "wb") as f:
        f.write(b"PCD_OPA" + b"\0" * 3 + b"\0\x03" + bytes(3) + bytes(36864 * 3))
    write_disc_info(os.path.join(disc, "INFO.PCD"))
    known = damage_known(env, os.path.join(images, "IMG0003.PCD"))
    if not known:
        print("NOTE: this PCDLIB32.dll does not report damage: IMG0003 converts clean")

    out = os.path.join(work, "out")
    os.makedirs(out)
    status, text, err = env.run("pcdconvert.exe", ["convert", disc, out, "--jobs", "3",
                                                   "--kernel-counts"])
    check_kernel_balanced(err)
    check(sorted(os.listdir(out)) == ["IMG0001.png", "IMG0003.png", "img0002.png"],
          "outputs: %s" % os.listdir(out))
    check(load_png(os.path.join(out, "IMG0001.png")).size == (3072, 2048) and
          load_png(os.path.join(out, "img0002.png")).size == (2048, 3072), "sizes")
    check("OVERVIEW.PCD: skipped: a disc's overview of thumbnails" in err and
          "INFO.PCD: skipped: a disc's information file" in err, "skips: %r" % err)
    warnings = [l for l in err.splitlines() if "warning" in l]
    if known:
        check(status == 3, "status %d, wanted 3: %r" % (status, err))
        check(len(warnings) == 1 and "IMG0003.PCD: warning: damaged: 16Base: " in warnings[0] and
              "of 2048 rows rebuilt from 4Base" in warnings[0], "warning: %r" % warnings)
        summary = "5 files: 2 converted, 1 damaged, 2 skipped, 0 failed"
    else:
        check(status == 0, "status %d: %r" % (status, err))
        summary = "5 files: 3 converted, 0 damaged, 2 skipped, 0 failed"
    check(text.splitlines()[-1] == "pcdconvert: " + summary, "summary: %r" % text)
    check(len([l for l in text.splitlines() if " from " in l]) == 3, "lines: %r" % text)

    # Again: everything there is kept; with --overwrite replaced.
    stamp = digest(os.path.join(out, "IMG0001.png"))
    with open(os.path.join(out, "img0002.png"), "wb") as f:
        f.write(b"mine")
    status, text, err = env.run("pcdconvert.exe", ["convert", disc, out])
    check(status == 0 and "0 converted, 0 damaged, 5 skipped, 0 failed" in text and
          "img0002.png: skipped: exists (--overwrite replaces it)" in err,
          "second run: %d %r %r" % (status, text, err))
    check(open(os.path.join(out, "img0002.png"), "rb").read() == b"mine", "an output was replaced")
    status, text, err = env.run("pcdconvert.exe", ["convert", disc, out, "--overwrite"])
    check(status == (3 if known else 0) and load_png(os.path.join(out, "img0002.png")).size ==
          (2048, 3072), "--overwrite: %d %r" % (status, err))
    check(digest(os.path.join(out, "IMG0001.png")) == stamp, "the same input gave other bytes")

    # Explicit files, one missing: it fails, the others are converted.
    out2 = os.path.join(work, "out2")
    os.makedirs(out2)
    status, text, err = env.run("pcdconvert.exe", ["convert", os.path.join(images, "IMG0001.PCD"),
                                                   os.path.join(work, "missing.pcd"), out2,
                                                   "--format", "jpeg", "--jobs", "1"])
    check(status == 1 and os.listdir(out2) == ["IMG0001.jpg"] and
          "missing.pcd: cannot read: no such file" in err and
          "2 files: 1 converted, 0 damaged, 0 skipped, 1 failed" in text,
          "explicit files: %d %r %r" % (status, text, err))
    # Two inputs of one name: the second is refused, nothing is lost.
    other = os.path.join(work, "other")
    os.makedirs(other)
    shutil.copy(port, os.path.join(other, "img0001.pcd"))
    out3 = os.path.join(work, "out3")
    os.makedirs(out3)
    status, text, err = env.run("pcdconvert.exe", ["convert", images, other, out3])
    check(status == 1 and "img0001.pcd: not converted: its output" in err and
          load_png(os.path.join(out3, "IMG0001.png")).size == (3072, 2048),
          "clash: %d %r" % (status, err))
    # An empty folder is no job.
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    status, _, err = env.run("pcdconvert.exe", ["convert", empty, out3])
    check(status == 1 and "no Image Pac" in err, "empty folder: %d %r" % (status, err))

    if not known:
        return
    # --strict, and the damaged file alone.
    out4 = os.path.join(work, "out4")
    os.makedirs(out4)
    status, text, err = env.run("pcdconvert.exe", ["convert", disc, out4, "--strict"])
    check(status == 1 and "IMG0003.PCD" not in " ".join(os.listdir(out4)) and
          "IMG0003.PCD: damaged (16Base: " in err and "nothing written (--strict)" in err,
          "--strict: %d %r" % (status, err))
    damaged = os.path.join(images, "IMG0003.PCD")
    single = os.path.join(work, "single.png")
    status, text, err = env.run("pcdconvert.exe", ["convert", damaged, single])
    check(status == 3 and err.count("\n") == 1 and "warning: damaged: 16Base: " in err,
          "single damaged: %d %r" % (status, err))
    strict = os.path.join(work, "strict.png")
    status, text, err = env.run("pcdconvert.exe", ["convert", damaged, strict, "--strict"])
    check(status == 1 and not os.path.exists(strict) and "nothing written (--strict)" in err,
          "single --strict: %d %r" % (status, err))
    status, text, _ = env.run("pcdconvert.exe", ["info", damaged])
    check(re.search(r"\n  Damage: +16Base: \d+ of 2048 rows rebuilt from 4Base", text),
          "info: %r" % text)


def write_overview(path, images=3):
    """An overview pack: its signature, the image count, the thumbnails.
    `images` is a count (blank thumbnails) or a list of Image Pacs, whose
    Base/16 images (sectors 4-21) and rotations become the thumbnails."""
    sources = [open(p, "rb").read() for p in images] if isinstance(images, list) else []
    count = len(sources) if sources else images
    header = bytearray(b"PCD_OPA" + bytes(3) + count.to_bytes(2, "big") + bytes(10240 - 12))
    for n, pac in enumerate(sources):
        header[12 + n] = pac[0xE02] & 3
    with open(path, "wb") as f:
        f.write(bytes(header) if sources else header[:15])
        for pac in sources:
            f.write(pac[8192:8192 + 36864])
        if not sources:
            f.write(bytes(36864 * count))


def write_disc_info(path):
    """A disc information file: its signature and a version."""
    with open(path, "wb") as f:
        f.write(b"PHOTO_CD" + b"\x01\x00" + b"1234567890AB" + bytes(2048 - 22))


@uses_fixtures
def case_failing_copies(env):
    """Copies of a failing disc: an Image Pac with three sectors of zeros
    inside its Base image (in a folder, and inside a raw disc image made
    with those sectors unreadable), and one cut inside Base. Both convert,
    each with one warning line saying what was rebuilt or where the file
    ends (status 3); the rebuilt rows follow the picture (no green band);
    the cut one gives the largest size it holds whole; info says the same;
    --strict refuses both."""
    work = env.fresh_dir("failing_copies")
    land = open(fixture(env, "land16.pcd"), "rb").read()
    port = open(fixture(env, "port16.pcd"), "rb").read()
    folder = os.path.join(work, "copy")
    os.makedirs(folder)
    holes = bytearray(land)
    holes[104 * 2048:107 * 2048] = bytes(3 * 2048)  # Base, rows 14-19
    with open(os.path.join(folder, "IMG0001.PCD"), "wb") as f:
        f.write(holes)
    with open(os.path.join(folder, "IMG0002.PCD"), "wb") as f:
        f.write(port[:500000])  # inside Base
    clean = os.path.join(work, "clean.png")
    status, _, err = env.run("pcdconvert.exe", ["convert", fixture(env, "land16.pcd"), clean])
    check(status == 0, "clean: %d %r" % (status, err))

    out = os.path.join(work, "out")
    os.makedirs(out)
    status, text, err = env.run("pcdconvert.exe", ["convert", folder, out])
    warnings = sorted(l for l in err.splitlines() if "warning" in l)
    check(status == 3 and text.splitlines()[-1] ==
          "pcdconvert: 2 files: 0 converted, 2 damaged, 0 skipped, 0 failed",
          "folder: %d %r %r" % (status, text, err))
    check(len(warnings) == 2 and re.search(
        r"IMG0001\.PCD: warning: damaged: Base: 3 sectors of zeros at 0x34000-0x35800, "
        r"\d+ rows rebuilt from Base/4$", warnings[0]) and warnings[1].endswith(
        "IMG0002.PCD: warning: damaged: the file ends at byte 500000, inside Base (768 x 512); "
        "it holds Base/16 and Base/4"), "warnings: %r" % warnings)
    rebuilt = load_png(os.path.join(out, "IMG0001.png"), "RGB")
    check(rebuilt.size == (3072, 2048), "size %s" % (rebuilt.size,))
    reference = load_png(clean, "RGB")
    band = (0, 14 * 4, 3072, 20 * 4)  # the rows of Base lost, at 16Base
    quality = psnr(np.asarray(rebuilt.crop(band)), np.asarray(reference.crop(band)))
    check(quality > 25, "the rebuilt band is %.1f dB from the clean picture" % quality)
    print("rebuilt band: %.1f dB against the clean picture" % quality)
    check(load_png(os.path.join(out, "IMG0002.png")).size == (256, 384),
          "cut: %s" % (load_png(os.path.join(out, "IMG0002.png")).size,))

    status, text, _ = env.run("pcdconvert.exe", ["info", os.path.join(folder, "IMG0002.PCD")])
    check(re.search(r"\n  Sizes: +64 x 96, 128 x 192, 256 x 384\n", text) and
          re.search(r"\n  Damage: +the file ends at byte 500000, inside Base", text),
          "info of the cut file: %r" % text)
    status, text, _ = env.run("pcdconvert.exe", ["info", os.path.join(folder, "IMG0001.PCD")])
    check(re.search(r"\n  Damage: +Base: 3 sectors of zeros at 0x34000-0x35800", text),
          "info of the file with holes: %r" % text)

    strict = os.path.join(work, "strict")
    os.makedirs(strict)
    status, _, err = env.run("pcdconvert.exe", ["convert", folder, strict, "--strict"])
    check(status == 1 and os.listdir(strict) == [] and err.count("nothing written (--strict)") == 2,
          "--strict: %d %r" % (status, err))

    # The same holes as a raw disc image holds them: whole raw sectors of
    # zeros where the disc could not be read.
    tree = os.path.join(work, "tree", "PHOTO_CD", "IMAGES")
    os.makedirs(tree)
    shutil.copy(fixture(env, "land16.pcd"), os.path.join(tree, "IMG0001.PCD"))
    iso = os.path.join(work, "disc.iso")
    genisoimage(["-V", "FAILING", "-o", iso, os.path.join(work, "tree")])
    data = open(iso, "rb").read()
    start = next(k for k in range(0, len(data) // 2048)
                 if data[k * 2048 + 2048:k * 2048 + 2055] == b"PCD_IPI")
    raw = os.path.join(work, "disc.bin")
    env.program("mkraw.exe")
    status, _, err = env.run("mkraw.exe", ["--zero", "%d-%d" % (start + 104, start + 106), iso, raw])
    check(status == 0, "mkraw: %r" % err)
    disc_out = os.path.join(work, "disc_out")
    os.makedirs(disc_out)
    status, text, err = env.run("pcdconvert.exe", ["convert", raw, disc_out])
    check(status == 3 and "disc.bin: PHOTO_CD/IMAGES/IMG0001.PCD: warning: damaged: Base: 3 sectors "
          "of zeros at 0x34000-0x35800" in err, "disc: %d %r" % (status, err))
    check(np.array_equal(pixels(os.path.join(disc_out, "IMG0001.png")),
                         pixels(os.path.join(out, "IMG0001.png"))),
          "the disc's copy converts as the folder's does")


@uses_fixtures
def case_overview(env):
    """convert OVERVIEW.PCD FOLDER writes each thumbnail upright as a
    picture named after its image, the pixels of that image's own 192 x 128
    size; a second run skips them; an overview cut inside its last
    thumbnail writes the others and fails that one; an output file is a
    usage error."""
    work = env.fresh_dir("overview")
    sources = [fixture(env, name) for name in
               ("land16.pcd", "land_rot2.pcd", "land_rot3.pcd", "port16.pcd")]
    overview = os.path.join(work, "OVERVIEW.PCD")
    write_overview(overview, sources)
    out = os.path.join(work, "out")
    os.makedirs(out)
    status, text, err = env.run("pcdconvert.exe", ["convert", overview, out, "--kernel-counts"])
    check_kernel_balanced(err)
    check(status == 0 and text.splitlines()[-1] ==
          "pcdconvert: 4 files: 4 converted, 0 damaged, 0 skipped, 0 failed",
          "convert: %d %r %r" % (status, text, err))
    check(sorted(os.listdir(out)) == ["IMG000%d.png" % n for n in (1, 2, 3, 4)],
          "outputs: %s" % os.listdir(out))
    for n, source in enumerate(sources):
        own = os.path.join(work, "own%d.png" % n)
        status, _, err = env.run("pcdconvert.exe", ["convert", source, own, "--resolution", "1"])
        check(status == 0, "%s: %r" % (source, err))
        got = pixels(os.path.join(out, "IMG000%d.png" % (n + 1)))
        check(got.shape[:2] == ((192, 128) if n >= 2 else (128, 192)) and
              np.array_equal(got, pixels(own)),
              "thumbnail %d is not %s at 192 x 128, upright" % (n + 1, source))
    status, text, _ = env.run("pcdconvert.exe", ["convert", overview, out])
    check(status == 0 and text.splitlines()[-1] ==
          "pcdconvert: 4 files: 0 converted, 0 damaged, 4 skipped, 0 failed", "again: %r" % text)

    cut = os.path.join(work, "cut")
    os.makedirs(os.path.join(cut, "out"))
    with open(os.path.join(cut, "OVERVIEW.PCD"), "wb") as f:
        f.write(open(overview, "rb").read()[:-1])
    status, text, err = env.run("pcdconvert.exe", ["convert", os.path.join(cut, "OVERVIEW.PCD"),
                                                   os.path.join(cut, "out")])
    check(status == 1 and text.splitlines()[-1] ==
          "pcdconvert: 3 files: 3 converted, 0 damaged, 0 skipped, 1 failed" and
          "OVERVIEW.PCD: cannot read: thumbnail 4: the file ends before it does" in err,
          "cut: %d %r %r" % (status, text, err))

    status, _, err = env.run("pcdconvert.exe", ["convert", overview,
                                                os.path.join(work, "one.png")])
    check(status == 2 and "is a disc's overview: to write its thumbnails" in err and
          not os.path.exists(os.path.join(work, "one.png")), "to a file: %d %r" % (status, err))


@uses_fixtures
def case_contact(env):
    """contact draws the thumbnails upright on a grid, labelled with their
    images' names and scan times: from a two-session .bin/.cue (its
    overview's thumbnails) and from a folder of the same images without
    an overview (each image's own Base/16) the very same sheet, each cell
    the thumbnail convert writes; an image that cannot be read leaves its
    cell empty and fails the run, as do thumbnails an overview counts past
    its end; the sheet is never a folder."""
    work = env.fresh_dir("contact")
    cue, _, _, plain, _ = make_two_session_disc(env, work)
    sheet = os.path.join(work, "disc.png")
    status, text, err = env.run("pcdconvert.exe", ["contact", cue, sheet, "--kernel-counts"])
    check_kernel_balanced(err)
    check(status == 0 and text.strip() ==
          "%s: contact sheet of 3 pictures, 3 x 1, 640 x 276, PNG" % sheet,
          "contact: %d %r %r" % (status, text, err))
    drawn = pixels(sheet)
    paper = np.array([255, 255, 255])
    labels = []
    for n in range(3):
        own = os.path.join(work, "own%d.png" % n)
        name = os.path.join(plain, "IMG000%d.PCD" % (n + 1))
        status, _, err = env.run("pcdconvert.exe", ["convert", name, own, "--resolution", "1"])
        check(status == 0, "%s: %r" % (name, err))
        thumb = pixels(own)
        h, w = thumb.shape[:2]
        x, y = 16 + 208 * n + (192 - w) // 2, 16 + (192 - h) // 2
        check(np.array_equal(drawn[y:y + h, x:x + w], thumb),
              "cell %d is not the thumbnail of %s, upright" % (n + 1, name))
        # Two lines of lettering below the cell, in ink on the paper.
        for top in (214, 236):
            line = drawn[top:top + 18, 16 + 208 * n:16 + 208 * n + 192]
            check((line < 100).all(axis=2).sum() > 100 and
                  (line == paper).all(axis=2).sum() > 1000,
                  "cell %d: no lettering at row %d" % (n + 1, top))
        labels.append(drawn[214:254, 16 + 208 * n:16 + 208 * n + 192])
    check(not np.array_equal(labels[0][:18], labels[1][:18]), "the names are the same")

    # The folder holds a link to itself: each image is still drawn once.
    os.symlink(".", os.path.join(plain, "loop"))
    from_folder = os.path.join(work, "folder.png")
    status, text, err = env.run("pcdconvert.exe", ["contact", plain, from_folder])
    check(status == 0 and np.array_equal(pixels(from_folder), drawn) and "deeper" not in err,
          "from the folder: %d %r %r" % (status, text, err))

    # The sheet named as one of the folder's images, its format given: refused,
    # the image kept.
    image = os.path.join(plain, "IMG0001.PCD")
    before = digest(image)
    status, _, err = env.run("pcdconvert.exe", ["contact", plain, image, "--format", "png"])
    check(status == 1 and "is this very file, which would be lost" in err and
          digest(image) == before, "sheet over an image: %d %r" % (status, err))

    junk = os.path.join(work, "junk.pcd")
    with open(junk, "wb") as f:
        f.write(bytes(range(256)) * 200)
    with_junk = os.path.join(work, "junk.png")
    status, text, err = env.run("pcdconvert.exe", ["contact", cue, junk, with_junk,
                                                   "--columns", "2"])
    check(status == 1 and "contact sheet of 4 pictures, 2 x 2, 432 x 536" in text and
          "junk.pcd: cannot read:" in err, "with junk: %d %r %r" % (status, text, err))
    empty = pixels(with_junk)[16 + 260:16 + 260 + 192, 16 + 208:16 + 208 + 192]
    check((empty == [224, 224, 224]).all(), "the junk's cell is not empty")

    # An overview cut inside its second thumbnail: the first is drawn, the
    # two its header counts beyond the end fail the run.
    cut = os.path.join(work, "cut")
    os.makedirs(cut)
    overview = os.path.join(cut, "OVERVIEW.PCD")
    write_overview(overview, [fixture(env, "land16.pcd")] * 3)
    os.truncate(overview, 10240 + 36864 + 18000)
    status, text, err = env.run("pcdconvert.exe", ["contact", overview,
                                                   os.path.join(cut, "sheet.png")])
    check(status == 1 and "contact sheet of 1 picture, 1 x 1" in text and
          "OVERVIEW.PCD: cannot read: thumbnails 2-3: the file ends before they do" in err,
          "cut overview: %d %r %r" % (status, text, err))

    status, _, err = env.run("pcdconvert.exe", ["contact", cue, work])
    check(status == 2 and "the sheet is one file" in err, "to a folder: %d %r" % (status, err))


def case_lost_images(env):
    """A copy of a failing disc: an Image Pac that is empty, one cut to its
    first sector, one cut after its header, one of zeros and a file that is
    no Photo CD file at all. Each is an image lost: one line says why and
    the run fails (status 1); only the overview pack and the disc
    information file, which hold no picture by their own signature, are
    skipped. Named alone they fail the same way."""
    data = open(env.sample("hopper.pcd"), "rb").read()
    work = env.fresh_dir("lost_images")
    disc = os.path.join(work, "PHOTO_CD")
    images = os.path.join(disc, "IMAGES")
    os.makedirs(images)
    # name: (contents, the words of its line)
    lost = {
        "IMG0002.PCD": (b"", "cannot read: empty file"),
        "IMG0003.PCD": (data[:2048], "cannot read: the file ends before its Base/16 image does (byte 45056)"),
        "IMG0004.PCD": (data[:0x1000], "cannot read: the file ends before its Base/16 image does (byte 45056)"),
        "IMG0005.PCD": (bytes(len(data)), "cannot read: no PCD_IPI signature"),
        "NOTES.PCD": (b"not an image\n" * 4000, "cannot read: no PCD_IPI signature"),
    }
    shutil.copy(env.sample("hopper.pcd"), os.path.join(images, "IMG0001.PCD"))
    for name, (contents, _) in lost.items():
        with open(os.path.join(images, name), "wb") as f:
            f.write(contents)
    write_overview(os.path.join(disc, "OVERVIEW.PCD"))
    write_disc_info(os.path.join(disc, "INFO.PCD"))
    out = os.path.join(work, "out")
    os.makedirs(out)
    status, text, err = env.run("pcdconvert.exe", ["convert", disc, out, "--jobs", "2"])
    check(status == 1 and os.listdir(out) == ["IMG0001.png"] and text.splitlines()[-1] ==
          "pcdconvert: 8 files: 1 converted, 0 damaged, 2 skipped, 5 failed",
          "disc copy: %d %r %r" % (status, text, err))
    for name, (_, words) in lost.items():
        check("%s: %s" % (name, words) in err, "%s: %r not in %r" % (name, words, err))
    check("OVERVIEW.PCD: skipped: a disc's overview" in err and
          "INFO.PCD: skipped: a disc's information file (INFO.PCD), not an Image Pac" in err,
          "skips: %r" % err)
    for path in (os.path.join(images, "IMG0002.PCD"), os.path.join(disc, "INFO.PCD")):
        status, _, err = env.run("pcdconvert.exe", ["convert", path, os.path.join(work, "x.png")])
        check(status == 1 and "cannot read: " in err and not os.path.exists(
            os.path.join(work, "x.png")), "%s alone: %d %r" % (path, status, err))


def case_folder_walk(env):
    """How a folder is walked and its outputs named. Links: each folder is
    searched once however many names lead to it (two links back to the
    folder itself, one to its parent, one to a sibling, the folder given
    twice), each file is converted once and under its own name, not a
    link's: status 0, one output per real file. A link whose target is
    missing, standing where an output goes, is kept without --overwrite and
    replaced (the link, not its target) with it. Names with several dots
    keep everything up to the last."""
    sample = env.sample("hopper.pcd")
    work = env.fresh_dir("folder_walk")
    src = os.path.join(work, "in")
    sub = os.path.join(src, "sub")
    os.makedirs(sub)
    shutil.copy(sample, os.path.join(src, "x.pcd"))
    shutil.copy(sample, os.path.join(sub, "y.pcd"))
    for target, name in ((".", "l"), (".", "l2"), ("..", "sub/up"), ("sub", "sub2"),
                         ("x.pcd", "a_link.pcd")):
        os.symlink(target, os.path.join(src, name))
    out = os.path.join(work, "out")
    os.makedirs(out)
    rung = ["--resolution", "0"]
    # Before, two links back up made the search run on for ever.
    status, text, err = env.run("pcdconvert.exe", ["convert", src, os.path.join(src, "x.pcd"),
                                                   src, out] + rung, timeout=30)
    check(status == 0 and sorted(os.listdir(out)) == ["x.png", "y.png"] and
          text.splitlines()[-1] == "pcdconvert: 2 files: 2 converted, 0 damaged, 0 skipped, 0 failed",
          "links: %d %r %r" % (status, text, err))

    # A link to nothing at an output's name.
    missing = os.path.join(work, "missing.png")
    for name in os.listdir(out):
        os.remove(os.path.join(out, name))
    os.symlink(missing, os.path.join(out, "x.png"))
    status, text, err = env.run("pcdconvert.exe", ["convert", src, out] + rung)
    check(status == 0 and os.readlink(os.path.join(out, "x.png")) == missing and
          "x.png: skipped: exists (--overwrite replaces it)" in err and
          "2 files: 1 converted, 0 damaged, 1 skipped, 0 failed" in text,
          "a link to nothing kept: %d %r %r" % (status, text, err))
    status, text, err = env.run("pcdconvert.exe", ["convert", src, out, "--overwrite"] + rung)
    check(status == 0 and not os.path.islink(os.path.join(out, "x.png")) and
          load_png(os.path.join(out, "x.png")).size == RUNG_SIZES[0] and
          not os.path.exists(missing), "a link to nothing replaced: %d %r" % (status, err))

    # Several dots.
    dots = os.path.join(work, "dots")
    os.makedirs(dots)
    for name in ("roll.1.pcd", "roll.2.pcd", "a.b.c.PCD"):
        shutil.copy(sample, os.path.join(dots, name))
    out2 = os.path.join(work, "out2")
    os.makedirs(out2)
    status, text, err = env.run("pcdconvert.exe", ["convert", dots, out2] + rung)
    check(status == 0 and sorted(os.listdir(out2)) == ["a.b.c.png", "roll.1.png", "roll.2.png"],
          "several dots: %d %s %r" % (status, sorted(os.listdir(out2)), err))


TEMP_NAME = re.compile(r"^pcdconvert-[0-9a-f]{8}\.tmp$")


def temp_files(folder):
    return sorted(n for n in os.listdir(folder) if TEMP_NAME.match(n))


def start_run(env, args):
    """Starts pcdconvert.exe under wine without waiting for it."""
    environment = dict(os.environ)
    environment.pop("PCDLIB_OUTPUT", None)
    return subprocess.Popen([env.wine_run, env.program("pcdconvert.exe")] + args,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=environment)


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited %d s for %s" % (seconds, what))
        time.sleep(0.02)


def finish(proc, seconds):
    """The status and text of a run that must end within `seconds`; one that
    does not is killed, and the case fails."""
    try:
        out, err = proc.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise AssertionError("pcdconvert did not end within %d s" % seconds)
    return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def signal_while_writing(proc, folder, full_size, how, also=lambda names: True):
    """Sends `how` to a run at a moment when every temporary file in `folder`
    is being written: not in the instant one is made (its mark to go on close
    may not be set yet), nor once it is whole (it may be being renamed), and
    `also` holds for the names there. The run is stopped to look (long enough
    for the system to finish what it was asked before) and let go again until
    such a moment comes."""
    def look():
        names = sorted(os.listdir(folder))
        return names, [os.path.getsize(os.path.join(folder, n)) for n in names
                       if not n.endswith(".png")]

    def moment():
        proc.send_signal(signal.SIGSTOP)
        try:
            time.sleep(0.1)
            first = look()
            time.sleep(0.1)
            names, sizes = look()
            if (names, sizes) == first and sizes and all(0 < n < full_size for n in sizes) \
                    and also(names):
                proc.send_signal(how)
                return True
        except FileNotFoundError:  # a file went as it was looked at
            pass
        finally:
            proc.send_signal(signal.SIGCONT)
        time.sleep(0.05)
        return False

    wait_for(lambda: proc.poll() is not None or moment(), 40,
             "a moment when the temporary files in %s are being written" % folder)


@uses_fixtures
def case_interrupt(env):
    """An interrupted run leaves no temporary file. Ctrl-C during a folder
    run and during one file (here SIGINT to the wine process, which wine
    turns into the console's Ctrl-C event, as a terminal's Ctrl-C does):
    status 130, one line saying so, the outputs there complete. A run whose
    terminal hangs up (SIGHUP) or that is killed outright (SIGKILL): the
    system removes its temporary files as it closes the process's handles.
    A run into a folder removes the temporary files of earlier runs that
    nothing holds any more (such as the machine stopping leaves), and only
    those: not files that merely look alike, not a link of such a name nor
    the file it leads to, not one a process of another wine server holds
    locked (played here by this script's lock), not those of a run still
    going, which ends well."""
    land = fixture(env, "land16.pcd")
    work = env.fresh_dir("interrupt")
    src = os.path.join(work, "in")
    os.makedirs(src)
    for i in range(8):
        shutil.copy(land, os.path.join(src, "img%d.pcd" % i))

    # The size of a whole output, to tell a temporary file being written
    # from one that is whole.
    whole = os.path.join(work, "whole.png")
    status, text, err = env.run("pcdconvert.exe", ["convert", os.path.join(src, "img0.pcd"),
                                                   whole, "--jobs", "2"], timeout=60)
    check(status == 0, "whole: %d %r" % (status, err))
    full_size = os.path.getsize(whole)

    # (what, signal, one file rather than the folder, the status wanted)
    cases = [("Ctrl-C", signal.SIGINT, False, 130), ("Ctrl-C, one file", signal.SIGINT, True, 130),
             # Wine ends a process whose terminal hangs up outright.
             ("console closed", signal.SIGHUP, False, -signal.SIGHUP),
             ("killed", signal.SIGKILL, False, -signal.SIGKILL)]
    for number, (what, how, single, wanted) in enumerate(cases):
        out = os.path.join(work, "out%d" % number)
        os.makedirs(out)
        target = os.path.join(out, "one.png") if single else out
        proc = start_run(env, ["convert", os.path.join(src, "img0.pcd") if single else src,
                               target, "--jobs", "2"])
        # Ctrl-C over a folder once the first output is there, while others
        # are being written; the rest while the first files are. (A kill
        # in the instant a file is made or renamed leaves it for the next
        # run to remove; Ctrl-C waits for those instants to pass.)
        first_done = lambda names: single or how != signal.SIGINT or \
            any(n.endswith(".png") for n in names)
        signal_while_writing(proc, out, full_size, how, first_done)
        # Every wait of the case is bounded; together they stay inside the
        # test's own timeout.
        status, text, err = finish(proc, 30)
        check(status == wanted, "%s: status %d, wanted %d: %r" % (what, status, wanted, err))
        if how == signal.SIGINT:
            # The last thing written: no progress line or message after it.
            line = "pcdconvert: interrupted (what was converted is kept, nothing half written " \
                   "is left)\r\n"
            check(("\n" + err).endswith("\n" + line) and err.count("interrupted") == 1,
                  "%s: %r" % (what, err))
        # Wine's server closes the handles of a process ended outright.
        # Whatever is not an output is a temporary file, by any name.
        unfinished = lambda: [n for n in os.listdir(out) if not n.endswith(".png")]
        wait_for(lambda: not unfinished(), 20, "%s: the temporary files in %s to go: %s" %
                 (what, out, unfinished()))
        for name in os.listdir(out):
            check(load_png(os.path.join(out, name)).size == (3072, 2048),
                  "%s: %s incomplete" % (what, name))

    # Leftovers: one of an earlier run, others that only look like one, put
    # beside a run going (which has removed the leftovers it found as it
    # began).
    out = os.path.join(work, "out")
    os.makedirs(out)
    going = start_run(env, ["convert", src, out, "--jobs", "1"])
    wait_for(lambda: temp_files(out), 30, "the running conversion's temporary file")
    leftover = "pcdconvert-0000abcd.tmp"
    alike = ["pcdconvert-0000ABCD.tmp", "pcdconvert-000abcd.tmp", "pcdconvert-0000abcd.tmp.bak",
             "pcdconvert-00zzabcd.tmp", "pcd0000abcd.tmp", "notes.tmp"]
    for name in [leftover] + alike:
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n part of an image")
    os.makedirs(os.path.join(out, "pcdconvert-0000dddd.tmp"))
    # A link of the very name, to a file of the user's elsewhere: neither
    # the link nor what it leads to is a leftover.
    precious = os.path.join(work, "precious.txt")
    with open(precious, "wb") as f:
        f.write(b"the user's own")
    os.symlink(precious, os.path.join(out, "pcdconvert-0000feed.tmp"))
    locked = open(os.path.join(out, "pcdconvert-0000beef.tmp"), "w+b")
    fcntl.lockf(locked, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
    status, text, err = env.run("pcdconvert.exe", ["convert", env.sample("hopper.pcd"), out],
                                timeout=60)
    locked.close()
    removed = [l for l in err.splitlines() if ": removed: " in l]
    check(status == 0 and len(removed) == 1 and
          removed[0].endswith(leftover + ": removed: a temporary file left by an earlier run "
                              "that was stopped"), "leftovers: %d %r" % (status, err))
    status, text, err = finish(going, 60)
    check(status == 0 and "8 files: 8 converted" in text, "the run going: %d %r" % (status, err))
    left = sorted(os.listdir(out))
    check(left == sorted(alike + ["pcdconvert-0000dddd.tmp", "pcdconvert-0000beef.tmp",
                                  "pcdconvert-0000feed.tmp", "hopper.png"] +
                         ["img%d.png" % i for i in range(8)]),
          "after the leftovers went: %s" % left)
    check(os.path.exists(precious) and open(precious, "rb").read() == b"the user's own",
          "the file a link of a temporary name leads to was removed")


@uses_fixtures
def case_library_extras(env):
    """What our library reports beyond the pixels reaches the outputs: the
    header fields in info (words and JSON), in PNG text chunks, TIFF tags
    and the JPEG comment; and --highlights picks the library's rendering:
    auto by default, which renders a writer file (its highlights stop at
    white) exactly as clip does, and bends a bright file's highlights onto
    the shoulder info names; rolloff bends every file's above 200."""
    pac = fixture(env, "land16.pcd")
    work = env.fresh_dir("library_extras")
    status, out, err = env.run("pcdconvert.exe", ["info", "--json", pac])
    check(status == 0, "info --json: %d %r" % (status, err))
    metadata = json.loads(out)["metadata"]
    if metadata is None:
        raise Skip("this PCDLIB32.dll reports no header fields")
    check(metadata["medium"] and metadata["scanTime"], "header fields: %s" % metadata)
    status, text, _ = env.run("pcdconvert.exe", ["info", pac])
    check(re.search(r"\n  Medium: +%s\n" % re.escape(metadata["medium"]), text) and
          re.search(r"\n  Scanned: +%s\n" % re.escape(metadata["scanTime"]), text),
          "info: %s" % text)
    rung = ["--resolution", "3"]
    png, tif, jpg = (os.path.join(work, "x." + e) for e in ("png", "tif", "jpg"))
    for target in (png, tif, jpg):
        env.convert(pac, target, extra=rung)
    info = load_png(png).info
    check(info.get("Creation Time") == rfc_time(metadata["scanTime"]) and
          info.get("Photo CD Medium") == metadata["medium"], "PNG text: %s" % info)
    date = exif_time(metadata["scanTime"])
    for path, tags in zip((png, tif, jpg), exiftool_tags([png, tif, jpg])):
        check(tags.get("ExifIFD:CreateDate") == date and
              "Medium: " + metadata["medium"] in tags.get("ExifIFD:UserComment", ""),
              "%s: Exif %s" % (os.path.basename(path), tags))
    comment = load_png(jpg).info.get("comment", b"").decode("utf-8")
    check("Medium: " + metadata["medium"] in comment, "JPEG comment: %r" % comment)

    clip, rolloff, auto = (os.path.join(work, n + ".png") for n in ("clip", "rolloff", "auto"))
    env.convert(pac, clip, extra=rung + ["--highlights", "clip"])
    env.convert(pac, rolloff, extra=rung + ["--highlights", "rolloff"])
    env.convert(pac, auto, extra=rung)
    a, b = pixels(clip).astype(int), pixels(rolloff).astype(int)
    dark = (a <= 200).all(axis=2)
    check(np.array_equal(a[dark], b[dark]) and not np.array_equal(a, b),
          "rolloff should change the highlights only (%d of %d dark pixels)" %
          (dark.sum(), dark.size))
    check(digest(auto) == digest(clip), "auto on a writer file is not clip, byte for byte")
    status, text, _ = env.run("pcdconvert.exe", ["info", pac])
    check(re.search(r"\n  Highlights: +auto: up to Y 1[0-9][0-9], rendered as clip \(nothing "
                    r"passes white\)\n", text), "info on a writer file: %s" % text)
    status, out, err = env.run("pcdconvert.exe", ["info", "--json", pac])
    facts = json.loads(out)["highlights"]
    check(facts["rendering"] == "auto" and facts["shoulder"] is False and
          facts["peakLevel"] <= 255.4 and facts["kneeLevel"] is None, "json highlights: %s" % facts)

    # A bright file: hopper.pcd reaches the top of the stored range.
    sample = env.sample("hopper.pcd")
    status, text, err = env.run("pcdconvert.exe", ["info", sample])
    check(status == 0 and "\n  Highlights:          auto: up to Y 255 (the top of the stored "
          "range), shoulder from 224.6, white at Y 255\n" in text, "info on hopper: %s" % text)
    status, text, err = env.run("pcdconvert.exe", ["info", sample, "--highlights", "rolloff"])
    check("\n  Highlights:          rolloff: up to Y 255 (the top of the stored range), shoulder "
          "from 200.5, white only at Y 255\n" in text, "info --highlights rolloff: %s" % text)
    status, out, err = env.run("pcdconvert.exe", ["info", sample, "--json", "--highlights", "clip"])
    check(json.loads(out)["highlights"] == {"rendering": "clip", "shoulder": False, "peakY": 255,
                                            "peakLevel": 346.4, "kneeLevel": None,
                                            "whiteLevel": 255},
          "json --highlights clip: %s" % out)
    renders = {}
    for name in ("clip", "rolloff", "auto"):
        out_png = os.path.join(work, "hopper_%s.png" % name)
        env.convert(sample, out_png, extra=["--highlights", name])
        renders[name] = pixels(out_png).astype(int)
    low = (renders["clip"] <= 224).all(axis=2)
    check(np.array_equal(renders["auto"][low], renders["clip"][low]),
          "auto changes hopper.pcd below its knee")
    check(not np.array_equal(renders["auto"], renders["clip"]) and
          not np.array_equal(renders["auto"], renders["rolloff"]),
          "auto is neither clip nor rolloff on hopper.pcd")


def rfc_time(iso):
    """2001-06-27T05:29:36Z as RFC 1123 has it: Wed, 27 Jun 2001 05:29:36 GMT."""
    moment = time.strptime(iso, "%Y-%m-%dT%H:%M:%SZ")
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", moment)


def exif_time(iso):
    return iso.replace("-", ":").replace("T", " ").rstrip("Z")


def exiftool_tags(paths, extra=()):
    """What ExifTool reads from each file, with its validation: one dict of
    group:tag a file, in order."""
    proc = subprocess.run(["exiftool", "-j", "-G1", "-All", "-Validate", "-Warning"] +
                          list(extra) + list(paths), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    text = proc.stdout.decode("utf-8", "replace")
    check(text.lstrip().startswith("["), "exiftool: %d %s %s" % (proc.returncode, text,
                                                              proc.stderr.decode()))
    found = {f["SourceFile"]: f for f in json.loads(text)}
    return [found.get(path, {}) for path in paths]


# ExifTool's only complaint about a Deflate TIFF (--compression deflate):
# Exif's TIFF knows no Deflate.
DEFLATE_TIFF = ("1 Warning", "Invalid value for IFD0 tag 0x0103 Compression")


def with_scanner(source, target, vendor, product):
    """A copy of an Image Pac whose header records a scanner."""
    data = bytearray(open(source, "rb").read())
    data[0x800 + 42:0x800 + 62] = vendor.ljust(20).encode("ascii")
    data[0x800 + 62:0x800 + 78] = product.ljust(16).encode("ascii")
    with open(target, "wb") as f:
        f.write(data)


@uses_fixtures
def case_exif(env):
    """Every output that holds metadata carries Exif that ExifTool finds
    valid and reads in full: the source's name, the scanner as make and
    model when the header records it, the software, orientation 1, the
    scan time as the time of digitising (at UTC) and never as the time the
    photograph was taken; and a damaged source says what was rebuilt, in
    the Exif and in each format's own text, also when the PNG went out while
    the rows arrived (the file is then written anew) and on standard output."""
    pac = fixture(env, "land16.pcd")
    work = env.fresh_dir("exif")
    scanned = os.path.join(work, "scanned.pcd")
    with_scanner(pac, scanned, "ACME", "Scanner Seven")
    data = open(pac, "rb").read()
    cut = os.path.join(work, "cut.pcd")
    with open(cut, "wb") as f:
        f.write(data[:len(data) * 3 // 4])  # inside its 16Base data
    status, out, err = env.run("pcdconvert.exe", ["info", "--json", scanned])
    scan_time = json.loads(out)["metadata"]["scanTime"]
    outputs, damage = [], None
    for source, resolution in ((scanned, "3"), (cut, "5")):
        stem = os.path.splitext(os.path.basename(source))[0]
        for ext, extra in (("png", []), ("tif", []), ("jpg", []), ("ppm", []), ("bmp", []),
                           ("none.tif", ["--compression", "none"]),
                           ("deflate.tif", ["--compression", "deflate"])):
            target = os.path.join(work, "%s.%s" % (stem, ext))
            status, out, err = env.run("pcdconvert.exe", ["convert", source, target,
                                                          "--resolution", resolution] + extra)
            check(status == (3 if source == cut else 0), "%s: %d %r" % (target, status, err))
            if source == cut:
                damage = err.split(": warning: damaged: ")[1].strip()
            outputs.append((source, target))
    # The damaged file's PNG on standard output.
    status, data, err = env.run("pcdconvert.exe", ["convert", cut, "-"], binary=True)
    piped = os.path.join(work, "cut_piped.png")
    with open(piped, "wb") as f:
        f.write(data)
    check(status == 3 and damage in err, "to standard output: %d %r" % (status, err))
    outputs.append((cut, piped))

    with_exif = [(s, t) for s, t in outputs if not t.endswith((".ppm", ".bmp"))]
    every = exiftool_tags([t for _, t in outputs])
    for (source, target), tags in zip(outputs, every):
        name = os.path.basename(target)
        deflate = target.endswith("deflate.tif")
        validation = (tags.get("ExifTool:Validate"), tags.get("ExifTool:Warning"))
        check(validation == (DEFLATE_TIFF if deflate else ("OK", None)),
              "%s: ExifTool validates %s" % (name, validation))
        if (source, target) not in with_exif:
            continue
        want = {"IFD0:ImageDescription": os.path.basename(source),
                "IFD0:Software": "pcdconvert", "IFD0:Orientation": "Horizontal (normal)",
                "ExifIFD:CreateDate": exif_time(scan_time),
                "ExifIFD:OffsetTimeDigitized": "+00:00"}
        if source == scanned:
            want.update({"IFD0:Make": "ACME", "IFD0:Model": "Scanner Seven"})
        wrong = {k: tags.get(k) for k, v in want.items() if tags.get(k) != v}
        check(not wrong, "%s: Exif fields %s" % (name, wrong))
        check(source == scanned or "IFD0:Make" not in tags, "%s: a make not recorded" % name)
        check("ExifIFD:DateTimeOriginal" not in tags,
              "%s: the scan time is not when the photograph was taken" % name)
        comment = tags.get("ExifIFD:UserComment", "")
        check(("Damaged: " + damage in comment) == (source == cut),
              "%s: the damage in the user comment: %r" % (name, comment))
    for target in (os.path.join(work, "cut.png"), piped):
        check(load_png(target).info.get("Photo CD Damage") == damage,
              "%s: PNG text %s" % (target, load_png(target).info))
    check(("\n# damaged: %s\n" % damage).encode() in open(os.path.join(work, "cut.ppm"),
                                                          "rb").read(400), "PPM comments")
    jpeg_comment = load_png(os.path.join(work, "cut.jpg")).info.get("comment", b"")
    check(("Damaged: " + damage).encode() in jpeg_comment, "JPEG comment %r" % jpeg_comment)


def info_lines(out):
    """info --json's output: one object a line."""
    lines = out.splitlines()
    check(lines and all(l.startswith("{") for l in lines), "not one object a line: %r" % out)
    return [json.loads(l) for l in lines]


@uses_fixtures
def case_info_collection(env):
    """info on many files and folders at once: one block, JSON object or CSV
    row a file, each file once; a file that cannot be read is an error
    object (never silence), a disc's overview in a folder is skipped; a
    turned image says which way it is turned; and the real disc header,
    whose pixels the module refuses, shows every field ExifTool shows from
    it, beside the refusal."""
    work = env.fresh_dir("info_collection")
    disc = os.path.join(work, "disc")
    os.makedirs(os.path.join(disc, "sub"))
    for name in ("land16.pcd", "port16.pcd", "land_rot3.pcd"):
        shutil.copy(fixture(env, name), os.path.join(disc, "sub" if name == "port16.pcd" else "",
                                                     name))
    write_overview(os.path.join(disc, "OVERVIEW.PCD"))
    with open(os.path.join(disc, "broken.pcd"), "wb") as f:
        f.write(b"not an image pac" * 100)
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    missing = os.path.join(work, "missing.pcd")
    land = os.path.join(disc, "land16.pcd")
    # land16.pcd twice: by its name and in its folder.
    operands = [disc, land, missing, empty]
    expected = {os.path.join(disc, n) for n in ("land16.pcd", "land_rot3.pcd", "OVERVIEW.PCD",
                                                "broken.pcd")}
    expected |= {os.path.join(disc, "sub", "port16.pcd"), missing, empty}
    try:
        header = env.sample("exiftool_PhotoCD_header.pcd")
        operands.append(header)
        expected.add(header)
    except Skip:
        header = None
        print("SKIP the rows needing exiftool_PhotoCD_header.pcd")

    status, out, err = env.run("pcdconvert.exe", ["info", "--json"] + operands)
    objects = info_lines(out.replace("\\\\", "/"))  # found in a folder: FOLDER\\NAME
    by_file = {o["file"]: o for o in objects}
    check(status == 1 and len(objects) == len(by_file) and set(by_file) == expected,
          "info --json: %d, files %s" % (status, sorted(by_file)))
    check(by_file[missing]["error"].startswith("cannot read: no such file") and
          by_file[os.path.join(disc, "broken.pcd")]["error"].startswith("cannot read: ") and
          by_file[empty]["error"] == "no Image Pac (*.pcd) found in this folder" and
          "skipped" in by_file[os.path.join(disc, "OVERVIEW.PCD")],
          "error and skipped objects: %s" % out)
    turns = {n: (by_file[p]["turned"], by_file[p]["direction"]) for n, p in
             (("land", land), ("rot3", os.path.join(disc, "land_rot3.pcd")),
              ("port", os.path.join(disc, "sub", "port16.pcd")))}
    check(turns == {"land": ("none", None), "rot3": ("quarter", "clockwise"),
                    "port": ("quarter", turns["port"][1])} and
          turns["port"][1] in ("clockwise", "counter-clockwise"), "turns: %s" % turns)
    for line in err.replace("\\", "/").splitlines():
        check(line.split(": ")[0] in by_file, "stderr names no file: %r" % line)

    status, text, _ = env.run("pcdconvert.exe", ["info"] + operands)
    blocks = text.strip("\n").split("\n\n")
    check(status == 1 and len(blocks) == len(expected) - 4, "text blocks: %d %s" % (status, text))
    check(re.search(r"land_rot3.pcd: Photo CD Image Pac\n(.*\n)*  Orientation: +portrait: "
                    r"stored on its side, turned 90 degrees clockwise to stand upright\n", text),
          "the turn in words: %s" % text)

    status, table, _ = env.run("pcdconvert.exe", ["info", "--csv"] + operands)
    rows = list(csv.DictReader(io.StringIO(table.replace("\\", "/"))))
    check(status == 1 and [r["file"] for r in rows] == [o["file"] for o in objects],
          "csv rows: %s" % table)
    row = {r["file"]: r for r in rows}[land]
    check(row["width"] == "3072" and row["damaged"] == "false" and row["turned"] == "none" and
          row["medium"] == by_file[land]["metadata"]["medium"] and row["error"] == "",
          "csv row: %s" % row)

    if header is None:
        return
    ours = by_file[header]
    check(ours["error"].startswith("cannot read: the file ends before its Base/16 image does"),
          "the refusal beside the header: %s" % ours)
    status, text = run_tool(["exiftool", "-j", "-n", "-PhotoCD:All", header])
    theirs = json.loads(text)[0]
    m = ours["metadata"]
    exif_date = lambda iso: exif_time(iso) + "+00:00"
    ours_of = {
        "SpecificationVersion": lambda: float(m["version"]),
        "AuthoringSoftwareRelease": lambda: float(m["softwareRelease"]),
        "ImageMagnificationDescriptor": lambda: float(m["magnification"]),
        "CreateDate": lambda: exif_date(m["scanTime"]),
        "ModifyDate": lambda: exif_date(m["modifiedTime"]),
        "ImageMedium": lambda: ["colour negative", "colour reversal"].index(m["medium"]),
        "ProductType": lambda: m["productType"],
        "ScannerVendorID": lambda: m["scanner"]["vendor"],
        "ScannerProductID": lambda: m["scanner"]["product"],
        "ScannerFirmwareVersion": lambda: float(m["scanner"]["firmware"]),
        "ScannerFirmwareDate": lambda: m["scanner"]["firmwareDate"],
        "ScannerSerialNumber": lambda: int(m["scanner"]["serialNumber"]),
        "ScannerPixelSize": lambda: m["scannerPixelSizeUm"],
        "ImageWorkstationMake": lambda: m["workstation"],
        "CharacterSet": lambda: m["photofinisherCharacterSet"]["code"],
        "PhotoFinisherName": lambda: m["photofinisher"],
        "SceneBalanceAlgorithmRevision": lambda: float(m["sceneBalance"]["revision"]),
        "SceneBalanceAlgorithmCommand": lambda: m["sceneBalance"]["command"],
        "SceneBalanceAlgorithmFilmID": lambda: m["filmTerm"],
        "CopyrightStatus": lambda: 255 if m["copyright"] == "not specified" else
                           1 if (m["copyright"] or "").startswith("restrictions apply") else None,
        "Orientation": lambda: {None: 0, "counter-clockwise": 1,
                                "clockwise": 3}[ours["direction"]],
        "ImageWidth": lambda: ours["largestClaimed"]["width"],
        "ImageHeight": lambda: ours["largestClaimed"]["height"],
        "CompressionClass": lambda: m["compressionClass"]["code"] - 1,
    }
    differ = {}
    for key, value in theirs.items():
        if key == "SourceFile":
            continue
        mine = ours_of[key]() if key in ours_of else "(not shown)"
        if mine != value:
            differ[key] = (value, mine)
    check(not differ, "ExifTool and info differ (theirs, ours): %s" % differ)
    status, text, err = env.run("pcdconvert.exe", ["info", header])
    for label in ("Refused", "Orientation", "Format version", "Software release", "Magnification",
                  "Scanned", "Modified", "Medium", "Product type", "Scanner", "Scanner pixel size",
                  "Workstation", "Photofinisher", "Character set", "Scene balance", "Film term",
                  "Copyright", "Compression class", "Largest claimed"):
        check(re.search(r"\n  %s: +\S" % re.escape(label), text), "no %s in: %s" % (label, text))
    check(status == 1 and err.count("\n") == 1 and "cannot read: the file ends" in err,
          "the refusal on standard error: %d %r" % (status, err))


@uses_fixtures
def case_terminal(env):
    """On a terminal: a progress line (percentage and phase for one file,
    files done and rate for a folder) and names printed as they are."""
    land = fixture(env, "land16.pcd")
    work = env.fresh_dir("terminal")
    folder = os.path.join(work, "in")
    os.makedirs(folder)
    for i in range(4):
        shutil.copy(land, os.path.join(folder, "Ωmega%d.pcd" % i))
    out = os.path.join(work, "out")
    os.makedirs(out)

    def on_terminal(args):
        master, slave = pty.openpty()
        # Wide enough that the console wraps none of the lines.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
        env_vars = dict(os.environ)
        env_vars.pop("PCDLIB_OUTPUT", None)
        proc = subprocess.Popen([env.wine_run, env.program("pcdconvert.exe")] + args,
                                stdin=slave, stdout=slave, stderr=slave, env=env_vars)
        os.close(slave)
        chunks = []
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        proc.wait(timeout=env.timeout)
        os.close(master)
        text = b"".join(chunks).decode("utf-8", "replace")
        # The console's own cursor and colour sequences.
        return proc.returncode, re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "", text)

    status, text = on_terminal(["convert", folder, out, "--jobs", "2"])
    check(status == 0, "folder on a terminal: %d %r" % (status, text))
    check(re.search(r"\d+%  \d of 4 files done, [\d.]+ files/s", text),
          "no progress line for the folder: %r" % text)
    check(out + "\\Ωmega0.png: 3072 x 2048" in text,
          "the name is not shown as it is: %r" % text)
    status, text = on_terminal(["convert", os.path.join(folder, "Ωmega0.pcd"),
                                os.path.join(work, "one.png"), "--jobs", "1"])
    check(status == 0 and re.search(r"Ωmega0\.pcd: (decoding|writing), \d+%", text),
          "no progress line for one file: %d %r" % (status, text))


# ---------------------------------------------------------------------------
# Discs: a two-session disc made here with genisoimage, as an .iso and as a
# raw .bin with its cue sheet (our wrapper, mkraw.exe).

FIRST_SESSION_GAP = 11250 + 150


def genisoimage(args):
    if shutil.which("genisoimage") is None:
        raise Skip("genisoimage is not installed (scripts/setup.sh installs it)")
    done = subprocess.run(["genisoimage", "-quiet"] + args, capture_output=True)
    check(done.returncode == 0, "genisoimage %s: %s" % (args, done.stderr))


def msf(sectors):
    return "%02d:%02d:%02d" % (sectors // 4500, sectors // 75 % 60, sectors % 75)


def pack_two_sessions(env, work, trees, volume):
    """Packs `trees` as the two sessions of one disc (the second adds its
    tree's files to the first's): returns the paths of the .cue (one .bin
    holding both sessions as raw Mode 2 sectors, the recorder's gap left
    out), the .iso (both sessions, no gap) and an .iso of the second session
    alone; and the first session's length in sectors."""
    env.program("mkraw.exe")  # skips when it was never built
    iso1 = os.path.join(work, "s1.iso")
    genisoimage(["-V", volume, "-o", iso1, trees[0]])
    first = os.path.getsize(iso1) // 2048
    second = {}
    for start in (first, first + FIRST_SESSION_GAP):
        second[start] = os.path.join(work, "s2_%d.iso" % start)
        genisoimage(["-V", volume, "-M", iso1, "-C", "0,%d" % start, "-o", second[start],
                     trees[1]])
    # The .iso: both sessions back to back.
    iso = os.path.join(work, "two.iso")
    with open(iso, "wb") as f:
        for part in (iso1, second[first]):
            f.write(open(part, "rb").read())
    # The .bin: both sessions' raw sectors, the gap between them left out.
    raw = [os.path.join(work, "r1.bin"), os.path.join(work, "r2.bin")]
    for args in (["--layout", "mode2", iso1, raw[0]],
                 ["--layout", "mode2", "--lba", str(first + FIRST_SESSION_GAP), "--pregap", "150",
                  second[first + FIRST_SESSION_GAP], raw[1]]):
        status, _, err = env.run("mkraw.exe", args)
        check(status == 0, "mkraw %s: %s" % (args, err))
    binary = os.path.join(work, "two.bin")
    with open(binary, "wb") as f:
        for part in raw:
            f.write(open(part, "rb").read())
    cue = os.path.join(work, "two.cue")
    with open(cue, "w") as f:
        f.write('REM SESSION 01\nFILE "two.bin" BINARY\n  TRACK 01 MODE2/2352\n'
                '    INDEX 01 00:00:00\nREM SESSION 02\n  TRACK 02 MODE2/2352\n'
                '    INDEX 00 %s\n    INDEX 01 %s\n' % (msf(first), msf(first + 150)))
    for path in [iso1] + list(second.values()) + raw:
        if path != second[first]:
            os.remove(path)
    return cue, iso, second[first], first


def make_two_session_disc(env, work):
    """Session 1 adds IMG0001 (16Base); session 2, after the recorder's gap,
    IMG0002 (portrait 16Base) and IMG0003 (Base, stored upside down) and a
    new overview and information file. Returns the paths of the .cue, the
    .iso and the second session's .iso (pack_two_sessions), the folder that
    holds the same Image Pacs as plain files, and the first session's length
    in sectors."""
    env.program("mkraw.exe")  # skips when it was never built
    trees = [os.path.join(work, "tree1"), os.path.join(work, "tree2")]
    pacs = [("tree1", "IMG0001.PCD", "land16.pcd"), ("tree2", "IMG0002.PCD", "port16.pcd"),
            ("tree2", "IMG0003.PCD", "land_rot2.pcd")]
    plain = os.path.join(work, "plain")
    os.makedirs(plain)
    for tree, name, source in pacs:
        images = os.path.join(work, tree, "PHOTO_CD", "IMAGES")
        os.makedirs(images, exist_ok=True)
        shutil.copy(fixture(env, source), os.path.join(images, name))
        shutil.copy(fixture(env, source), os.path.join(plain, name))
    for tree, count in zip(trees, (1, 3)):
        write_overview(os.path.join(tree, "PHOTO_CD", "OVERVIEW.PCD"),
                       [fixture(env, source) for _, _, source in pacs[:count]])
        write_disc_info(os.path.join(tree, "PHOTO_CD", "INFO.PCD"))
    cue, iso, last, first = pack_two_sessions(env, work, trees, "SUMMER96")
    return cue, iso, last, plain, first


@uses_fixtures
def case_discs(env):
    """A two-session disc as a .bin/.cue and as an .iso: info lists its
    sessions, images and overview (text, JSON, CSV); convert writes every
    image of every session, the same pixels as from a folder of the same
    files, and nothing else; --disc-folders gives each disc a folder of its
    own; an image of the last session alone says which images it lacks."""
    work = env.fresh_dir("discs")
    cue, iso, last, plain, first = make_two_session_disc(env, work)
    before = sorted(os.listdir(work))

    status, text, err = env.run("pcdconvert.exe", ["info", cue])
    check(status == 0, "info: %d %r" % (status, err))
    check(re.search(r'two\.cue: Photo CD disc, cue sheet of 2352-byte raw sectors, Mode 2, '
                    r'"SUMMER96"\n', text) and re.search(r"\n  Sessions: +2\n", text) and
          re.search(r"1: from sector 0, made [-0-9 :]+, 1 image\n", text) and
          re.search(r"2: from sector %d, made [-0-9 :]+, 2 images\n" % (first + FIRST_SESSION_GAP),
                    text), "info text: %r" % text)
    check("PHOTO_CD/IMAGES/IMG0002.PCD: session 2, 2048 x 3072 (resolutions 0 1 2 3 4 5), "
          "portrait: stored on its side, turned 90 degrees counter-clockwise to stand upright"
          in text and
          "PHOTO_CD/IMAGES/IMG0003.PCD: session 2, 768 x 512 (resolutions 0 1 2 3), landscape: "
          "stored upside down, turned a half turn to stand upright" in text and
          "PHOTO_CD/IMAGES/IMG0001.PCD: session 1, 3072 x 2048" in text and
          re.search(r"Overview: +PHOTO_CD/OVERVIEW\.PCD, 3 thumbnails", text) and
          re.search(r"Refused: +nothing", text), "info images: %r" % text)
    # Each image follows its disc as an entry of its own, in full.
    check(re.search(r"\n\n.*two\.cue: PHOTO_CD/IMAGES/IMG0002\.PCD: Photo CD Image Pac\n  Session: +2\n",
                    text), "the images' own entries: %r" % text)
    status, text, _ = env.run("pcdconvert.exe", ["info", cue, "--json"])
    listing, *images = info_lines(text)
    check(status == 0 and [s["number"] for s in listing["sessions"]] == [1, 2] and
          listing["sessions"][1]["start"] > FIRST_SESSION_GAP and listing["images"] == 3 and
          [(i["path"][-11:], i["session"], i["convert"]["width"], i["convert"]["height"],
            i["disc"] == listing["disc"]) for i in images] ==
          [("IMG0001.PCD", 1, 3072, 2048, True), ("IMG0002.PCD", 2, 2048, 3072, True),
           ("IMG0003.PCD", 2, 768, 512, True)] and listing["overview"]["thumbnails"] == 3 and
          listing["refused"] == [] and listing["name"] == "SUMMER96", "json: %r" % text)
    status, text, _ = env.run("pcdconvert.exe", ["info", iso, "--csv"])
    rows = list(csv.DictReader(io.StringIO(text)))
    check(status == 0 and [(r["session"], r["file"][-11:], r["width"], r["damaged"]) for r in rows]
          == [("1", "IMG0001.PCD", "3072", "false"), ("2", "IMG0002.PCD", "2048", "false"),
              ("2", "IMG0003.PCD", "768", "false")], "csv: %r" % text)
    # Discs and files at once: a disc's images are rows like any file's.
    plain_pac = os.path.join(plain, "IMG0001.PCD")
    status, text, _ = env.run("pcdconvert.exe", ["info", cue, plain_pac, iso, "--csv"])
    rows = list(csv.DictReader(io.StringIO(text)))
    check(status == 0 and [(os.path.basename(r["disc"]), r["file"][-11:]) for r in rows] ==
          [("two.cue", "IMG0001.PCD"), ("two.cue", "IMG0002.PCD"), ("two.cue", "IMG0003.PCD"),
           ("", "IMG0001.PCD"), ("two.iso", "IMG0001.PCD"), ("two.iso", "IMG0002.PCD"),
           ("two.iso", "IMG0003.PCD")] and all(r["scanTime"] for r in rows),
          "discs and a file: %r" % text)

    # The same pixels from the disc as from a folder of the same files.
    from_folder = os.path.join(work, "from_folder")
    os.makedirs(from_folder)
    status, _, err = env.run("pcdconvert.exe", ["convert", plain, from_folder])
    check(status == 0, "folder: %d %r" % (status, err))
    for disc in (cue, iso):
        out = os.path.join(work, "out_" + os.path.basename(disc).replace(".", "_"))
        os.makedirs(out)
        status, text, err = env.run("pcdconvert.exe", ["convert", disc, out, "--jobs", "3",
                                                       "--kernel-counts"])
        check_kernel_balanced(err)
        check(status == 0 and text.splitlines()[-1] ==
              "pcdconvert: 5 files: 3 converted, 0 damaged, 2 skipped, 0 failed",
              "%s: %d %r %r" % (disc, status, text, err))
        check("two.%s: PHOTO_CD/OVERVIEW.PCD: skipped: a disc's overview" % disc[-3:] in err,
              "overview skipped: %r" % err)
        check(sorted(os.listdir(out)) == ["IMG0001.png", "IMG0002.png", "IMG0003.png"],
              "outputs: %s" % os.listdir(out))
        for name in os.listdir(out):
            check(np.array_equal(pixels(os.path.join(out, name)),
                                 pixels(os.path.join(from_folder, name))),
                  "%s: %s differs from the folder's" % (disc, name))
    check(sorted(os.listdir(work)) ==
          sorted(before + ["from_folder", "out_two_cue", "out_two_iso"]),
          "left behind: %s" % sorted(set(os.listdir(work)) - set(before)))

    # Both discs into one folder: their images share names.
    both = os.path.join(work, "both")
    os.makedirs(both)
    status, text, err = env.run("pcdconvert.exe", ["convert", cue, iso, both])
    check(status == 1 and "two.iso: PHOTO_CD/IMAGES/IMG0001.PCD: not converted: its output" in err
          and "--disc-folders gives each disc a folder of its own" in err,
          "clash: %d %r" % (status, err))
    shutil.rmtree(both)
    os.makedirs(both)
    status, text, err = env.run("pcdconvert.exe", ["convert", cue, iso, both, "--disc-folders"])
    check(status == 0 and sorted(os.listdir(both)) == ["SUMMER96", "SUMMER96 (two)"] and
          sorted(os.listdir(os.path.join(both, "SUMMER96"))) ==
          ["IMG0001.png", "IMG0002.png", "IMG0003.png"], "--disc-folders: %d %r %s" %
          (status, err, os.listdir(both)))

    # The last session alone: what it added converts, the rest is said.
    alone = os.path.join(work, "alone")
    os.makedirs(alone)
    status, text, err = env.run("pcdconvert.exe", ["convert", last, alone])
    check(status == 1 and sorted(os.listdir(alone)) == ["IMG0002.png", "IMG0003.png"] and
          "PHOTO_CD/IMAGES/IMG0001.PCD: cannot read: its data, sectors " in err and
          "the image holds only some of the disc's sessions" in err,
          "last session: %d %r %s" % (status, err, os.listdir(alone)))

    # One output file is no place for a disc.
    status, _, err = env.run("pcdconvert.exe", ["convert", cue, os.path.join(work, "x.png")])
    check(status == 2 and "is a disc image" in err, "single output: %d %r" % (status, err))



def write_disc(env, picture, root, extra=()):
    """A disc tree with one Image Pac and its 64Base extension, by pcdwrite."""
    status, out, err = env.run("pcdwrite.exe", ["--quiet", "--levels", "64base", picture,
                                                "--disc-root", root] + list(extra))
    check(status == 0, "pcdwrite --levels 64base failed (%d): %s" % (status, err))


def image_size(path):
    with Image.open(path) as image:
        return image.size


def disc_images_at_64base(env, work, disc, from_folder):
    """The disc tree `disc` (an Image Pac and its extension) as the first
    session of a disc image, a second session adding a Base image: as a
    .bin/.cue and as an .iso, info lists 64Base and convert writes it, byte
    for byte the BMP `from_folder` that the tree converted from its folder
    gave, leaving nothing behind; sectors of zeros inside a file of the
    extension (a copy of a failing disc) are damage, said and counted."""
    discs = os.path.join(work, "discs")
    os.makedirs(discs)
    later = os.path.join(discs, "later")
    os.makedirs(os.path.join(later, "PHOTO_CD", "IMAGES"))
    status, _, err = env.run("pcdwrite.exe", [
        "--quiet", "--levels", "base", "--synthetic", "pattern",
        os.path.join(later, "PHOTO_CD", "IMAGES", "IMG0002.PCD")])
    check(status == 0, "pcdwrite --levels base: %s" % err)
    cue, iso, _, _ = pack_two_sessions(env, discs, [disc, later], "PRO64")
    before = sorted(os.listdir(discs))
    for image in (cue, iso):
        status, text, err = env.run("pcdconvert.exe", ["info", image])
        check(status == 0 and
              "PHOTO_CD/IMAGES/IMG0001.PCD: session 1, 6144 x 4096 (resolutions 0 1 2 3 4 5 6)"
              in text and "PHOTO_CD/IMAGES/IMG0002.PCD: session 2, 768 x 512 (resolutions 0 1 2 3)"
              in text, "info %s: %d %r %r" % (image, status, text, err))
        out = os.path.join(discs, "out_" + os.path.basename(image).replace(".", "_"))
        os.makedirs(out)
        status, text, err = env.run("pcdconvert.exe", ["convert", image, out, "--format", "bmp",
                                                       "--kernel-counts"])
        check_kernel_balanced(err)
        check(status == 0 and text.splitlines()[-1] ==
              "pcdconvert: 2 files: 2 converted, 0 damaged, 0 skipped, 0 failed" and
              "6144 x 4096" in text, "convert %s: %d %r %r" % (image, status, text, err))
        check(digest(os.path.join(out, "IMG0001.bmp")) == digest(from_folder),
              "%s: 64Base differs from the folder's" % image)
        shutil.rmtree(out)
    check(sorted(os.listdir(discs)) == before,
          "left behind: %s" % sorted(set(os.listdir(discs)) - set(before)))

    data = bytearray(open(iso, "rb").read())
    record_file = open(os.path.join(disc, "PHOTO_CD", "IPE", "IMG0001", "64BASE", "Y0001.ICR"),
                       "rb").read()
    at = data.find(record_file[1 << 20:(1 << 20) + 2048])
    check(at > 0 and at % 2048 == 0, "Y0001.ICR's sector in the image: %d" % at)
    data[at:at + 3 * 2048] = bytes(3 * 2048)
    zeros = os.path.join(discs, "zeros.iso")
    with open(zeros, "wb") as f:
        f.write(data)
    del data
    out = os.path.join(discs, "out_zeros")
    os.makedirs(out)
    status, text, err = env.run("pcdconvert.exe", ["convert", zeros, out, "--format", "bmp"])
    check(status == 3 and "zeros.iso: PHOTO_CD/IMAGES/IMG0001.PCD: warning: damaged: 64Base: "
          in err and image_size(os.path.join(out, "IMG0001.bmp")) == (6144, 4096),
          "zeros in the extension: %d %r %r" % (status, text, err))
    shutil.rmtree(out)
    status, text, err = env.run("pcdconvert.exe", ["info", zeros])
    check(status == 3 and re.search(r"IMG0001\.PCD: session 1, 6144 x 4096 .*damage: 64Base: ",
                                    text), "info of the zeros: %d %r" % (status, text))


def case_extension64(env):
    """64Base, the seventh size, read through the library beside the
    module: from a disc tree pcdwrite lays out, upright and turned, as on
    the disc and copied in lower case, and inside disc images made of it;
    the largest size by default;
    --resolution 6 and 5; info shows the extension; damage in its files is
    a warning (status 3), an extension that is there but unreadable too,
    and none at all is plainly "no 64Base"."""
    env.writer()
    work = env.fresh_dir("extension64")
    source = test_picture(6144, 4096, 3)
    source.save(os.path.join(work, "land64.png"))
    disc = os.path.join(work, "disc")
    write_disc(env, os.path.join(work, "land64.png"), disc)
    pac = os.path.join(disc, "PHOTO_CD", "IMAGES", "IMG0001.PCD")
    folder = os.path.join(disc, "PHOTO_CD", "IPE", "IMG0001", "64BASE")

    # The largest size is 64Base; it agrees with the picture it was made of.
    png = os.path.join(work, "largest.png")
    status, out, err = env.convert(pac, png)
    check("6144 x 4096" in out, "convert says: %r" % out)
    image, value = compare_with_source(png, source, "64Base")
    check(image.size == (6144, 4096), "64Base size %s" % (image.size,))
    check(value >= MIN_PSNR_VS_SOURCE, "64Base: %.2f dB" % value)
    env.convert(pac, os.path.join(work, "r5.bmp"), 5)
    check(image_size(os.path.join(work, "r5.bmp")) == (3072, 2048), "--resolution 5")
    # Its residuals add what 16Base, enlarged, lacks.
    enlarged = load_png(os.path.join(work, "r5.bmp"), "RGB").resize((6144, 4096), Image.BICUBIC)
    value16 = psnr(np.asarray(enlarged), np.asarray(source))
    print("16Base enlarged: %.2f dB" % value16)
    check(value > value16 + 1, "64Base %.2f dB, 16Base enlarged %.2f dB" % (value, value16))
    env.convert(pac, os.path.join(work, "r6.bmp"), 6)
    check(digest(os.path.join(work, "r6.bmp")) != digest(os.path.join(work, "r5.bmp")),
          "--resolution 6 is not 5")
    check(np.array_equal(pixels(os.path.join(work, "r6.bmp")), pixels(png)),
          "BMP and PNG at 64Base agree")
    # 16 bits a channel at 64Base too: the library's ycc24 rows rendered by
    # pcdRender16, reduced to 8 bits the 8-bit grey within a level.
    grey8, grey16 = os.path.join(work, "grey.png"), os.path.join(work, "grey16.png")
    env.convert(pac, grey8, extra=["--grey"])
    status, out, err = env.run("pcdconvert.exe", ["convert", pac, grey16, "--grey", "--depth",
                                                  "16"])
    check(status == 0 and "6144 x 4096, 16-bit grey" in out, "64Base at 16 bits: %r %r" %
          (out, err))
    worst, share = reduced_differences(samples16(grey16, "grey"), pixels(grey8, "L"))
    check(worst <= 1, "64Base at 16 bits: %d levels off the 8-bit grey" % worst)

    status, out, err = env.run("pcdconvert.exe", ["info", pac])
    check(status == 0, "info failed (%d): %s" % (status, err))
    print(out)
    for words in ["6144 x 4096", "--resolution 0, 1, 2, 3, 4, 5, 6", "64Base:", "3 layers, 4 files",
                  "Y0002.ICR", "Damage:              none found"]:
        check(words in out, "info lacks %r" % words)
    status, out, err = env.run("pcdconvert.exe", ["info", pac, "--json"])
    facts = json.loads(out)
    check(facts["convert"]["resolution"] == 6 and facts["extension"]["held"], "json: %s" % out)
    check([f["name"] for f in facts["extension"]["files"]] ==
          ["Y0001.ICR", "Y0002.ICR", "C1_0001.ICR", "C2_0001.ICR"], "json files")

    # A whole folder finds the extension beside each image.
    out_dir = os.path.join(work, "folder_out")
    os.makedirs(out_dir)
    status, out, err = env.run("pcdconvert.exe", ["convert", os.path.join(disc, "PHOTO_CD",
                                                                          "IMAGES"), out_dir,
                                                  "--format", "bmp"])
    check(status == 0, "folder conversion (%d): %s" % (status, err))
    check(image_size(os.path.join(out_dir, "IMG0001.bmp")) == (6144, 4096), "folder at 64Base")
    disc_images_at_64base(env, work, disc, os.path.join(out_dir, "IMG0001.bmp"))

    # Damage, one row each: what is printed and the exit status.
    def damaged(name, edit, status_wanted, words, strict_fails=True, extra=()):
        copy = os.path.join(work, name)
        shutil.copytree(disc, copy)
        edit(os.path.join(copy, "PHOTO_CD", "IPE", "IMG0001", "64BASE"))
        target = os.path.join(copy, "PHOTO_CD", "IMAGES", "IMG0001.PCD")
        out_bmp = os.path.join(work, name + ".bmp")
        status, out, err = env.run("pcdconvert.exe", ["convert", target, out_bmp] + list(extra))
        print("%s: %d %s" % (name, status, err.strip()))
        check(status == status_wanted, "%s: status %d: %s" % (name, status, err))
        for w in words:
            check(w in err, "%s: %r not in %r" % (name, w, err))
        if strict_fails:
            status, _, err = env.run("pcdconvert.exe", ["convert", target, out_bmp + ".strict.bmp",
                                                        "--strict"] + list(extra))
            check(status == 1 and not os.path.exists(out_bmp + ".strict.bmp"),
                  "%s --strict: %d %s" % (name, status, err))
        return out_bmp

    def remove(name):
        return lambda f: os.remove(os.path.join(f, name))

    def cut(name, keep):
        def edit(f):
            with open(os.path.join(f, name), "r+b") as handle:
                handle.truncate(int(os.path.getsize(os.path.join(f, name)) * keep))
        return edit

    def poke(name, at, value):
        def edit(f):
            with open(os.path.join(f, name), "r+b") as handle:
                handle.seek(at)
                handle.write(value)
        return edit

    out_bmp = damaged("missing_y2", remove("Y0002.ICR"), 3,
                      ["warning: damaged: 64Base: 2048 of 4096 rows rebuilt from 16Base",
                       "Y0002.ICR missing"])
    check(image_size(out_bmp) == (6144, 4096), "a damaged 64Base is still 64Base")
    damaged("cut_y1", cut("Y0001.ICR", 0.5), 3, ["rows rebuilt from 16Base", "Y0001.ICR cut short"])
    damaged("bad_record", poke("Y0001.ICR", 60000, b"\xff" * 8), 3,
            ["1 damaged record skipped"])
    damaged("layers_2", poke("INFO.IC", 0x41, b"\x02"), 3,
            ["no 64Base: INFO.IC describes 2 layers"])
    damaged("layers_2_r6", poke("INFO.IC", 0x41, b"\x02"), 1,
            ["resolution 6 (6144 x 4096) is not in this file: no 64Base: INFO.IC describes 2 layers"],
            strict_fails=False, extra=["--resolution", "6"])
    # No extension at all: the largest size is 16Base, with nothing to say;
    # asked for, 64Base is plainly not there.
    out_bmp = damaged("no_info", remove("INFO.IC"), 0, [], strict_fails=False)
    check(image_size(out_bmp) == (3072, 2048), "without an extension: 16Base")
    damaged("no_info_r6", remove("INFO.IC"), 1,
            ["resolution 6 (6144 x 4096) is not in this file: no 64Base: ",
             "INFO.IC cannot be opened"], strict_fails=False, extra=["--resolution", "6"])

    # Copied in lower case throughout (INFO.IC still lists upper-case names),
    # and a portrait, stored turned: 4096 x 6144 upright.
    portrait = test_picture(4096, 6144, 4)
    portrait.save(os.path.join(work, "port64.png"))
    lower = os.path.join(work, "lower")
    write_disc(env, os.path.join(work, "port64.png"), lower, ["--lower-case", "--image", "7"])
    pac = os.path.join(lower, "photo_cd", "images", "img0007.pcd")
    png = os.path.join(work, "portrait.png")
    status, out, err = env.convert(pac, png)
    image, value = compare_with_source(png, portrait, "64Base portrait")
    check(image.size == (4096, 6144), "portrait size %s" % (image.size,))
    check(value >= MIN_PSNR_VS_SOURCE, "portrait: %.2f dB" % value)


def samples16(path, kind):
    """Every sample of a 16-bit file as ImageMagick reads it, in rows of
    pixels; the file must say 16 bits."""
    status, depth = run_tool(["/usr/bin/identify", "-format", "%z", path])
    check(status == 0 and depth.strip() == "16", "identify %s: depth %r" % (path, depth))
    raw = "rgb:-" if kind == "colour" else "gray:-"
    proc = subprocess.run(["/usr/bin/convert", path, "-depth", "16", "-endian", "MSB", raw],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    check(proc.returncode == 0, "convert %s: %s" % (path, proc.stderr.decode("utf-8", "replace")))
    width, height = Image.open(path).size
    values = np.frombuffer(proc.stdout, ">u2").astype(np.int32)
    return values.reshape((height, width, 3) if kind == "colour" else (height, width))


def reduced_differences(sixteen, eight):
    """How far 16-bit samples, reduced to 8 bits, lie from the 8-bit output:
    the largest difference and the share that differ at all."""
    reduced = (sixteen + 128) // 257
    differ = np.abs(reduced - np.asarray(eight, dtype=np.int32))
    return int(differ.max()), float(np.count_nonzero(differ)) / differ.size


@uses_fixtures
def case_depth16(env):
    """16 bits a channel: PNG, TIFF, PPM and PGM hold it (ImageMagick and
    tiffinfo read 16 bits, Pillow 16-bit grey); reduced to 8 bits each
    rendering is its 8-bit output within a level, through the band path and
    the whole-image path (a turned file) alike; under none a grey sample is
    257 times the stored luma, every stored level its own; the formats that
    cannot hold it, palette output, and none at 8 bits are refused."""
    work = env.fresh_dir("depth16")
    hopper = env.sample("hopper.pcd")

    def convert(source, out, extra):
        status, stdout, err = env.run("pcdconvert.exe", ["convert", source, out] + extra)
        check(status == 0, "convert %s %s failed (%d): %s" % (out, extra, status, err))
        return stdout

    # Each rendering, colour and grey, at 8 and 16 bits; PNG and TIFF hold
    # the same samples.
    distinct = {}
    for highlights in ("clip", "rolloff", "auto"):
        for kind, flags in (("colour", []), ("grey", ["--grey"])):
            base = os.path.join(work, "hopper_%s_%s" % (highlights, kind))
            options = ["--highlights", highlights] + flags
            convert(hopper, base + ".png", options)
            line = convert(hopper, base + "16.png", options + ["--depth", "16"])
            check(("48-bit colour" if kind == "colour" else "16-bit grey") in line,
                  "the line says: %r" % line)
            eight = pixels(base + ".png", "RGB" if kind == "colour" else "L")
            sixteen = samples16(base + "16.png", kind)
            if highlights == "auto":
                convert(hopper, base + "16.tif", options + ["--depth", "16"])
                check(np.array_equal(samples16(base + "16.tif", kind), sixteen),
                      "%s: the TIFF's samples are not the PNG's" % base)
            worst, share = reduced_differences(sixteen, eight)
            print("%s %s: reduced to 8 bits, %.3f %% a level off, at most %d" %
                  (highlights, kind, 100 * share, worst))
            check(worst <= 1 and share < 0.02, "%s %s: reduced to 8 bits %d levels off (%.3f "
                  "%% of the samples)" % (highlights, kind, worst, 100 * share))
            distinct[(highlights, kind, 8)] = len(np.unique(eight))
            distinct[(highlights, kind, 16)] = len(np.unique(sixteen))
            if kind == "grey":
                grey = Image.open(base + "16.png")
                check(grey.mode in ("I", "I;16", "I;16B"), "Pillow reads %s as %s" %
                      (base, grey.mode))
                check(np.array_equal(np.asarray(grey).astype(np.int64), sixteen),
                      "Pillow and ImageMagick read the grey samples otherwise")
    status, text = run_tool(["tiffinfo", os.path.join(work, "hopper_auto_colour16.tif")])
    check(status == 0 and "Bits/Sample: 16" in text, "tiffinfo: %s" % text[:800])

    # none: the whole range, linear; grey is 257 times the stored luma, which
    # the 8-bit clip grey, round(1.3584 Y), shows wherever it is below 255.
    none = os.path.join(work, "hopper_none_grey16.png")
    convert(hopper, none, ["--highlights", "none", "--grey", "--depth", "16"])
    luma = samples16(none, "grey").astype(np.int64)
    check(np.all(luma % 257 == 0), "none: a grey sample that is no multiple of 257")
    luma //= 257
    clip = pixels(os.path.join(work, "hopper_clip_grey.png"), "L").astype(np.int64)
    unclipped = luma <= 187
    check(np.array_equal((13584 * luma[unclipped] + 5000) // 10000, clip[unclipped]),
          "none's luma is not the 8-bit clip's")
    levels = len(np.unique(luma))
    print("stored luma levels %d; grey levels under rolloff: 8 bits %d, 16 bits %d" %
          (levels, distinct[("rolloff", "grey", 8)], distinct[("rolloff", "grey", 16)]))
    check(distinct[("rolloff", "grey", 16)] == levels > distinct[("rolloff", "grey", 8)],
          "rolloff at 16 bits does not keep the %d stored luma levels apart" % levels)
    check(distinct[("rolloff", "colour", 16)] > distinct[("rolloff", "colour", 8)],
          "rolloff at 16 bits has no more levels than at 8")
    colour_none = os.path.join(work, "hopper_none16.ppm")
    convert(hopper, colour_none, ["--highlights", "none", "--depth", "16"])
    check(b"\n65535\n" in open(colour_none, "rb").read(80), "the PPM's maxval is not 65535")
    pgm = os.path.join(work, "hopper_none16.pgm")
    convert(hopper, pgm, ["--highlights", "none", "--depth", "16"])
    check(np.array_equal(samples16(pgm, "grey") // 257, luma), "the PGM is not the grey PNG")

    # A 16Base file at full size (the rows straight to the PNG writer), a
    # turned one (read whole into the bitmap), and a folder.
    for name, rung, size in (("land16.pcd", 5, (3072, 2048)), ("port16.pcd", 3, (512, 768))):
        pac = fixture(env, name)
        base = os.path.join(work, name)
        convert(pac, base + ".png", ["--resolution", str(rung)])
        convert(pac, base + "16.png", ["--resolution", str(rung), "--depth", "16"])
        sixteen = samples16(base + "16.png", "colour")
        check(sixteen.shape[:2] == (size[1], size[0]), "%s: %s" % (name, sixteen.shape))
        worst, share = reduced_differences(sixteen, pixels(base + ".png"))
        print("%s rung %d: reduced to 8 bits, %.3f %% a level off" % (name, rung, 100 * share))
        check(worst <= 1 and share < 0.02, "%s: %d levels off" % (name, worst))
    folder = env.fresh_dir("depth16_folder")
    status, out, err = env.run("pcdconvert.exe", ["convert", fixture(env, "land_rot2.pcd"),
                                                  hopper, folder, "--depth", "16", "--format",
                                                  "tiff", "--jobs", "2"])
    check(status == 0, "folder at 16 bits (%d): %s" % (status, err))
    for name in ("land_rot2.tif", "hopper.tif"):
        samples16(os.path.join(folder, name), "colour")

    # Refused before anything is read: the formats and the output that
    # cannot hold 16 bits, and none at 8.
    out = os.path.join(work, "refused")
    for args, words in (([out + ".jpg", "--depth", "16"],
                         "a JPEG cannot hold 16 bits a channel; PNG, TIFF, PPM and PGM can"),
                        ([out + ".bmp", "--depth", "16"], "a BMP cannot hold 16 bits a channel"),
                        ([out + ".png", "--depth", "16", "--palette"],
                         "--palette output has 8 bits a pixel"),
                        ([out + ".png", "--highlights", "none"], "needs --depth 16"),
                        ([out + ".png", "--depth", "12"], "--depth must be 8 or 16")):
        status, _, err = env.run("pcdconvert.exe", ["convert", hopper] + args)
        check(status == 2 and words in err, "%s: %d %r" % (args, status, err))
        check(not any(f.startswith("refused") for f in os.listdir(work)), "%s wrote" % args)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if sys.argv[1:] == ["--list"]:
        for name in sorted(CASES):
            print(name + (" fixtures" if getattr(CASES[name], "uses_fixtures", False) else ""))
        return 0
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--shared", default="")
    parser.add_argument("--work", required=True)
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    env = Env(args)
    env.case = CASES[args.case]
    os.makedirs(env.work, exist_ok=True)
    try:
        CASES[args.case](env)
    except Skip as skip:
        print("SKIP: %s" % skip)
        return SKIP
    except AssertionError as failure:
        print("FAIL: %s" % failure)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""End-to-end tests of pcdconvert.exe under wine, on the real pcdfilter.dll,
PCDLIB32.dll and TARNKERN.dll.

Each case is one ctest test: e2e_test.py --bin DIR --wine-run SCRIPT
--shared DIR --work DIR CASE. A case that needs something absent (the
shared sample, our Image Pac writer) exits with 77, which ctest counts as
skipped, after saying what is missing.
"""

import argparse
import math
import os
import resource
import shutil
import signal
import subprocess
import sys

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

    def run(self, program, args, env_extra=None, file_size_limit=None):
        """Runs a Windows program under wine; returns (status, stdout, stderr).
        With `file_size_limit` no file the program writes may grow past that
        many bytes: writes beyond it fail as on a full disk."""
        env = dict(os.environ)
        env.pop("PCDLIB_OUTPUT", None)
        env.update(env_extra or {})

        def limit_file_size():
            # Writes past the limit then fail instead of raising SIGXFSZ.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        proc = subprocess.run([self.wine_run, self.program(program)] + list(args),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, timeout=self.timeout,
                              preexec_fn=limit_file_size if file_size_limit else None)
        # Windows programs end their text lines with CR LF.
        out = proc.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        err = proc.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        if proc.returncode == WINE_CRASH_STATUS or "backtrace" in err.lower():
            raise AssertionError("%s %s crashed (status %d):\n%s" %
                                 (program, " ".join(args), proc.returncode, err))
        return proc.returncode, out, err

    def convert(self, source, out_png, rung=None, output_format=None, expect_ok=True):
        args = ["convert", source, out_png, "--kernel-counts"]
        if rung is not None:
            args += ["--resolution", str(rung)]
        env = {"PCDLIB_OUTPUT": output_format} if output_format else None
        status, out, err = self.run("pcdconvert.exe", args, env)
        if expect_ok:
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
    """info lists rungs 0-3 of the Base-only sample, each 24-bit, top row first."""
    sample = env.sample("hopper.pcd")
    status, out, err = env.run("pcdconvert.exe", ["info", sample])
    check(status == 0, "info failed (%d): %s" % (status, err))
    lines = out.splitlines()
    for rung, (w, h) in enumerate(RUNG_SIZES):
        row = [l for l in lines if l.split()[:1] == [str(rung)]]
        check(len(row) == 1, "no line for rung %d in:\n%s" % (rung, out))
        fields = row[0].split()
        check(fields[1:4] == [str(w), "x", str(h)], "rung %d size: %s" % (rung, row[0]))
        if rung <= 3:
            check(fields[4] == "yes", "rung %d should be held: %s" % (rung, row[0]))
            check("%d x %d, 24 bits per pixel, row origin 0" % (w, h) in row[0],
                  "rung %d description: %s" % (rung, row[0]))
        else:
            check(fields[4] == "no", "rung %d should not be held: %s" % (rung, row[0]))
    check("without a resolution asked for: 768 x 512" in out, "default rung: %s" % out)


def case_hopper_peer(env):
    """Every rung of the sample converts at its size; rung 3 agrees with Pillow's
    decoder, and the rungs below agree with rung 3 reduced. The sample's
    colours clip hard, which keeps the small rungs from agreeing closely
    (measured 21.0, 24.2 and 30.4 dB at rungs 0-2; upside down, 8 dB)."""
    sample = env.sample("hopper.pcd")
    work = env.fresh_dir("hopper_peer")
    # Pillow repeats chroma and rounds its own way (pcd-format.md 9.2): the
    # measured PSNR is 30.3 dB; with red and blue exchanged it is 12.3 dB.
    peer = np.asarray(load_png(sample, "RGB"))
    os.makedirs(os.path.join(work, "with spaces"))
    default_png = os.path.join(work, "with spaces", "default rung.png")
    _, out, _ = env.convert(sample, default_png)
    check("768 x 512" in out and "resolution 3" in out, "default conversion: %s" % out)
    top = np.asarray(load_png(default_png, "RGB"))
    value = psnr(top, peer)
    print("rung 3 vs Pillow: %.2f dB" % value)
    check(value >= 28.0, "rung 3 differs from Pillow's decode: %.2f dB" % value)
    check(psnr(top[..., ::-1], peer) < 20.0, "test picture cannot tell colour order apart")

    for rung in range(3):
        png = os.path.join(work, "rung%d.png" % rung)
        env.convert(sample, png, rung)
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


def fixtures_dir(env):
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
    check("3072 x 2048" in out and "resolution 5" in out, "default conversion: %s" % out)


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

    # The writer stores a landscape as it is and only sets the flag, so the
    # library's turn shows: a half turn, and a quarter turn clockwise.
    for name, turn, size in (("land_rot2.pcd", Image.ROTATE_180, (768, 512)),
                             ("land_rot3.pcd", Image.ROTATE_270, (512, 768))):
        png = os.path.join(work, name + ".png")
        env.convert(fixture(env, name), png)
        image, value = compare_with_source(png, landscape, name, turn)
        check(image.size == size, "%s size %s" % (name, image.size))
        check(value >= MIN_PSNR_VS_SOURCE, "%s: %.2f dB" % (name, value))


def case_grey_and_palette(env):
    """The library's 8-bit settings (PCDLIB_OUTPUT), upright and turned:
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
        check(dithered.mode == "RGB" and dithered.size == colour.size,
              "%s palette: %s %s" % (name, dithered.mode, dithered.size))
        pixels = np.asarray(dithered).reshape(-1, 3)
        check(set(np.unique(pixels[:, 0])) <= ramp8 and set(np.unique(pixels[:, 1])) <= ramp8
              and set(np.unique(pixels[:, 2])) <= ramp4,
              "%s: palette output has colours outside the palette" % name)
        value = psnr(averages(dithered), averages(colour))
        print("%s palette vs colour, 4 x 4 averages: %.2f dB" % (name, value))
        check(value >= 35.0, "%s palette output differs from colour: %.2f dB" % (name, value))


def truncated_copies(source, work):
    """Image Pacs cut short: after the header sectors, within Base, one byte
    before Base ends."""
    data = open(source, "rb").read()
    base_end = (96 + 288) * 2048  # the Base image ends with sector 383
    cuts = {"trunc_header.pcd": 0x1000, "trunc_base.pcd": base_end // 2,
            "trunc_base_last_byte.pcd": base_end - 1}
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
        ("a_directory", "out.png", [], 1, ["a_directory: ", "is a directory", read_failure]),
        ("empty.pcd", "out.png", [], 1, ["empty.pcd: ", "empty file", read_failure]),
        ("not_a_pac.pcd", "out.png", [], 1,
         ["not_a_pac.pcd: ", "not a Photo CD Image Pac", read_failure]),
    ]
    if source:
        for name, path in truncated_copies(source, work).items():
            cases.append((path, "out.png", [], 1,
                          [name + ": ", "damaged or truncated Image Pac", read_failure]))
        cases += [
            (source, "out.png", ["--resolution", "9"], 2,
             ["--resolution must be 0 to 5", "Usage:"]),
            (source, "out.png", ["--resolution", "6"], 2,
             ["--resolution must be 0 to 5", "Usage:"]),
            (source, "out.png", ["--resolution", "5"], 1,
             ["resolution 5 (3072 x 2048) is not in this file; it holds 0 1 2 3"]),
            (source, os.path.join(work, "no_such_dir", "out.png"), [], 1,
             ["no_such_dir", "out.png: cannot write: "]),
            (source, os.path.join(work, "a_directory"), [], 1,
             ["a_directory: cannot write: is a directory"]),
        ]
    else:
        print("SKIP rows needing hopper.pcd: truncated files, resolutions, outputs")
    try:
        header_only = env.sample("exiftool_PhotoCD_header.pcd")
        cases.append((header_only, "out.png", [], 1,
                      ["exiftool_PhotoCD_header.pcd: ", "damaged or truncated", read_failure]))
    except Skip:
        pass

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
        left = [n for n in os.listdir(work) if n.endswith(".tmp") or
                (n.endswith(".png") and n != "kept.png")]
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
    if source:
        for target in ("out.png", "kept.png"):
            status, out, err = env.run("pcdconvert.exe",
                                       ["convert", source, os.path.join(work, target)],
                                       file_size_limit=64 * 1024)
            check(status == 1 and "%s: cannot write: " % target in err,
                  "full disk, %s: %d %r" % (target, status, err))
            left = sorted(n for n in os.listdir(work) if n.endswith(".tmp") or
                          (n.endswith(".png") and n != "kept.png"))
            check(not left, "full disk, %s: files left behind: %s" % (target, left))
            check(open(keep, "rb").read() == b"old", "full disk: an existing output was changed")

    # info reports the same troubles in the same way.
    for name, words in (("missing.pcd", "no such file"), ("a_directory", "is a directory"),
                        ("not_a_pac.pcd", "not a Photo CD Image Pac")):
        path = os.path.join(work, name)
        status, out, err = env.run("pcdconvert.exe", ["info", path])
        check(status == 1 and not out and err == "%s: cannot read: %s: %s\n" %
              (path, words, read_failure), "info %s: %d %r %r" % (name, status, out, err))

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
    for args in ([], ["convert", "only_one.pcd"], ["frobnicate", "x"], ["info", "x", "--bogus"]):
        status, _, err = env.run("pcdconvert.exe", args)
        check(status == 2 and "Usage:" in err, "usage error %s: %d %r" % (args, status, err))
    status, out, _ = env.run("pcdconvert.exe", ["--help"])
    check(status == 0 and "Usage:" in out and "--resolution" in out and "PCDLIB_OUTPUT" in out,
          "--help: %d %r" % (status, out))


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--shared", default="")
    parser.add_argument("--work", required=True)
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    env = Env(args)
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

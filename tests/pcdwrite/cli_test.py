"""pcdwrite's command line: inputs, options, refusals.

  cli_test.py PCDWRITE WORKDIR
"""
import os
import subprocess
import sys

PCDWRITE, WORK = sys.argv[1:3]


def run(*args):
    r = subprocess.run([PCDWRITE, *args], capture_output=True)
    return r.returncode


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    os.makedirs(WORK, exist_ok=True)
    p = lambda name: os.path.join(WORK, name)
    failures = []

    def expect(cond, what):
        print(("ok   " if cond else "FAIL ") + what)
        if not cond:
            failures.append(what)

    # A picture saved as PPM, then read back, and as PNG: the same file (with
    # the same scanning time).
    when = ("--scan-time", "1000000000")
    expect(run("--quiet", "--levels", "base", *when, "--synthetic", "pattern", "--size", "640x400",
               "--save-picture", p("pic.ppm"), p("direct.pcd")) == 0, "synthetic picture")
    expect(run("--quiet", "--levels", "base", *when, p("pic.ppm"), p("from_ppm.pcd")) == 0,
           "PPM input")
    try:
        from PIL import Image
        Image.open(p("pic.ppm")).save(p("pic.png"))
        expect(run("--quiet", "--levels", "base", *when, p("pic.png"), p("from_png.pcd")) == 0,
               "PNG input")
        expect(read(p("from_png.pcd")) == read(p("direct.pcd")), "PNG input gives the same file")
    except ImportError:
        print("skip PNG (no PIL)")
    expect(read(p("from_ppm.pcd")) == read(p("direct.pcd")), "PPM input gives the same file")
    data = read(p("direct.pcd"))
    expect(len(data) == 788480 and data[0xE02] == 0, "Base-only landscape: 385 sectors, attribute 0")
    expect(data[0x80D:0x815] == (1000000000).to_bytes(4, "big") * 2,
           "--scan-time as scanning and modification time")

    expect(run("--quiet", "--levels", "base", "--rotation", "3", p("pic.ppm"), p("rot3.pcd")) == 0,
           "--rotation 3")
    data = read(p("rot3.pcd"))
    expect(data[0xE02] == 3 and data[0x48:0x4C] == b"\x03" * 4, "rotation 3 in 0xE02 and sector 0")

    # Refusals: usage errors exit 2, unreadable input 1, no output left.
    def refused(args, code):
        if os.path.exists(p("bad.pcd")):
            os.remove(p("bad.pcd"))
        return run(*args) == code and not os.path.exists(p("bad.pcd"))

    for args in (["--rotation", "4"], ["--rotation", "x"], ["--levels", "256base"],
                 ["--lower-case"], ["--image", "3"],
                 ["--sparse", "0"], ["--size", "0x5", "--synthetic", "flat"], ["--bogus"],
                 ["--scan-time", "0"], ["--scan-time", "-5"], ["--scan-time", "4294967295"],
                 ["--scan-time", "12x"],
                 [p("one_more.pcd")]):
        expect(refused(args + [p("pic.ppm"), p("bad.pcd")], 2), "usage error: %s" % " ".join(args))
    expect(run(p("pic.ppm")) == 2, "usage error: no output")
    expect(run("--disc-root", p("disc"), "--image", "0", p("pic.ppm")) == 2, "usage error: image 0")
    expect(run("--disc-root", p("disc"), p("pic.ppm"), p("bad.pcd")) == 2,
           "usage error: a disc root and an output")

    # 64Base: the Image Pac and its extension where a disc keeps them; a
    # lower-case tree is lower case throughout, but INFO.IC lists the names
    # in upper case.
    expect(run("--quiet", "--levels", "64base", "--disc-root", p("disc"), "--lower-case",
                "--image", "12", "--synthetic", "flat", "--size", "96x64") == 0, "64base disc tree")
    folder = os.path.join(WORK, "disc", "photo_cd", "ipe", "img0012", "64base")
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    expect(names == ["c1_0001.icr", "c2_0001.icr", "info.ic", "y0001.icr", "y0002.icr"],
           "the extension's files: %s" % names)
    pac = os.path.join(WORK, "disc", "photo_cd", "images", "img0012.pcd")
    expect(os.path.isfile(pac) and read(pac)[0xE02] == 0x08, "the Image Pac holds 16Base")
    if names:
        info = read(os.path.join(folder, "info.ic"))
        expect(info[0x92:0x9B] == b"Y0001.ICR" and len(info) % 2048 == 0,
               "INFO.IC lists upper-case names")
    expect(run("--synthetic", "nothing", p("bad.pcd")) == 2, "unknown synthetic picture")
    with open(p("junk.png"), "wb") as f:
        f.write(b"not a picture")
    expect(refused([p("junk.png"), p("bad.pcd")], 1), "unreadable input")
    expect(run(p("missing.png"), p("bad.pcd")) == 1, "missing input")
    expect(run("--synthetic", "flat", "--size", "64x64", os.path.join(WORK, "no", "dir", "x.pcd")) == 1,
           "output that cannot be created")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Draws docs/highlights-ramp.png: a neutral PhotoYCC luma ramp and two bright
saturated patches as our library renders them with PCDLIB_HIGHLIGHTS=clip and
=rolloff, and the output level against Y for both. Prints the ramp's values.

  highlights_ramp.py PCDDUMP OUT.png

PCDDUMP is the native build's test tool (build/native/bin/pcddump). The
picture is decoded by the library itself from a small Image Pac made here:
its Base image has the ramp Y = x / 3 (C1 = 156, C2 = 137) in rows 0-255 and
the patches (Y, C1, C2) = (220, 156, 230) and (230, 60, 160) below.
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw

RED, YELLOW = (220, 156, 230), (230, 60, 160)


def make_pac(path):
    data = bytearray(385 * 2048)
    data[0x800:0x807] = b"PCD_IPI"
    out = 96 * 2048  # Base: 256 row pairs of Y, Y, C1, C2
    for p in range(256):
        y0 = 2 * p
        if y0 < 256:
            luma, c1, c2 = bytes(x // 3 for x in range(768)), bytes([156]) * 384, bytes([137]) * 384
        else:
            luma = bytes([RED[0]]) * 384 + bytes([YELLOW[0]]) * 384
            c1 = bytes([RED[1]]) * 192 + bytes([YELLOW[1]]) * 192
            c2 = bytes([RED[2]]) * 192 + bytes([YELLOW[2]]) * 192
        data[out:out + 2304] = luma + luma + c1 + c2
        out += 2304
    with open(path, "wb") as f:
        f.write(data)


def decode(pcddump, pac, highlights, work):
    out = os.path.join(work, highlights + ".ppm")
    env = dict(os.environ, PCDLIB_HIGHLIGHTS=highlights)
    subprocess.run([pcddump, "image", pac, "3", "rgb24", "0", out], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    return Image.open(out).convert("RGB")


def main():
    pcddump, png = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as work:
        pac = os.path.join(work, "ramp.pcd")
        make_pac(pac)
        images = {h: decode(pcddump, pac, h, work) for h in ("clip", "rolloff")}
    ramps = {h: [im.getpixel((3 * y, 100))[0] for y in range(256)] for h, im in images.items()}
    print("Y    clip rolloff")
    for y in range(140, 256, 5):
        print("%3d  %4d %7d" % (y, ramps["clip"][y], ramps["rolloff"][y]))

    width, plot, strip, margin = 768, 300, 40, 60
    canvas = Image.new("RGB", (width + margin + 16, 20 + plot + 20 + 4 * (strip + 4) + 8 + 12),
                       "white")
    draw = ImageDraw.Draw(canvas)
    # Output level against Y: grid at every 64, clip grey, rolloff black.
    x0, y0 = margin, 10
    for v in range(0, 256, 64):
        level_y = y0 + plot - v * plot // 255
        draw.line([(x0 + 3 * v, y0), (x0 + 3 * v, y0 + plot)], fill=(225, 225, 225))
        draw.line([(x0, level_y), (x0 + width, level_y)], fill=(225, 225, 225))
        draw.text((x0 + 3 * v + 2, y0 + plot + 2), "Y %d" % v, fill="black")
        draw.text((8, level_y - 6), "%d" % v, fill="black")
    draw.text((8, y0 - 2), "255", fill="black")
    draw.rectangle([x0, y0, x0 + width, y0 + plot], outline="black")
    for name, colour in (("clip", (160, 160, 160)), ("rolloff", (0, 0, 0))):
        points = [(x0 + 3 * y + 1, y0 + plot - ramps[name][y] * plot / 255) for y in range(256)]
        draw.line(points, fill=colour, width=2)
    draw.text((x0 + 6, y0 + 4), "output level against Y (C1 = 156, C2 = 137)", fill="black")
    draw.text((x0 + 6, y0 + 18), "grey: clip    black: rolloff", fill="black")
    # The ramp and the patches as decoded, clip above rolloff.
    top = y0 + plot + 18
    for i, name in enumerate(("clip", "rolloff")):
        im = images[name]
        canvas.paste(im.crop((0, 100, 768, 100 + strip)), (x0, top + i * (strip + 4)))
        canvas.paste(im.crop((0, 350, 768, 350 + strip)), (x0, top + 2 * (strip + 4) + 8 + i * (strip + 4)))
        for row in (top + i * (strip + 4), top + 2 * (strip + 4) + 8 + i * (strip + 4)):
            draw.text((8, row + strip // 2 - 6), name, fill="black")
    canvas.save(png, optimize=True)


if __name__ == "__main__":
    main()

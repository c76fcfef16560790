#!/usr/bin/env python3
"""Draws docs/highlights.png: the three highlight renderings of our library
(PCDLIB_HIGHLIGHTS=clip, rolloff and auto) side by side, and prints the
figures the README gives for them.

  highlights.py PCDDUMP PCDWRITE OUT.png

PCDDUMP and PCDWRITE are the native build's test tool and writer
(build/native/bin/pcddump, build/native/bin/pcdwrite). Every picture is
decoded by the library itself:
  - a small Image Pac made here: its Base image has the neutral ramp
    Y = x / 3 (C1 = 156, C2 = 137) in rows 0-255 and two bright patches,
    (Y, C1, C2) = (220, 156, 230) and (230, 60, 160), below: the output level
    against Y under each rendering, the ramp and the patches;
  - a bright scan: pcdwrite's photo-like picture written with --gain 1.3584,
    so that its sky and sun use the range above white up to its top, as a
    slide's highlights do (rung 3, halved);
  - a document: a page of text on white paper with a colour picture,
    written by pcdwrite at 16Base (a corner of rung 5, at a third of its
    size).
Figures, at 16Base for the writer files: for the document and pcdwrite's
own photo-like picture, the share of the source's white pixels that stay
white and the PSNR against the source; for the bright scan, the share of
pixels that are white and the share with a channel at 255.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFont

RED, YELLOW = (220, 156, 230), (230, 60, 160)
RENDERINGS = ("clip", "rolloff", "auto")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"


def make_ramp_pac(path):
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


def make_document(path):
    """A page at 3072 x 2048: a heading, a rule, a column of text on white
    paper and a colour picture beside it."""
    page = Image.new("RGB", (3072, 2048), "white")
    draw = ImageDraw.Draw(page)
    heading = ImageFont.truetype(FONT, 72)
    body = ImageFont.truetype(FONT, 40)
    draw.text((160, 110), "Minutes of the meeting", fill="black", font=heading)
    draw.line([(160, 220), (2912, 220)], fill="black", width=4)
    words = ("the committee met on the first tuesday of the month to read the letters "
             "received since the last meeting and to agree on the work of the season ahead").split()
    y, line = 300, []
    for i in range(400):
        line.append(words[i % len(words)])
        if len(line) == 5:
            draw.text((160, y), " ".join(line), fill=(20, 20, 20), font=body)
            line, y = [], y + 64
            if y > 1900:
                break
    # A colour picture beside the text.
    xs, ys = np.meshgrid(np.linspace(0, 1, 250), np.linspace(0, 1, 400))
    picture = np.stack([200 * xs + 40, 90 + 120 * ys, 220 - 180 * xs * ys], axis=2)
    page.paste(Image.fromarray(picture.astype(np.uint8)), (980, 300))
    page.save(path)


def decode(pcddump, pac, rung, highlights, work):
    out = os.path.join(work, "%s-%d-%s.ppm" % (os.path.basename(pac), rung, highlights))
    env = dict(os.environ, PCDLIB_HIGHLIGHTS=highlights)
    subprocess.run([pcddump, "image", pac, str(rung), "rgb24", "0", out], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    return Image.open(out).convert("RGB")


def psnr(a, b):
    mse = np.mean((np.asarray(a, np.float64) - np.asarray(b, np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * math.log10(255 ** 2 / mse)


def white_kept(source, out):
    """The share of the source's white pixels that are white in `out`."""
    src, got = np.asarray(source), np.asarray(out)
    white = (src == 255).all(axis=2)
    return 100.0 * (got[white] == 255).all(axis=1).mean()


def main():
    pcddump, pcdwrite, png = sys.argv[1:4]
    figures = []
    with tempfile.TemporaryDirectory() as work:
        ramp_pac = os.path.join(work, "ramp.pcd")
        make_ramp_pac(ramp_pac)
        ramp = {h: decode(pcddump, ramp_pac, 3, h, work) for h in RENDERINGS}

        bright_pac = os.path.join(work, "bright.pcd")
        subprocess.run([pcdwrite, "--quiet", "--levels", "base", "--gain", "1.3584",
                        "--synthetic", "photo", bright_pac], check=True)
        bright = {h: decode(pcddump, bright_pac, 3, h, work) for h in RENDERINGS}

        document_png = os.path.join(work, "document.png")
        document_pac = os.path.join(work, "document.pcd")
        make_document(document_png)
        subprocess.run([pcdwrite, "--quiet", document_png, document_pac], check=True)
        document_source = Image.open(document_png).convert("RGB")
        document = {h: decode(pcddump, document_pac, 5, h, work) for h in RENDERINGS}

        photo_pac = os.path.join(work, "photo.pcd")
        photo_ppm = os.path.join(work, "photo.ppm")
        subprocess.run([pcdwrite, "--quiet", "--save-picture", photo_ppm, "--synthetic", "photo",
                        photo_pac], check=True)
        photo_source = Image.open(photo_ppm).convert("RGB")
        photo = {h: decode(pcddump, photo_pac, 5, h, work) for h in RENDERINGS}

    source_white = 100.0 * (np.asarray(document_source) == 255).all(axis=2).mean()
    print("document: %.1f %% of the source is white" % source_white)
    print("%-8s %-30s %-30s %s" % ("", "document: white kept, PSNR", "pcdwrite photo: PSNR",
                                   "bright scan: white, a channel at 255"))
    for h in RENDERINGS:
        b = np.asarray(bright[h])
        row = (white_kept(document_source, document[h]), psnr(document[h], document_source),
               psnr(photo[h], photo_source), 100.0 * (b == 255).all(axis=2).mean(),
               100.0 * (b == 255).any(axis=2).mean())
        figures.append(row)
        print("%-8s %6.1f %%  %5.1f dB %18.1f dB %18.1f %%  %5.1f %%" % ((h,) + row))
    ramps = {h: [im.getpixel((3 * y, 100))[0] for y in range(256)] for h, im in ramp.items()}
    print("Y    " + " ".join("%7s" % h for h in RENDERINGS))
    for y in (147, 182, 188, 200, 220, 240, 250, 255):
        print("%3d  " % y + " ".join("%7d" % ramps[h][y] for h in RENDERINGS))
    for h in RENDERINGS:
        print("%s: Y 147-255 spans %d levels" % (h, len(set(ramps[h][147:]))))

    # The picture: the curves, then per rendering a column of the ramp, the
    # patches, the bright scan and the document.
    panel_w, panel_h, margin, gap = 384, 256, 70, 8
    columns = [margin + i * (panel_w + gap) for i in range(3)]
    width = columns[-1] + panel_w + 10
    plot_h, strip = 260, 36
    label = ImageFont.truetype(FONT, 15)
    small = ImageFont.truetype(FONT, 13)
    height = 14 + plot_h + 30 + 24 + 2 * (strip + 4) + 2 * (panel_h + 44) + 10
    canvas = Image.new("RGB", (width, height), "white")
    draw = ImageDraw.Draw(canvas)
    # Output level against Y.
    x0, y0, plot_w = margin, 14, width - margin - 10
    for v in range(0, 256, 64):
        level_y = y0 + plot_h - v * plot_h / 255
        vx = x0 + v * plot_w / 255
        draw.line([(vx, y0), (vx, y0 + plot_h)], fill=(225, 225, 225))
        draw.line([(x0, level_y), (x0 + plot_w, level_y)], fill=(225, 225, 225))
        draw.text((vx + 3, y0 + plot_h + 3), "Y %d" % v, fill="black", font=small)
        draw.text((18, level_y - 8), "%d" % v, fill="black", font=small)
    draw.text((18, y0 - 6), "255", fill="black", font=small)
    draw.rectangle([x0, y0, x0 + plot_w, y0 + plot_h], outline="black")
    colours = {"clip": (150, 150, 150), "rolloff": (0, 0, 0), "auto": (30, 90, 220)}
    for h in RENDERINGS:
        points = [(x0 + y * plot_w / 255, y0 + plot_h - ramps[h][y] * plot_h / 255)
                  for y in range(256)]
        draw.line(points, fill=colours[h], width=2)
    draw.text((x0 + 8, y0 + 6), "output level against Y (C1 = 156, C2 = 137), the ramp's "
              "peak at the top of the range", fill="black", font=label)
    draw.text((x0 + 8, y0 + 26), "grey: clip   black: rolloff   blue: auto", fill="black",
              font=label)
    top = y0 + plot_h + 30
    for i, h in enumerate(RENDERINGS):
        draw.text((columns[i] + 4, top), h, fill=colours[h] if h != "clip" else (90, 90, 90),
                  font=ImageFont.truetype(FONT, 18))
    top += 24
    draw.text((6, top + 10), "ramp", fill="black", font=small)
    draw.text((6, top + strip + 14), "patches", fill="black", font=small)
    draw.text((6, top + 2 * (strip + 4) + panel_h // 2), "bright\nscan", fill="black", font=small)
    draw.text((6, top + 2 * (strip + 4) + panel_h + 44 + panel_h // 2), "docu-\nment",
              fill="black", font=small)
    for i, h in enumerate(RENDERINGS):
        x = columns[i]
        canvas.paste(ramp[h].crop((0, 100, 768, 100 + strip)).resize((panel_w, strip)), (x, top))
        canvas.paste(ramp[h].crop((0, 350, 768, 350 + strip)).resize((panel_w, strip)),
                     (x, top + strip + 4))
        row = top + 2 * (strip + 4)
        canvas.paste(bright[h].resize((panel_w, panel_h), Image.LANCZOS), (x, row))
        f = figures[i]
        draw.text((x + 2, row + panel_h + 3),
                  "%.1f %% white, %.1f %% with a channel at 255" % (f[3], f[4]), fill="black",
                  font=small)
        row += panel_h + 44
        corner = document[h].crop((100, 40, 100 + 3 * panel_w, 40 + 3 * panel_h))
        canvas.paste(corner.resize((panel_w, panel_h), Image.LANCZOS), (x, row))
        draw.rectangle([x, row, x + panel_w - 1, row + panel_h - 1], outline=(200, 200, 200))
        draw.text((x + 2, row + panel_h + 3),
                  "white kept %.1f %%, %.1f dB against the source" % (f[0], f[1]), fill="black",
                  font=small)
    canvas.save(png, optimize=True)


if __name__ == "__main__":
    main()

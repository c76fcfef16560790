#!/usr/bin/env python3
"""Writes the hand-made seeds of fuzz/corpus/imagewrite/: one input for each
format and kind of picture, small and large, with the control bytes that
imagewrite_fuzzer.cpp reads off the end of an input (in the order it reads
them: format, kind, flags, quality - 1, more, width - 1 and height - 1 as
little-endian words, the sink's word, the palette, the grey table) after a
pool of pixel bytes."""
import os
import random

FORMATS = ["png", "jpeg", "tiff", "ppm", "pgm", "bmp"]  # the table's order
BGR, MAP_GREY, WHOLE = 1, 2, 4


def threads(n):
    return n << 3


def stride(n):
    return n << 5


def seed(folder, name, fmt, kind, flags, width, height, quality=92, uncompressed=False, sink=0):
    large = width > 128 or height > 128
    controls = [FORMATS.index(fmt), kind, flags, quality - 1,
                (1 if uncompressed else 0) | (2 if large else 0),
                (width - 1) & 255, (width - 1) >> 8, (height - 1) & 255, (height - 1) >> 8,
                sink & 255, sink >> 8]
    controls += [random.randrange(256) for _ in range(768)]
    grey = list(range(256))
    random.shuffle(grey)
    controls += grey
    pool = bytes((i * 37 + (i // 7) * 3) & 255 for i in range(300))
    with open(os.path.join(folder, name), "wb") as f:
        f.write(pool + bytes(reversed(controls)))


def main():
    random.seed(5)
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "imagewrite")
    os.makedirs(folder, exist_ok=True)
    colour, grey, indexed = 0, 1, 2
    seed(folder, "png_colour_segments", "png", colour, BGR | threads(3) | stride(1), 700, 800)
    seed(folder, "png_grey_mapped", "png", grey, MAP_GREY | threads(2), 120, 100)
    seed(folder, "png_indexed_whole", "png", indexed, WHOLE | threads(1) | stride(3), 97, 65)
    # A sink of 3000 bytes: the writer must fail and say so.
    seed(folder, "png_full_sink", "png", colour, BGR | threads(3), 700, 800, sink=0x8000 + 3000 // 61)
    seed(folder, "tiff_colour", "tiff", colour, BGR | threads(2), 768, 512)
    seed(folder, "tiff_grey_plain", "tiff", grey, 0, 101, 67, uncompressed=True)
    seed(folder, "tiff_indexed", "tiff", indexed, WHOLE, 64, 100)
    seed(folder, "bmp_indexed_odd", "bmp", indexed, stride(1), 37, 11)
    seed(folder, "bmp_colour", "bmp", colour, 0, 15, 9)
    seed(folder, "ppm_indexed", "ppm", indexed, 0, 40, 30)
    seed(folder, "pgm_grey", "pgm", grey, MAP_GREY, 50, 20)
    seed(folder, "jpeg_colour_q50", "jpeg", colour, BGR, 96, 64, quality=50)
    seed(folder, "jpeg_grey", "jpeg", grey, 0, 33, 17)


if __name__ == "__main__":
    main()

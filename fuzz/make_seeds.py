#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora: corpus/ (small files in the
sparse layout of fuzz_input.h: 4096 header bytes, then the bytes from
sector 384 on) and the fast targets' folders corpus/header, corpus/rung,
corpus/simd (the same files with control bytes at the end) and
corpus/residual (tables, then a stream). With a pcdwrite 16Base file as
argument, its tables and the start of its 16Base stream become residual
seeds too. Run once; the corpora are kept in the repository (minimised
after each campaign)."""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def header(attribute=0, stop4=0, stop16=0):
    h = bytearray(4096)
    h[0:32] = b"\xff" * 32
    h[0x800:0x807] = b"PCD_IPI"
    h[0x807] = 6
    h[0xE02] = attribute
    h[0xE03:0xE07] = struct.pack(">HH", stop4, stop16)
    h[0xE09] = 1
    return h


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits += [(value >> (count - 1 - i)) & 1 for i in range(count)]

    def bytes(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


def table(entries):
    """Huffman table: count - 1, then (length - 1, code left-aligned in 16
    bits, value) per entry."""
    t = bytearray([len(entries) - 1])
    for length, code, value in entries:
        t += bytes([length - 1]) + struct.pack(">H", code << (16 - length)) + bytes([value & 0xFF])
    return bytes(t)


def stream(rows, width, end_row):
    """Row records (plane, row, codes) and an end marker; codes are bit
    strings."""
    b = Bits()
    for plane, row, codes in rows:
        b.put(0xFFFFFE, 24)
        b.put((plane << 14) | (row << 1), 16)
        for c in codes:
            b.put(int(c, 2), len(c))
    b.put(0xFFFFFE, 24)
    b.put(end_row << 1, 16)
    return b.bytes() + bytes(16)


def residual4(rows):
    # Sectors 384-387 empty, the table in 388, the stream from 389.
    tail = bytearray(4 * 2048)
    t = table([(1, 0b0, 0), (2, 0b10, 3), (3, 0b110, 0xFD)])
    tail += t + bytes(2048 - len(t))
    tail += stream(rows, 1536, 1024)
    return tail


def write(name, data, folder=""):
    os.makedirs(os.path.join(OUT, folder), exist_ok=True)
    with open(os.path.join(OUT, folder, name), "wb") as f:
        f.write(data)


def fast_seeds(files, writer):
    """Seeds of the fast targets from the whole-file seeds."""
    for name, data in files.items():
        write(name, data, "header")
        for rung in (0, 3, 4, 5):
            # Control bytes are taken from the end: turn, rows, first row
            # (2 bytes), format, rung.
            write(f"{name}_rung{rung}", data + bytes([0, 16, 0, 0, 0, rung]), "rung")
        write(f"{name}_decode", data + bytes([0, 8, 0, 0, 0, 5, 1]), "simd")
    rng = random.Random(12)
    for width in (1, 15, 16, 17, 33, 100, 768):
        write(f"rows_{width}", bytes(rng.randrange(256) for _ in range(3 * width)) + b"\0", "simd")
    codes = ["0", "10", "110"] * 64
    t = table([(1, 0b0, 0), (2, 0b10, 3), (3, 0b110, 0xFD)])
    # Controls from the end: order, chunk size, height, width.
    write("three_codes", t + t + t + stream([(0, 0, codes), (2, 0, codes[:96]), (0, 1, codes[::-1])],
                                            192, 4)[:-16] + bytes([0, 0, 1, 11]), "residual")
    if writer:
        with open(writer, "rb") as f:
            pac = f.read()
        stop4 = struct.unpack(">H", pac[0xE03:0xE05])[0]
        tables = pac[(stop4 + 12) * 2048:(stop4 + 14) * 2048]
        start = (stop4 + 14) * 2048
        for order in range(4):
            write(f"writer_16base_{order}", tables + pac[start:start + 6000] + bytes([order, 3, 3, 15]),
                  "residual")


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {}
    for rotation in range(4):
        files[f"header_rot{rotation}"] = header(rotation)
    files["header_claims_16base"] = header(0x09, 739, 1949)
    files["header_claims_4base_no_data"] = header(0x04) + bytes(8 * 2048)
    codes = ["0", "10", "110"] * 512
    files["base4_two_rows"] = header(0x04) + residual4([(0, 0, codes), (0, 1, codes[::-1])])
    files["base4_chroma_row"] = header(0x04) + residual4([(2, 0, codes[:768])])
    files["base4_truncated"] = (header(0x04) + residual4([(0, 5, codes)]))[:4096 + 5 * 2048 + 100]
    files["signature_only"] = b"\0" * 0x800 + b"PCD_IPI"
    files["wrong_signature"] = bytes(header(0)).replace(b"PCD_IPI", b"PCD_OPA")
    files["empty"] = b""
    for name, data in files.items():
        write(name, bytes(data))
    fast_seeds({k: bytes(v) for k, v in files.items()}, sys.argv[1] if len(sys.argv) > 1 else None)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora: corpus/ (small files in the
sparse layout of fuzz_input.h: 4096 header bytes, then the bytes from
sector 384 on) and the fast targets' folders corpus/header, corpus/rung,
corpus/simd (the same files with control bytes at the end) and
corpus/residual (tables, then a stream), corpus/extension (a small
INFO.IC and its record file). With a pcdwrite 16Base file as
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


def extension(layers=3, rows=2):
    """A small Image Pac Extension: INFO.IC with `layers` layers of `rows`
    rows, four records a row, and one record file that every listed name
    stands for (as the extension target serves it), then the target's
    controls: INFO.IC's length, no name missing, lines read."""
    t = table([(1, 0b0, 0), (2, 0b10, 1), (3, 0b110, 0xFF), (4, 0b1110, 2)])
    lengths = [1536, 768, 768][:layers]
    widths = [6144, 3072, 3072][:layers]
    records = bytearray()
    pointers = []
    for layer in range(layers):
        entries = bytearray()
        for row in range(rows):
            for seq in range(4):
                entries += struct.pack(">HI", layer, len(records))
                b = Bits()
                b.put(0xFFFFFE, 24)
                b.put(layer << 20 | row << 6 | seq << 1, 24)
                for i in range(lengths[layer]):
                    code = ["0", "10", "110", "1110"][(i * 7 + row + seq) % 4]
                    b.put(int(code, 2), len(code))
                records += b.bytes()
        pointers.append(bytes(entries))
    records += bytes(8)
    names, descriptions, tables = 0x90, 0x40, 0xE0
    first = tables + layers * len(t)
    info = bytearray(first)
    info[0:16] = b"PCD EXTENSION 64"
    info[44:60] = struct.pack(">IIII", descriptions, names, first, tables)
    info[descriptions:descriptions + 2] = struct.pack(">H", layers)
    at, offset = descriptions + 2, first
    for layer in range(layers):
        info[at:at + 22] = struct.pack(">HBBHHHIII", 22, layer, 0, widths[layer], rows, 0,
                                       lengths[layer], offset, tables + layer * len(t))
        at += 22
        offset += len(pointers[layer])
    info[names:names + 2] = struct.pack(">H", layers)
    for k, name in enumerate([b"Y0001.ICR", b"C1_0001.ICR", b"C2_0001.ICR"][:layers]):
        info[names + 2 + 16 * k:names + 18 + 16 * k] = name.ljust(12, b"\0") + struct.pack(
            ">I", len(records))
    for layer in range(layers):
        info[tables + layer * len(t):tables + (layer + 1) * len(t)] = t
    info += b"".join(pointers)
    # From the end: INFO.IC's length, no name missing, its first lines, two more.
    return bytes(info) + bytes(records) + bytes([2, rows, 0]) + struct.pack(">H", len(info))


def extension_seeds():
    write("three_layers", extension(3), "extension")
    write("luma_only", extension(1, 3), "extension")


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
    extension_seeds()


if __name__ == "__main__":
    main()

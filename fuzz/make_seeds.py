#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus into corpus/ (small files in the
target's sparse layout: 4096 header bytes, then the bytes from sector 384
on). Run once; the corpus is kept in the repository."""
import os
import struct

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


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    for rotation in range(4):
        write(f"header_rot{rotation}", header(rotation))
    write("header_claims_16base", header(0x09, 739, 1949))
    write("header_claims_4base_no_data", header(0x04) + bytes(8 * 2048))
    codes = ["0", "10", "110"] * 512
    write("base4_two_rows", header(0x04) + residual4([(0, 0, codes), (0, 1, codes[::-1])]))
    write("base4_chroma_row", header(0x04) + residual4([(2, 0, codes[:768])]))
    write("base4_truncated", (header(0x04) + residual4([(0, 5, codes)]))[:4096 + 5 * 2048 + 100])
    write("signature_only", b"\0" * 0x800 + b"PCD_IPI")
    write("wrong_signature", bytes(header(0)).replace(b"PCD_IPI", b"PCD_OPA"))
    write("empty", b"")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the window icon, assets/tovra-icon.png: a 256x256 RGBA PNG.

A rounded square with a vertical teal gradient and a white "T". Run it again
only to change the picture; the build embeds the committed PNG.
"""
import struct
import sys
import zlib

SIZE = 256
RADIUS = 48
TOP = (24, 160, 160)
BOTTOM = (16, 96, 128)


def coverage(x, y, inside):
    """Fraction of a pixel inside a shape, from a 4x4 grid of samples."""
    hits = 0
    for sy in range(4):
        for sx in range(4):
            if inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4):
                hits += 1
    return hits / 16


def in_rounded_square(px, py):
    margin = 8
    lo, hi = margin, SIZE - margin
    if not (lo <= px < hi and lo <= py < hi):
        return False
    cx = min(max(px, lo + RADIUS), hi - RADIUS)
    cy = min(max(py, lo + RADIUS), hi - RADIUS)
    return (px - cx) ** 2 + (py - cy) ** 2 <= RADIUS ** 2


def in_letter(px, py):
    bar = 64 <= py < 100 and 60 <= px < 196
    stem = 100 <= py < 200 and 110 <= px < 146
    return bar or stem


def pixel(x, y):
    shape = coverage(x, y, in_rounded_square)
    if shape == 0:
        return (0, 0, 0, 0)
    t = y / (SIZE - 1)
    base = [round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM)]
    letter = coverage(x, y, in_letter)
    rgb = [round(c + (255 - c) * letter) for c in base]
    return (*rgb, round(255 * shape))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # no filter
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tovra-icon.png")

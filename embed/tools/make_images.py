#!/usr/bin/env python3
"""Draws the web pages' images: the navigation-bar logo and the two cardboard textures.

Run from anywhere; writes logo1x.png, cardboard_flat.png and cardboard_flat_@2X.png into the
embed/ folder above this script. Deterministic: the same bytes on every run.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.dirname(HERE)


def png(path, width, height, rows, color_type, palette=None):
    """Writes 8-bit rows (bytes per row already laid out) as a PNG file."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0))
    if palette:
        data += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


# A 5 x 7 block alphabet, just the letters the name needs.
GLYPHS = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#.#.#", "#..##", "#...#", "#...#"],
    "W": ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
}


def logo():
    width, height = 358, 53
    blue = (0x23, 0x57, 0x97, 255)
    tan = (0xC8, 0x9B, 0x5E, 255)
    px = [[(0, 0, 0, 0)] * width for _ in range(height)]

    def fill(x0, y0, x1, y1, color):
        for y in range(max(0, y0), min(height, y1)):
            for x in range(max(0, x0), min(width, x1)):
                px[y][x] = color

    # A parcel seen from the front: a tan box with a blue tape band and a blue outline.
    fill(4, 6, 49, 49, blue)
    fill(7, 9, 46, 46, tan)
    fill(23, 9, 30, 46, blue)
    fill(7, 18, 46, 21, blue)
    # The name in block letters, 6 pixels to a dot.
    scale, x = 6, 62
    for letter in "TARNWELL":
        for row, bits in enumerate(GLYPHS[letter]):
            for col, bit in enumerate(bits):
                if bit == "#":
                    fill(x + col * scale, 6 + row * scale, x + (col + 1) * scale, 6 + (row + 1) * scale, blue)
        x += 5 * scale + 6
    rows = [[c for p in line for c in p] for line in px]
    png(os.path.join(OUT, "logo1x.png"), width, height, rows, 6)


def cardboard(size, name):
    # Sixteen browns, chosen per pixel from a smooth grain plus a few long fibres.
    palette = [(150 + 5 * i, 110 + 4 * i, 70 + 3 * i) for i in range(16)]
    seed = 12345
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            u, v = x / size * 2 * math.pi, y / size * 2 * math.pi
            grain = math.sin(3 * u + 2 * math.sin(5 * v)) + 0.5 * math.sin(11 * v + math.cos(7 * u))
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            speck = (seed >> 16) % 3 - 1
            fibre = 2 if (x * 7 + y * 3) % 97 < 2 else 0
            level = int(7.5 + 3.5 * grain / 1.5) + speck - fibre
            row.append(max(0, min(15, level)))
        rows.append(row)
    png(os.path.join(OUT, name), size, size, rows, 3, palette)


if __name__ == "__main__":
    logo()
    cardboard(256, "cardboard_flat.png")
    cardboard(512, "cardboard_flat_@2X.png")

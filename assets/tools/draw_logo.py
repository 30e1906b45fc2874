#!/usr/bin/env python3
"""Draws the application logo, assets/logo.png: 1024 x 1024 RGBA.

A rounded teal tile (built around 0x46AAAD, lighter at the top and darker at
the bottom) carrying a white "V" with round ends and a small white gem between
its arms. Shapes are signed distance functions, so every edge is antialiased.
Only the standard library is used; run it from anywhere:

    python3 assets/tools/draw_logo.py [output.png]
"""
import math
import pathlib
import struct
import sys
import zlib

SIZE = 1024
TEAL = (0x46, 0xAA, 0xAD)
TOP = (0x63, 0xC4, 0xC6)
BOTTOM = (0x2E, 0x8C, 0x8F)


def rounded_box(x, y, cx, cy, half, radius):
    """Signed distance to a square of half-size `half` with rounded corners."""
    qx = abs(x - cx) - half + radius
    qy = abs(y - cy) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def capsule(x, y, ax, ay, bx, by, radius):
    """Signed distance to a segment from a to b with round ends."""
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    h = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * h, py - dy * h) - radius


def diamond(x, y, cx, cy, half):
    """Signed distance (in the L1 sense, scaled) to a square turned by 45 degrees."""
    return (abs(x - cx) + abs(y - cy) - half) / math.sqrt(2.0)


def coverage(distance):
    return max(0.0, min(1.0, 0.5 - distance))


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def tile_colour(y):
    t = (y - 64.0) / 896.0
    if t < 0.5:
        return mix(TOP, TEAL, max(0.0, t) * 2.0)
    return mix(TEAL, BOTTOM, min(1.0, (t - 0.5) * 2.0))


def pixel(x, y):
    tile = coverage(rounded_box(x, y, 512.0, 512.0, 448.0, 200.0))
    if tile <= 0.0:
        return (0, 0, 0, 0)
    left = capsule(x, y, 318.0, 330.0, 512.0, 742.0, 62.0)
    right = capsule(x, y, 706.0, 330.0, 512.0, 742.0, 62.0)
    gem = diamond(x, y, 512.0, 352.0, 84.0)
    white = coverage(min(left, right, gem))
    base = tile_colour(y)
    rgb = mix(base, (255, 255, 255), white)
    return (rgb[0], rgb[1], rgb[2], round(255 * tile))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    default = pathlib.Path(__file__).resolve().parent.parent / "logo.png"
    target = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            row.extend(pixel(x + 0.5, y + 0.5))
        rows.append(bytes(row))
    target.write_bytes(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()

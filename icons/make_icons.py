#!/usr/bin/env python3
"""Draws the application icon (a lantern on a dark tile) and writes every size the package needs.

Run from anywhere: python3 icons/make_icons.py. Uses only the standard library, so the icons can be
redrawn on any machine; the output is deterministic.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def over(dst, src):
    """Composites the RGBA colour src (floats 0..1, straight alpha) over dst."""
    sa = src[3]
    da = dst[3]
    oa = sa + da * (1 - sa)
    if oa == 0:
        return (0.0, 0.0, 0.0, 0.0)
    rgb = tuple((src[i] * sa + dst[i] * da * (1 - sa)) / oa for i in range(3))
    return rgb + (oa,)


def rounded_rect_inside(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(u, v):
    """The icon's colour at (u, v) in the unit square, before antialiasing."""
    colour = (0.0, 0.0, 0.0, 0.0)
    # Tile.
    if rounded_rect_inside(u, v, 0.04, 0.04, 0.96, 0.96, 0.2):
        t = v
        colour = over(colour, mix((0.10, 0.11, 0.15, 1.0), (0.05, 0.06, 0.08, 1.0), t))
    # Warm glow behind the lantern.
    d = math.hypot(u - 0.5, v - 0.56)
    glow = max(0.0, 1.0 - d / 0.42) ** 2 * 0.55
    if glow > 0:
        colour = over(colour, (1.0, 0.62, 0.18, glow))
    # Handle ring.
    ring = math.hypot(u - 0.5, v - 0.2)
    if 0.055 <= ring <= 0.09 and v <= 0.22:
        colour = over(colour, (0.86, 0.80, 0.70, 1.0))
    # Cap and base.
    if rounded_rect_inside(u, v, 0.33, 0.24, 0.67, 0.32, 0.03):
        colour = over(colour, (0.86, 0.80, 0.70, 1.0))
    if rounded_rect_inside(u, v, 0.31, 0.76, 0.69, 0.84, 0.03):
        colour = over(colour, (0.86, 0.80, 0.70, 1.0))
    # Glass body with the flame.
    if rounded_rect_inside(u, v, 0.36, 0.32, 0.64, 0.76, 0.06):
        colour = over(colour, (1.0, 0.78, 0.36, 0.35))
        fx, fy = (u - 0.5) / 0.09, (v - 0.58) / 0.15
        if fx * fx + fy * fy <= 1.0 and v >= 0.46 - 0.0:
            heat = 1.0 - math.sqrt(fx * fx + fy * fy)
            colour = over(colour, mix((1.0, 0.55, 0.12, 1.0), (1.0, 0.95, 0.75, 1.0), heat))
        # Frame bars.
        if abs(u - 0.36) < 0.025 or abs(u - 0.64) < 0.025:
            colour = over(colour, (0.86, 0.80, 0.70, 1.0))
    return colour


def render(size):
    samples = 4
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    u = (x + (sx + 0.5) / samples) / size
                    v = (y + (sy + 0.5) / samples) / size
                    r, g, b, a = shade(u, v)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            a = acc[3] / n
            if a > 0:
                rgb = [acc[i] / acc[3] for i in range(3)]
            else:
                rgb = [0.0, 0.0, 0.0]
            pixels += bytes(int(round(min(1.0, max(0.0, c)) * 255)) for c in rgb + [a])
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\x00" + rgba[y * stride:(y + 1) * stride] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(pngs):
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries = b""
    body = b""
    for size, data in pngs:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return header + entries + body


def icns(pngs):
    kinds = {32: b"ic11", 64: b"ic12", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(kinds[size] + struct.pack(">I", len(data) + 8) + data for size, data in pngs if size in kinds)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    images = {size: png(size, render(size)) for size in (32, 64, 128, 256, 512)}
    outputs = {
        "32x32.png": images[32],
        "64x64.png": images[64],
        "128x128.png": images[128],
        "128x128@2x.png": images[256],
        "icon.png": images[512],
        "icon.icns": icns(sorted(images.items())),
        "icon.ico": ico([(s, images[s]) for s in (32, 64, 128, 256)]),
    }
    for name, data in outputs.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()

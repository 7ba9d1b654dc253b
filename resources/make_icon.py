#!/usr/bin/env python3
"""Writes the program icon: one .ico with 16, 32 and 48 pixel images as 8-bit
palette bitmaps with a 1-bit mask, and a 256 pixel image as PNG (the layout every
Windows since Vista reads). The small pictures hold fewer than 256 colours, so the
palette is exact; their edges are drawn where at least half of a pixel is covered.

The picture: a blue rounded square with a white arrow pointing down into a tray.
Drawn procedurally with 4 x 4 supersampling, so every size is rendered, not scaled.

usage: make_icon.py OUTPUT.ico
"""
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)
PNG_FROM = 256  # images this large are stored as PNG
SUPERSAMPLE = 4

BLUE_TOP = (0x3A, 0x7B, 0xD5)
BLUE_BOTTOM = (0x1E, 0x4F, 0x9C)
WHITE = (0xFF, 0xFF, 0xFF)


def inside_rounded_square(u, v, radius=0.18, margin=0.04):
    lo, hi = margin, 1.0 - margin
    if not (lo <= u <= hi and lo <= v <= hi):
        return False
    cx = min(max(u, lo + radius), hi - radius)
    cy = min(max(v, lo + radius), hi - radius)
    return (u - cx) ** 2 + (v - cy) ** 2 <= radius ** 2


def inside_arrow(u, v):
    # Shaft, head and tray in unit coordinates (v grows downwards).
    if 0.42 <= u <= 0.58 and 0.16 <= v <= 0.50:
        return True
    if 0.46 <= v <= 0.70 and abs(u - 0.5) <= (0.70 - v) * 1.0:
        return True
    if 0.76 <= v <= 0.84 and 0.22 <= u <= 0.78:
        return True
    if 0.64 <= v <= 0.84 and (0.22 <= u <= 0.30 or 0.70 <= u <= 0.78):
        return True
    return False


def render(size):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    n = SUPERSAMPLE
    for y in range(size):
        row = []
        for x in range(size):
            cover = white = 0
            for sy in range(n):
                for sx in range(n):
                    u = (x + (sx + 0.5) / n) / size
                    v = (y + (sy + 0.5) / n) / size
                    if inside_rounded_square(u, v):
                        cover += 1
                        if inside_arrow(u, v):
                            white += 1
            if cover == 0:
                row.append((0, 0, 0, 0))
                continue
            t = y / max(1, size - 1)
            base = [round(BLUE_TOP[i] * (1 - t) + BLUE_BOTTOM[i] * t) for i in range(3)]
            w = white / cover
            rgb = [round(base[i] * (1 - w) + WHITE[i] * w) for i in range(3)]
            row.append((rgb[0], rgb[1], rgb[2], round(255 * cover / (n * n))))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def part(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + part(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + part(b"IDAT", zlib.compress(raw, 9)) + part(b"IEND", b""))


def dib8(rows):
    """BITMAPINFOHEADER with only the colours used, 8-bit rows bottom-up, AND mask."""
    size = len(rows)
    opaque = [[px[3] >= 128 for px in row] for row in rows]
    colours = sorted({px[:3] for row, keep in zip(rows, opaque) for px, k in zip(row, keep) if k})
    if len(colours) > 256:
        raise SystemExit("make_icon: %d px image has %d colours, more than a palette holds" % (size, len(colours)))
    index = {c: i for i, c in enumerate(colours)}
    stride = (size + 3) & ~3
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, stride * size, 0, 0,
                         len(colours), len(colours))
    palette = b"".join(bytes((b, g, r, 0)) for (r, g, b) in colours)
    pixels = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row, keep in zip(reversed(rows), reversed(opaque)):
        line = bytes(index[px[:3]] if k else 0 for px, k in zip(row, keep))
        pixels += line + bytes(stride - size)
        bits = bytearray(mask_stride)
        for x, k in enumerate(keep):
            if not k:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + palette + bytes(pixels) + bytes(mask)


def build():
    images = [(s, png(render(s)) if s >= PNG_FROM else dib8(render(s))) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        bits = 32 if size >= PNG_FROM else 8
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the progress animation: a RIFF AVI of 17 RLE8 frames of 260 x 40 at 10 frames
per second, one video stream, no sound (the form the common animation control plays).

A page travels in an arc from the package on the left to the folder on the right.
The first frame is a key frame; each of the others holds only the pixels that changed
(RLE8's delta escapes skip the rest), about a tenth of a whole frame. The top-left pixel
is the background colour, which the control makes transparent.

usage: make_clip.py OUTPUT.avi
"""
import struct
import sys

WIDTH, HEIGHT = 260, 40
FRAMES = 17
USEC_PER_FRAME = 100_000

# Palette indices. 0 is the background (transparent in the control).
PALETTE = [
    (0xF0, 0xF0, 0xF0),  # 0 background
    (0x40, 0x40, 0x40),  # 1 outline
    (0xB0, 0x7A, 0x3C),  # 2 box side
    (0xD8, 0xA8, 0x60),  # 3 box top
    (0xF2, 0xC9, 0x4C),  # 4 folder
    (0xD9, 0xA4, 0x1E),  # 5 folder tab
    (0xFF, 0xFF, 0xFF),  # 6 page
    (0x30, 0x60, 0xC0),  # 7 text lines
]

BI_RLE8 = 1
AVIF_HASINDEX = 0x10
AVIIF_KEYFRAME = 0x10


def fill(img, x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(HEIGHT, y1)):
        row = img[y]
        for x in range(max(0, x0), min(WIDTH, x1)):
            row[x] = colour


def frame_box(img, x0, y0, x1, y1, fill_colour):
    fill(img, x0, y0, x1, y1, 1)
    fill(img, x0 + 1, y0 + 1, x1 - 1, y1 - 1, fill_colour)


def draw_scene(n):
    """Top-down rows of palette indices for frame n."""
    img = [[0] * WIDTH for _ in range(HEIGHT)]
    # The package on the left.
    frame_box(img, 8, 14, 44, 38, 2)
    frame_box(img, 8, 8, 44, 15, 3)
    # The folder on the right.
    frame_box(img, 212, 8, 232, 13, 5)
    frame_box(img, 212, 12, 252, 38, 4)
    # The page on its way from x=40 to x=204, rising 14 px at the top of its arc.
    t = n / (FRAMES - 1)
    px = int(round(40 + t * 164))
    py = int(round(16 - 14 * 4 * t * (1 - t)))
    frame_box(img, px, py, px + 16, py + 20, 6)
    for line in range(4):
        fill(img, px + 3, py + 4 + line * 4, px + 13, py + 5 + line * 4, 7)
    return img


def rle8(img):
    """BI_RLE8 of a top-down image (the bitmap itself is stored bottom-up)."""
    out = bytearray()
    rows = list(reversed(img))
    for i, row in enumerate(rows):
        x = 0
        while x < WIDTH:
            run = 1
            while x + run < WIDTH and run < 255 and row[x + run] == row[x]:
                run += 1
            out += bytes((run, row[x]))
            x += run
        out += b"\x00\x01" if i == len(rows) - 1 else b"\x00\x00"
    return bytes(out)


def rle8_delta(previous, img):
    """BI_RLE8 of the pixels of a top-down image that differ from the previous frame:
    unchanged stretches are skipped with delta escapes, so the decoder leaves them as the
    previous frame drew them."""
    out = bytearray()
    old_rows, rows = list(reversed(previous)), list(reversed(img))
    cx = cy = 0  # the decoder's position: column, row counted from the bottom
    for y, (old, row) in enumerate(zip(old_rows, rows)):
        changed = [x for x in range(WIDTH) if row[x] != old[x]]
        if not changed:
            continue
        first, last = changed[0], changed[-1]
        if first < cx and y > cy:
            out += b"\x00\x00"  # end of line: to the start of the next row
            cx, cy = 0, cy + 1
        while (cx, cy) != (first, y):
            dx, dy = min(first - cx, 255), min(y - cy, 255)
            out += bytes((0, 2, dx, dy))
            cx, cy = cx + dx, cy + dy
        x = first
        while x <= last:
            run = 1
            while x + run <= last and run < 255 and row[x + run] == row[x]:
                run += 1
            out += bytes((run, row[x]))
            x += run
        cx = last + 1
    return bytes(out + b"\x00\x01")


def chunk(fourcc, data):
    pad = b"\x00" if len(data) % 2 else b""
    return fourcc + struct.pack("<I", len(data)) + data + pad


def riff_list(kind, fourcc, body):
    return kind + struct.pack("<I", len(body) + 4) + fourcc + body


def build():
    scenes = [draw_scene(n) for n in range(FRAMES)]
    # The first frame whole, the others as their changes to the frame before.
    frames = [rle8(scenes[0])] + [rle8_delta(scenes[n - 1], scenes[n]) for n in range(1, FRAMES)]
    largest = max(len(f) for f in frames)

    avih = struct.pack("<14I", USEC_PER_FRAME, largest * 1_000_000 // USEC_PER_FRAME, 0, AVIF_HASINDEX,
                       FRAMES, 0, 1, largest, WIDTH, HEIGHT, 0, 0, 0, 0)
    # rate/scale = 10 frames per second; quality -1 is "default".
    strh = (b"vids" + b"\x00\x00\x00\x00"
            + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, 10, 0, FRAMES, largest, 0xFFFFFFFF, 0,
                          0, 0, WIDTH, HEIGHT))
    # biSizeImage is the largest frame: decoders size their buffer from it.
    bih = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, BI_RLE8, largest, 0, 0,
                      len(PALETTE), len(PALETTE))
    palette = b"".join(bytes((b, g, r, 0)) for (r, g, b) in PALETTE)
    strl = riff_list(b"LIST", b"strl", chunk(b"strh", strh) + chunk(b"strf", bih + palette))
    hdrl = riff_list(b"LIST", b"hdrl", chunk(b"avih", avih) + strl)

    movi_body = b""
    index = b""
    for n, f in enumerate(frames):
        # Offsets count from the 'movi' fourcc.
        index += b"00dc" + struct.pack("<III", AVIIF_KEYFRAME if n == 0 else 0, 4 + len(movi_body), len(f))
        movi_body += chunk(b"00dc", f)
    movi = riff_list(b"LIST", b"movi", movi_body)
    return riff_list(b"RIFF", b"AVI ", hdrl + movi + chunk(b"idx1", index))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_clip.py OUTPUT.avi")
    with open(sys.argv[1], "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main()

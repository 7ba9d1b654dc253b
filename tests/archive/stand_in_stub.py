#!/usr/bin/python3
"""Writes a stand-in for the program's image: a PE header with one section, ".sfxbind",
holding an empty binding slot (what `sfxtool build` fills), then SIZE bytes of padding.

  stand_in_stub.py OUT [SIZE]
"""
import os
import struct
import sys

SLOT_OFFSET = 0x200
SECTION_SIZE = 0x200


def stand_in(padding):
    image = bytearray(SLOT_OFFSET + SECTION_SIZE)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 60, 64)
    image[64:68] = b"PE\0\0"
    struct.pack_into("<HH", image, 68, 0x14C, 1)  # i386, one section, no optional header
    struct.pack_into("<8sIIII", image, 88, b".sfxbind", 48, 0x1000, SECTION_SIZE, SLOT_OFFSET)
    struct.pack_into("<8sII", image, SLOT_OFFSET, b"VLMbound", 1, 32)
    return bytes(image) + padding


if __name__ == "__main__":
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    with open(sys.argv[1], "wb") as f:
        f.write(stand_in(os.urandom(size)))

#!/usr/bin/python3
"""Writes the benchmarks' 100 MB payload mix into a folder, the same bytes every time:
text.dat (40 MB of text-like words), program.dat (30 MB of program-like words with
short random stretches) and random.dat (30 MB that do not shrink).

  make_payload.py FOLDER [--scale 1.0]
"""
import argparse
import os
import random

MB = 1 << 20
TEXT_WORDS = [w.encode() + b" " for w in (
    "the setup installs program files into the folder you choose and keeps a list of "
    "what it wrote so that an uninstall removes them again; servers update licence "
    "keys each night and report errors in the log of the service").split()]
PROGRAM_WORDS = [b"setup ", b"install ", b"mov eax, ", b"call ", b"push ", b"ret ", b"0x4000 "]


def text(rnd, n):
    out = bytearray()
    while len(out) < n:
        line = b"".join(rnd.choices(TEXT_WORDS, k=12)) + b"%d\r\n" % rnd.randrange(100000)
        out += line
    return bytes(out[:n])


def program(rnd, n):
    out = bytearray()
    while len(out) < n:
        if rnd.randrange(8) == 0:
            out += rnd.randbytes(16)
        else:
            out += b"".join(rnd.choices(PROGRAM_WORDS, k=8))
    return bytes(out[:n])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder")
    ap.add_argument("--scale", type=float, default=1.0, help="multiplies every size")
    a = ap.parse_args()
    os.makedirs(a.folder, exist_ok=True)
    rnd = random.Random(20261213)
    parts = [("text.dat", text, 40), ("program.dat", program, 30), ("random.dat", lambda r, n: r.randbytes(n), 30)]
    for name, make, mb in parts:
        n = int(mb * MB * a.scale)
        data = make(rnd, n)
        path = os.path.join(a.folder, name)
        if os.path.exists(path) and os.path.getsize(path) == n:
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        with open(path, "wb") as f:
            f.write(data)
    print(a.folder)


if __name__ == "__main__":
    main()

"""Package records against independent codecs, both ways.

zlib: a record's data decodes with Python's zlib, and Python's zlib streams in a
record unpack with `sfxtool unpack`. lzma: a record's data, with the unpacked
length inserted as an 8-byte little-endian field after its 5-byte header, is a
.lzma file that `lzma_alone d` decodes; `lzma_alone e -d24` output with that field
removed unpacks with `sfxtool unpack`.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from tests.harness.checks import Checks

MAGIC = {"zlib": b"VLMsetupFPkgFile", "lzma": b"VLMsetupFPkgFil3"}
HEAD = 24
LZMA_PROPS = 5


check = Checks()


def inputs():
    rnd = random.Random(20240607)
    words = [b"setup ", b"install ", b"folder ", b"program ", b"the ", b"update "]
    text = b"".join(rnd.choice(words) for _ in range(30000))
    noise = bytes(rnd.getrandbits(8) for _ in range(70000))
    return {
        "empty": b"",
        "one_byte": b"Z",
        "text": text,
        "mixed": text[:60000] + noise + text[60000:],
        "noise": noise,
    }


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def split_record(rec):
    u, p = struct.unpack_from("<II", rec, 16)
    return rec[:16], u, p, rec[HEAD:HEAD + p]


def sfx_pack(tool, work, method, name, data):
    src = os.path.join(work, name + ".in")
    rec = os.path.join(work, name + "." + method + ".pkg")
    with open(src, "wb") as f:
        f.write(data)
    r = run([tool, "pack", "--quiet", "--method", method, src, rec])
    if r.returncode != 0:
        check(False, "%s pack %s: %s" % (method, name, r.stderr.decode().strip()))
        return None
    with open(rec, "rb") as f:
        return f.read()


def sfx_unpack(tool, work, name, record):
    rec = os.path.join(work, name + ".foreign.pkg")
    out = os.path.join(work, name + ".foreign.out")
    with open(rec, "wb") as f:
        f.write(record)
    r = run([tool, "unpack", "--quiet", "--force", rec, out])
    if r.returncode != 0:
        return None, r.stderr.decode().strip()
    with open(out, "rb") as f:
        return f.read(), ""


def packed_inputs(tool, work, method, stream_head, head_name):
    """Each input packed by sfxtool with `method`, its record head and the stream's first
    bytes checked: (name, data, the record's packed data)."""
    for name, data in inputs().items():
        rec = sfx_pack(tool, work, method, name, data)
        if rec is None:
            continue
        magic, u, p, packed = split_record(rec)
        check(magic == MAGIC[method] and u == len(data) and len(rec) == HEAD + p,
              "%s %s: record head (magic, U=%d, P=%d)" % (method, name, u, p))
        check(packed.startswith(stream_head), "%s %s: %s" % (method, name, head_name))
        yield name, data, packed


def record(method, data, stream):
    """A package record of `method` around a stream of another coder."""
    return MAGIC[method] + struct.pack("<II", len(data), len(stream)) + stream


def zlib_both_ways(tool, work):
    for name, data, packed in packed_inputs(tool, work, "zlib", b"\x78\xda", "level 9 stream header 78 DA"):
        try:
            check(zlib.decompress(packed) == data, "zlib %s: Python's zlib decodes the record's data" % name)
        except zlib.error as e:
            check(False, "zlib %s: Python's zlib refuses the record's data: %s" % (name, e))
        for level in (0, 1, 6, 9):
            stream = zlib.compress(data, level)
            out, err = sfx_unpack(tool, work, name, record("zlib", data, stream))
            check(out == data, "zlib %s: Python level %d stream unpacks with sfxtool %s" % (name, level, err))
    # A raw deflate stream is not the record's format: refused, with the reason.
    data = inputs()["text"]
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    stream = raw.compress(data) + raw.flush()
    out, err = sfx_unpack(tool, work, "raw", record("zlib", data, stream))
    check(out is None and "data is damaged" in err, "zlib: raw deflate without the zlib wrapper is refused (%s)" % err)


def lzma_both_ways(tool, lzma_alone, work):
    if shutil.which(lzma_alone) is None:
        check(False, "lzma_alone not found (Debian package lzma-alone; run scripts/setup.sh)")
        return
    for name, data, packed in packed_inputs(tool, work, "lzma", b"\x5d\x00\x00\x00\x01",
                                            "properties header 5D 00 00 00 01"):
        alone = os.path.join(work, name + ".lzma")
        decoded = os.path.join(work, name + ".lzma.out")
        with open(alone, "wb") as f:
            f.write(packed[:LZMA_PROPS] + struct.pack("<Q", len(data)) + packed[LZMA_PROPS:])
        r = run([lzma_alone, "d", alone, decoded])
        ok = r.returncode == 0 and open(decoded, "rb").read() == data
        check(ok, "lzma %s: lzma_alone d decodes the record's data %s" % (name, r.stderr.decode().strip() if not ok else ""))

        src = os.path.join(work, name + ".in")
        foreign = os.path.join(work, name + ".foreign.lzma")
        r = run([lzma_alone, "e", src, foreign, "-d24"])
        if r.returncode != 0:
            check(False, "lzma %s: lzma_alone e failed: %s" % (name, r.stderr.decode().strip()))
            continue
        with open(foreign, "rb") as f:
            enc = f.read()
        size_field = struct.unpack_from("<Q", enc, LZMA_PROPS)[0]
        check(size_field == len(data), "lzma %s: lzma_alone wrote the size %d" % (name, size_field))
        stream = enc[:LZMA_PROPS] + enc[LZMA_PROPS + 8:]
        out, err = sfx_unpack(tool, work, name, record("lzma", data, stream))
        check(out == data, "lzma %s: lzma_alone e -d24 output unpacks with sfxtool %s" % (name, err))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sfxtool", required=True)
    ap.add_argument("--lzma-alone", default="lzma_alone")
    ap.add_argument("codec", choices=["zlib", "lzma"])
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="sfx_interop_") as work:
        if args.codec == "zlib":
            zlib_both_ways(args.sfxtool, work)
        else:
            lzma_both_ways(args.sfxtool, args.lzma_alone, work)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())

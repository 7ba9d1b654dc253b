"""Recipes for the installers of the end-to-end runs, built with the native sfxtool around
the stand-in main program."""
import hashlib
import os
import subprocess

from e2e_wine import Fail, sfxtool

ARCHIVE_MAGIC = b"VLMsetupSelfExt2"
MD5_TAG = b"VLM_MD5a"
MD5_BLOCK_SIZE = 48
TRAILER_SIZE = 20
# An MD5 file block stands two bytes after the trailer's end.
MD5_TRAILER_GAP = 2


def _samples(folder):
    """A small package file and a small text file for the payload."""
    pkg = os.path.join(folder, "sample.dat")
    if not os.path.exists(pkg):
        with open(pkg, "wb") as f:
            f.write(bytes(range(256)) * 64 + b"sample payload\n" * 100)
    txt = os.path.join(folder, "servers.ini")
    if not os.path.exists(txt):
        with open(txt, "wb") as f:
            f.write(b"[Servers]\r\nmain=update.example.invalid\r\n")
    return pkg, txt


def _build(cfg, out, folder, cmdline="%CMDLINE%", extra=()):
    pkg, txt = _samples(folder)
    sfxtool(cfg, "build", "--stub", cfg.stub, "--main", cfg.demo_setup, "--package", pkg, "--text", txt,
            "--cmdline", cmdline, "--name", "Velmo Demo", "--keys", cfg.keys, *extra, "-o", out)


def plain(cfg, out, folder):
    _build(cfg, out, folder)


def tmppath(cfg, out, folder):
    _build(cfg, out, folder, cmdline="/opt %TMPPATH% %CMDLINE%")


def broken_trailer(cfg, out, folder):
    """A good installer whose archive magic is changed by one byte and whose own MD5 block
    is then made to match again, so that the file verifies and the trailer check is what
    refuses it."""
    _build(cfg, out, folder, extra=("--file-block", "md5"))
    with open(out, "rb") as f:
        data = bytearray(f.read())
    opening = data.rfind(MD5_TAG, 0, len(data) - 8 - 32)
    if opening < 0 or data[opening + 40:opening + 48] != MD5_TAG:
        raise Fail("no MD5 file block at the end of %s" % out)
    end = opening - MD5_TRAILER_GAP
    magic_at = end - 16
    if data[magic_at:magic_at + 16] != ARCHIVE_MAGIC:
        raise Fail("archive magic not where the trailer should be in %s" % out)
    data[magic_at + 15] = ord("3")
    printable = bytes(b for b in data[:opening] if 0x20 <= b < 0x80)
    digest = hashlib.md5(printable).hexdigest().upper().encode()
    data[opening + 8:opening + 40] = digest
    with open(out, "wb") as f:
        f.write(data)
    # The tool's own reading must now pass the whole-file check and stop at the trailer;
    # otherwise the run would be refused before the trailer is ever read.
    target = os.path.join(folder, "broken_trailer.extract")
    r = subprocess.run([cfg.sfxtool, "extract", "--keys", cfg.keys, out, target], capture_output=True, text=True)
    if r.returncode == 0 or "trailer" not in r.stderr or "whole-file" in r.stderr:
        raise Fail("the crafted installer is not refused at its trailer alone: %s" % r.stderr.strip())

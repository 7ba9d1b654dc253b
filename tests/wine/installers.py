"""Recipes for the installers of the end-to-end runs, built with the native sfxtool around
the stand-in main program."""
import hashlib
import json
import os
import random
import re
import subprocess
import sys

from e2e_wine import Fail, sfxtool

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tool"))
import stub_key_table  # noqa: E402

ARCHIVE_MAGIC = b"VLMsetupSelfExt2"
MD5_TAG = b"VLM_MD5a"
PACKAGE_MAGIC_STEM = b"VLMsetupFPkgFil"
MD5_BLOCK_SIZE = 48
TRAILER_SIZE = 20
# An MD5 file block stands two bytes after the trailer's end.
MD5_TRAILER_GAP = 2
BIG_ENTRY_BYTES = 48 << 20
STORED_MAIN = "main_with_overlay.exe"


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


def _build(cfg, out, folder, cmdline="%CMDLINE%", extra=(), stub=None, keys=None):
    pkg, txt = _samples(folder)
    sfxtool(cfg, "build", "--force", "--stub", stub or cfg.stub, "--main", cfg.demo_setup, "--package", pkg, "--text", txt,
            "--cmdline", cmdline, "--name", "Velmo Demo", "--keys", keys or cfg.keys, *extra, "-o", out)


def _md5_stub(cfg):
    """The stub built to accept installers that end in a keyless MD5 block."""
    if not getattr(cfg, "stub_md5ok", "") or not os.path.exists(cfg.stub_md5ok):
        raise Fail("the stub that accepts MD5 file blocks (sfxstub_md5ok) is not built: %r"
                   % getattr(cfg, "stub_md5ok", ""))
    return cfg.stub_md5ok


def plain(cfg, out, folder):
    _build(cfg, out, folder)


def tmppath(cfg, out, folder):
    _build(cfg, out, folder, cmdline="/opt %TMPPATH% %CMDLINE%")


def big(cfg, out, folder):
    """A payload large enough that the launcher is still checking and copying when its
    progress window comes up."""
    blob = os.path.join(folder, "big.dat")
    if not os.path.exists(blob) or os.path.getsize(blob) != BIG_ENTRY_BYTES:
        with open(blob, "wb") as f:
            f.write(os.urandom(BIG_ENTRY_BYTES))
    _build(cfg, out, folder, extra=("--package", blob, "--method", "zlib"))


def stored_main(cfg, out, folder):
    """A main program whose bytes do not shrink: the stand-in followed by 12 MiB of
    random bytes (an overlay, which the loader leaves alone), built without --method, so
    that its record is zlib stored blocks."""
    main = os.path.join(folder, STORED_MAIN)
    with open(cfg.demo_setup, "rb") as f:
        data = f.read() + random.Random(20261213).randbytes(12 << 20)
    if not os.path.exists(main) or open(main, "rb").read() != data:
        with open(main, "wb") as f:
            f.write(data)
    pkg, txt = _samples(folder)
    sfxtool(cfg, "build", "--stub", cfg.stub, "--main", main, "--package", pkg, "--text", txt,
            "--name", "Velmo Demo", "--keys", cfg.keys, "--no-cache", "-o", out)


def md5_plain(cfg, out, folder):
    """Ends in a keyless MD5 block, around the default stub, which refuses it."""
    _build(cfg, out, folder, extra=("--file-block", "md5"))


def md5_plain_accepted(cfg, out, folder):
    """The same around the stub built to accept MD5 file blocks."""
    _build(cfg, out, folder, extra=("--file-block", "md5"), stub=_md5_stub(cfg))


# --- the swap of a running installer's file -----------------------------------------------
# The signed installer and, at its path's place, files of exactly its size whose main
# program gets another marker on its command line: one signed with keys of an attacker's
# own making, one ending in a keyless MD5 block.

SIGNED_ORIGIN = "/origin=signed"
FORGED_ORIGIN = "/origin=f"  # then filler of the length that gives the signed file's size


def signed_origin(cfg, out, folder):
    _build(cfg, out, folder, cmdline=SIGNED_ORIGIN + " %CMDLINE%", extra=("--method", "zlib"))


def _other_keys(cfg, folder):
    keys = os.path.join(folder, "otherkeys")
    if not os.path.exists(os.path.join(keys, "set1.pem")):
        sfxtool(cfg, "keygen", "-q", "--force", keys)
    return keys


def _signed_with_other_keys(cfg, out, folder, keys, **build):
    """An installer around the genuine stub's image whose payload and own block are signed
    with keys: sfxtool signs only for the keys a stub carries, so the build goes through a
    copy of the stub carrying those keys, and the genuine table is put back afterwards (an
    attacker needs no tool's consent)."""
    with open(cfg.stub, "rb") as f:
        genuine = f.read()
    other_stub = os.path.join(folder, "stub_other_keys.exe")
    with open(other_stub, "wb") as f:
        f.write(stub_key_table.with_table(genuine, stub_key_table.table_for(keys)))
    _build(cfg, out, folder, stub=other_stub, keys=keys, **build)
    offset, length = stub_key_table.find_table(genuine)
    with open(out, "r+b") as f:
        f.seek(offset)
        f.write(genuine[offset:offset + length])


def _forged(cfg, out, folder, extra):
    """Tries markers of several lengths until the forged file has the signed one's size."""
    signed = os.path.join(folder, "signed_origin.exe")
    if not os.path.exists(signed):
        raise Fail("the signed installer %s must be built before its forgeries" % signed)
    want = os.path.getsize(signed)
    keys = _other_keys(cfg, folder)
    fillers = [word[:n] for word in ("orged-by-another-user", "XQ7zK2pW9mV4rT8bN1cL", "zzzzzzzzzzzzzzzzzzzz")
               for n in range(0, 16)]
    for filler in fillers:
        _signed_with_other_keys(cfg, out, folder, keys, cmdline=FORGED_ORIGIN + filler + " %CMDLINE%",
                                extra=("--method", "zlib", *extra))
        if os.path.getsize(out) == want:
            return
    raise Fail("no forged installer of the signed one's size (%d bytes) could be made" % want)


def forged_other_keys(cfg, out, folder):
    _forged(cfg, out, folder, ())


def forged_md5(cfg, out, folder):
    _forged(cfg, out, folder, ("--file-block", "md5"))


def _md5_block_at(data, path):
    opening = data.rfind(MD5_TAG, 0, len(data) - 8 - 32)
    if opening < 0 or data[opening + 40:opening + 48] != MD5_TAG:
        raise Fail("no MD5 file block at the end of %s" % path)
    return opening


def _change_and_redigest(cfg, out, folder, change):
    """Builds a good installer with an MD5 file block around the stub that accepts such
    blocks, lets change(data, opening) alter bytes, and makes the block match again, so
    that the file still passes its whole-file check and the damage is met by the reading
    behind it. Returns what `sfxtool extract --no-verify` says about the result."""
    _build(cfg, out, folder, extra=("--file-block", "md5"), stub=_md5_stub(cfg))
    with open(out, "rb") as f:
        data = bytearray(f.read())
    opening = _md5_block_at(data, out)
    change(data, opening)
    printable = bytes(b for b in data[:opening] if 0x20 <= b < 0x80)
    data[opening + 8:opening + 40] = hashlib.md5(printable).hexdigest().upper().encode()
    with open(out, "wb") as f:
        f.write(data)
    # Its MD5 block holds: the program's refusal (and the tool's) comes from behind it.
    checked = subprocess.run([cfg.sfxtool, "verify", "--json", "--mode", "md5", out], capture_output=True, text=True)
    verdict = json.loads(checked.stdout) if checked.stdout.strip() else {}
    if (verdict.get("block") != "md5" or verdict.get("verdict") != "refused"
            or re.search("whole-file check|block of its own|MD5 block", verdict.get("text", ""))):
        raise Fail("the crafted installer %s does not pass its whole-file check: %s"
                   % (out, (checked.stderr or checked.stdout).strip()))
    target = os.path.join(folder, os.path.basename(out) + ".extract")
    r = subprocess.run([cfg.sfxtool, "extract", "--no-verify", out, target], capture_output=True, text=True)
    if r.returncode == 0:
        raise Fail("the crafted installer %s does not fail behind its whole-file check" % out)
    return r.stderr


def broken_trailer(cfg, out, folder):
    """The archive magic in the trailer is changed by one byte."""
    def change(data, opening):
        magic_at = opening - MD5_TRAILER_GAP - 16
        if data[magic_at:magic_at + 16] != ARCHIVE_MAGIC:
            raise Fail("archive magic not where the trailer should be in %s" % out)
        data[magic_at + 15] = ord("3")
    said = _change_and_redigest(cfg, out, folder, change)
    if "trailer" not in said:
        raise Fail("the crafted installer is not refused at its trailer: %s" % said.strip())


def broken_main_package(cfg, out, folder):
    """The main program's package record gets a magic no packer knows."""
    def change(data, opening):
        listing = sfxtool(cfg, "list", out + ".good")
        m = re.search(r"^main:\s+offset (\d+), size (\d+)", listing, re.M)
        if not m:
            raise Fail("no main program in the listing of %s" % out)
        at = int(m.group(1))
        if not data[at:at + 15].startswith(PACKAGE_MAGIC_STEM):
            raise Fail("no package record at the main program's offset in %s" % out)
        data[at + 8:at + 15] = b"XXXXXXX"
    # The listing reads the directory of the unchanged file.
    _build(cfg, out + ".good", folder, extra=("--file-block", "md5"), stub=_md5_stub(cfg))
    _change_and_redigest(cfg, out, folder, change)

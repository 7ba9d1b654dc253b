"""Recipes for the installers of the end-to-end runs, built with the native sfxtool around
the stand-in main program."""
import hashlib
import json
import os
import random
import re
import subprocess

from tests.harness import stub_key_table
from tests.harness.command import Fail
from tests.harness.installer import build, samples, sfxtool

ARCHIVE_MAGIC = b"VLMsetupSelfExt2"
MD5_TAG = b"VLM_MD5a"
PACKAGE_MAGIC_STEM = b"VLMsetupFPkgFil"
MD5_BLOCK_SIZE = 48
TRAILER_SIZE = 20
# An MD5 file block stands two bytes after the trailer's end.
MD5_TRAILER_GAP = 2
BIG_ENTRY_BYTES = 48 << 20
STORED_MAIN = "main_with_overlay.exe"


def _md5_stub(cfg):
    """The stub built to accept installers that end in a keyless MD5 block."""
    if not getattr(cfg, "stub_md5ok", "") or not os.path.exists(cfg.stub_md5ok):
        raise Fail("the stub that accepts MD5 file blocks (sfxstub_md5ok) is not built: %r"
                   % getattr(cfg, "stub_md5ok", ""))
    return cfg.stub_md5ok


def plain(cfg, out, folder):
    build(cfg, out, folder)


def tmppath(cfg, out, folder):
    build(cfg, out, folder, cmdline="/opt %TMPPATH% %CMDLINE%")


def big(cfg, out, folder):
    """A payload large enough that the launcher is still checking and copying when its
    progress window comes up."""
    blob = os.path.join(folder, "big.dat")
    if not os.path.exists(blob) or os.path.getsize(blob) != BIG_ENTRY_BYTES:
        with open(blob, "wb") as f:
            f.write(os.urandom(BIG_ENTRY_BYTES))
    build(cfg, out, folder, extra=("--package", blob, "--method", "zlib"))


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
    pkg, txt = samples(folder)
    sfxtool(cfg, "build", "--stub", cfg.stub, "--main", main, "--package", pkg, "--text", txt,
            "--name", "Velmo Demo", "--keys", cfg.keys, "--no-cache", "-o", out)


def md5_plain(cfg, out, folder):
    """Ends in a keyless MD5 block, around the default stub, which refuses it."""
    build(cfg, out, folder, extra=("--file-block", "md5"))


def md5_plain_accepted(cfg, out, folder):
    """The same around the stub built to accept MD5 file blocks."""
    build(cfg, out, folder, extra=("--file-block", "md5"), stub=_md5_stub(cfg))


# --- the swap of a running installer's file -----------------------------------------------
# The signed installer and, at its path's place, files of exactly its size whose main
# program gets another marker on its command line: one signed with keys of an attacker's
# own making, one ending in a keyless MD5 block.

SIGNED_ORIGIN = "/origin=signed"
FORGED_ORIGIN = "/origin=f"  # then filler of the length that gives the signed file's size


def signed_origin(cfg, out, folder):
    build(cfg, out, folder, cmdline=SIGNED_ORIGIN + " %CMDLINE%", extra=("--method", "zlib"))


def other_key_dir(cfg, folder):
    """Keys of an attacker's own making."""
    keys = os.path.join(folder, "otherkeys")
    if not os.path.exists(os.path.join(keys, "set1.pem")):
        sfxtool(cfg, "keygen", "-q", "--force", keys)
    return keys


def stub_with_keys(cfg, folder, keys, name):
    """A copy of the genuine stub whose key table is that of `keys`."""
    with open(cfg.stub, "rb") as f:
        genuine = f.read()
    stub = os.path.join(folder, name)
    with open(stub, "wb") as f:
        f.write(stub_key_table.with_table(genuine, stub_key_table.table_for(keys)))
    return stub


def signed_with_other_keys(cfg, out, folder, keys, **options):
    """An installer around the genuine stub's image whose payload and own block are signed
    with keys: sfxtool signs only for the keys a stub carries, so the build goes through a
    copy of the stub carrying those keys, and the genuine table is put back afterwards (an
    attacker needs no tool's consent)."""
    other_stub = stub_with_keys(cfg, folder, keys, "stub_other_keys.exe")
    build(cfg, out, folder, stub=other_stub, keys=keys, **options)
    with open(cfg.stub, "rb") as f:
        genuine = f.read()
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
    keys = other_key_dir(cfg, folder)
    fillers = [word[:n] for word in ("orged-by-another-user", "XQ7zK2pW9mV4rT8bN1cL", "zzzzzzzzzzzzzzzzzzzz")
               for n in range(0, 16)]
    for filler in fillers:
        signed_with_other_keys(cfg, out, folder, keys, cmdline=FORGED_ORIGIN + filler + " %CMDLINE%",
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
    build(cfg, out, folder, extra=("--file-block", "md5"), stub=_md5_stub(cfg))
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
    build(cfg, out + ".good", folder, extra=("--file-block", "md5"), stub=_md5_stub(cfg))
    _change_and_redigest(cfg, out, folder, change)

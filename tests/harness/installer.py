"""The installer maker of the runs under wine: sfxtool build and sign around the stand-in
main program with the test keys (the native sfxtool and the keys the configuration
names), each installer built once and again when an input changes."""
import fcntl
import os

from tests.harness import stub_key_table
from tests.harness.command import Fail, run

PRODUCT_NAME = "Velmo Demo"


def sfxtool(cfg, *args, env=None):
    """Standard output of the native sfxtool, which must succeed."""
    r = run(cfg.sfxtool, *args, env=env, ok=None)
    if r.returncode != 0:
        raise Fail("sfxtool %s failed (%d): %s" % (" ".join(args), r.returncode, (r.stderr or r.stdout).strip()))
    return r.stdout


def samples(folder):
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


def build(cfg, out, folder, cmdline="%CMDLINE%", extra=(), stub=None, keys=None, main=None, env=None):
    """sfxtool build of the samples around `main` (the stand-in main program), with the
    stub and keys of the configuration unless others are given; cmdline None leaves the
    template at the tool's default; env is the tool's environment (a token's)."""
    pkg, txt = samples(folder)
    template = ("--cmdline", cmdline) if cmdline is not None else ()
    sfxtool(cfg, "build", "--force", "--stub", stub or cfg.stub, "--main", main or cfg.demo_setup, "--package", pkg,
            "--text", txt, *template, "--name", PRODUCT_NAME, "--keys", keys or cfg.keys, *extra, "-o", out, env=env)


def native_inputs(folder, keys):
    """The inputs of a native build that code-signs (osslsigncode signs only real PE
    programs): stub.exe, a compiled stand-in carrying the key table of `keys`; setup.exe,
    a main program of random bytes; servers.ini, a text file. Returns the folder."""
    stub_key_table.compile_stub(keys, os.path.join(folder, "stub.exe"))
    with open(os.path.join(folder, "setup.exe"), "wb") as f:
        f.write(os.urandom(40000))
    with open(os.path.join(folder, "servers.ini"), "wb") as f:
        f.write(b"[servers]\r\nmain=update.example.com\r\n")
    return folder


def _newest(paths):
    return max(os.path.getmtime(p) for p in paths if os.path.exists(p))


def build_installer(cfg, kind, recipe):
    """Builds (once, and again when an input changes) the installer `kind`;
    recipe(cfg, out, folder) makes it. Returns its path."""
    folder = os.path.join(cfg.work, "installers")
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, kind + ".exe")
    inputs = [cfg.sfxtool, cfg.stub, cfg.demo_setup, __file__, recipe.__code__.co_filename]
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(out) or os.path.getmtime(out) < _newest(inputs):
            tmp = out + ".tmp"
            recipe(cfg, tmp, folder)
            os.replace(tmp, out)
    return out


def flip_byte(src, dst, offset, mask=0x01):
    """dst: src's bytes with the byte at offset (a function of the size, or a number)
    changed by mask."""
    with open(src, "rb") as f:
        data = bytearray(f.read())
    data[offset(len(data)) if callable(offset) else offset] ^= mask
    with open(dst, "wb") as f:
        f.write(data)

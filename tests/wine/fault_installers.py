"""The installers of the fault runs: the e2e recipes and those that only the faults need
(a payload too large for a small disk, a padded stub, a crashing main program, a
tampered file, a stub whose allocations fail on request)."""
import os

from tests.harness.command import Fail
from tests.harness.installer import build, build_installer
from tests.wine import installers

MIB = 1 << 20


def big_entry(cfg, out, folder):
    """The plain payload and a 2 MiB entry of random bytes, which a 1 MiB disk cannot take."""
    blob = os.path.join(folder, "fault_big.dat")
    if not os.path.exists(blob) or os.path.getsize(blob) != 2 * MIB:
        with open(blob, "wb") as f:
            f.write(os.urandom(2 * MIB))
    build(cfg, out, folder, extra=("--package", blob, "--method", "zlib"))


def padded_stub(cfg, out, folder):
    """The plain payload behind a stub padded with 2 MiB of zeros after its image, so that
    the installer is larger than everything a run writes: a 1 MiB disk cannot take the
    "/Autorun" copy, yet holds the working folder of the normal run."""
    stub = os.path.join(folder, "fault_padded_stub.exe")
    with open(cfg.stub, "rb") as f:
        image = f.read()
    with open(stub, "wb") as f:
        f.write(image + b"\0" * (2 * MIB))
    build(cfg, out, folder, stub=stub)


def crashing(cfg, out, folder):
    """A main program that crashes right after it has started."""
    build(cfg, out, folder, main=cfg.fault_crash)


def tampered(cfg, out, folder):
    """A byte of the payload changed after signing: the whole-file check fails."""
    build(cfg, out, folder)
    with open(out, "r+b") as f:
        size = f.seek(0, 2)
        f.seek(size - 4096)
        byte = f.read(1)
        f.seek(size - 4096)
        f.write(bytes([byte[0] ^ 0x5A]))


def failing_allocation(cfg, out, folder):
    """The plain payload behind the stub whose allocations can be made to fail
    (SFX_FAIL_ALLOCATION)."""
    stub = getattr(cfg, "stub_failalloc", "")
    if not stub or not os.path.exists(stub):
        raise Fail("the stub with planned allocation failures (sfxstub_failalloc) is not built: %r" % stub)
    build(cfg, out, folder, stub=stub)


RECIPES = {
    "plain": installers.plain,
    "failing_allocation": failing_allocation,
    "broken_trailer": installers.broken_trailer,
    "broken_main_package": installers.broken_main_package,
    "big_entry": big_entry,
    "padded_stub": padded_stub,
    "crashing": crashing,
    "tampered": tampered,
}


def installer_for(cfg, kind):
    recipe = RECIPES[kind]
    extra_input = {"crashing": "fault_crash", "failing_allocation": "stub_failalloc"}.get(kind)
    if extra_input and os.path.exists(getattr(cfg, extra_input, "")):
        out = os.path.join(cfg.work, "installers", kind + ".exe")
        if os.path.exists(out) and os.path.getmtime(out) < os.path.getmtime(getattr(cfg, extra_input)):
            os.remove(out)
    return build_installer(cfg, kind, recipe)

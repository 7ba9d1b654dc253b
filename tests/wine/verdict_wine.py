"""sfxtool verify and the program give the same verdict: one table of installers (every
kind of own block, changed and missing bytes, payloads signed with keys the stub does
not carry, an image that carries an attacker's keys), each run under wine and checked
by the native sfxtool, with the keys the user trusts named (the test stub's): verify
exits 0 exactly when the program starts the main program from a file that carries those
keys; a file that carries an attacker's keys runs, and verify says so without "verified".

  python3 -m tests.wine.verdict_wine --list
  python3 -m tests.wine.verdict_wine --config build/win/tests/wine/e2e_config.json --scenario NAME
"""
import os
import shutil
import sys
from dataclasses import dataclass
from typing import Callable

from tests.harness.command import run
from tests.harness.installer import build, build_installer, flip_byte, sfxtool
from tests.harness.installer_run import run_installer
from tests.harness.launcher_text import FILE_INVALID
from tests.harness.scenario import scenario_main
from tests.harness.wine import ensure_unmanaged_windows
from tests.wine import installers


def _signed(cfg, out, folder):
    build(cfg, out, folder)


def tampered_entry(cfg, out, folder):
    """One byte in the middle of the payload changed after signing."""
    _signed(cfg, out + ".src", folder)
    flip_byte(out + ".src", out, lambda n: n * 3 // 4, 0x20)


def tampered_block(cfg, out, folder):
    """One byte of the own block's signature changed."""
    _signed(cfg, out + ".src", folder)
    flip_byte(out + ".src", out, lambda n: n - 20, 0x20)


def _signed_cut(cfg, out, folder, cut):
    """The signed installer without its last `cut` bytes."""
    _signed(cfg, out + ".src", folder)
    with open(out + ".src", "rb") as f:
        data = f.read()
    with open(out, "wb") as f:
        f.write(data[:-cut])


def truncated(cfg, out, folder):
    _signed_cut(cfg, out, folder, 100)


def text_block(cfg, out, folder):
    """The own binary block replaced with a text block under the same set."""
    _signed_cut(cfg, out, folder, 48)
    sfxtool(cfg, "sign", "-q", "--kind", "text", "--set", "1", "--keys", cfg.keys, out)


def other_keys(cfg, out, folder):
    """The genuine image; payload and own block signed with keys the stub does not carry."""
    installers.signed_with_other_keys(cfg, out, folder, installers.other_key_dir(cfg, folder))


def attacker_table(cfg, out, folder):
    """The whole file an attacker's: the stub's key table replaced with the attacker's
    keys, and everything signed with them. Its program is the attacker's program, which
    runs; only the keys the user trusts can tell it apart."""
    keys = installers.other_key_dir(cfg, folder)
    build(cfg, out, folder, stub=installers.stub_with_keys(cfg, folder, keys, "stub_attacker_table.exe"), keys=keys)


def md5_refused(cfg, out, folder):
    installers.md5_plain(cfg, out, folder)


def md5_accepted(cfg, out, folder):
    installers.md5_plain_accepted(cfg, out, folder)


def bare_stub(cfg, out, folder):
    shutil.copyfile(cfg.stub, out)


@dataclass
class Case:
    name: str
    recipe: Callable
    runs: bool            # the program starts the main program
    says: str             # sfxtool verify's verdict word without options
    trusted_says: str     # ... with --public-keys naming the keys the test stub carries
    md5_mode: bool = False  # the program runs a keyless block: verify --mode md5 is that mode
    trusted_keys: bool = True  # the file carries the keys the user trusts (the test stub's)


TABLE = [
    Case("signed", _signed, True, "verified", "verified"),
    Case("tampered_entry", tampered_entry, False, "refused", "refused"),
    Case("tampered_block", tampered_block, False, "refused", "refused"),
    Case("truncated", truncated, False, "refused", "refused"),
    Case("text_block", text_block, False, "refused", "refused"),
    Case("other_keys", other_keys, False, "refused", "refused"),
    Case("attacker_table", attacker_table, True, "holds under the keys it carries", "holds under the keys it carries",
         trusted_keys=False),
    Case("md5_refused", md5_refused, False, "refused", "refused"),
    Case("md5_accepted", md5_accepted, True, "unauthenticated", "unauthenticated", md5_mode=True),
    Case("bare_stub", bare_stub, False, "refused", "refused"),
]


def verify(cfg, installer, *options, trusted_from_env=None):
    env = {k: v for k, v in os.environ.items() if k != "SFX_PUBLIC_KEYS"}
    if trusted_from_env:
        env["SFX_PUBLIC_KEYS"] = trusted_from_env
    r = run(cfg.sfxtool, "verify", *options, installer, env=env, ok=None)
    return r.returncode, (r.stdout + r.stderr).strip()


def run_case(cfg, case):
    cfg.require()
    installer = build_installer(cfg, "verdict_" + case.name, case.recipe)
    rundir = os.path.join(cfg.work, "verdict_" + case.name)
    shutil.rmtree(rundir, ignore_errors=True)
    os.makedirs(rundir)
    ensure_unmanaged_windows(cfg)
    out = run_installer(cfg, rundir, installer, "/silent", {"SFX_SETUP_EXIT": "0"})
    ran = len(out.setup_runs) > 0
    problems = []
    if ran != case.runs:
        problems.append("the program %s the main program (exit 0x%08X, boxes %r)"
                        % ("started" if ran else "did not start", out.exit_code, out.boxes))
    if not ran and out.exit_code != FILE_INVALID:
        problems.append("refused with exit %d, expected %d" % (out.exit_code, FILE_INVALID))
    # The keys the user trusts, named through the environment: the test stub's. (With
    # none named, sfxtool trusts the keys it was built with: the native table covers that.)
    code, said = verify(cfg, installer, trusted_from_env=cfg.keys)
    print("%s: program %s (exit 0x%08X); verify exit %d: %s" % (case.name, "ran" if ran else "refused",
                                                                out.exit_code, code, said))
    # "verified" only for what the program runs, and only under the keys the user trusts.
    if (code == 0) != (ran and not case.md5_mode and case.trusted_keys):
        problems.append("verify exit %d, the program %s: %s" % (code, "ran" if ran else "refused", said))
    if case.says not in said or len(said.splitlines()) != 1:
        problems.append("verify said %r, expected one line with %r" % (said, case.says))
    if case.md5_mode:
        code, said = verify(cfg, installer, "--mode", "md5", trusted_from_env=cfg.keys)
        if (code == 0) != ran:
            problems.append("verify --mode md5 exit %d, the program %s: %s" % (code, "ran" if ran else "refused",
                                                                               said))
    code, said = verify(cfg, installer, "--public-keys", cfg.keys)
    trusted_ok = case.runs and case.trusted_says == "verified"
    if (code == 0) != trusted_ok or case.trusted_says not in said:
        problems.append("verify --public-keys (the stub's keys) exit %d: %r, expected %r" % (code, said,
                                                                                           case.trusted_says))
    return problems


def main():
    return scenario_main(__doc__, TABLE, run_case)


if __name__ == "__main__":
    sys.exit(main())

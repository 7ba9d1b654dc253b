"""Code-signed installers started under wine: the real program, built into an installer
with its own block and an Authenticode signature (a throwaway CA and code-signing
certificate made at test time), finds its block right before the certificate table,
checks it and runs the main program. One table of scenarios:

  python3 -m tests.signature.authenticode_wine --list
  python3 -m tests.signature.authenticode_wine --config build/win/tests/wine/e2e_config.json --scenario NAME
"""
import os
import shutil
import struct
import sys
from dataclasses import dataclass
from typing import Optional

from tests.harness.command import Fail, output
from tests.harness.installer import build, build_installer, sfxtool
from tests.harness.installer_run import plain_problems, run_in_user_temp, summary
from tests.harness.launcher_text import FILE_INVALID, MSI_SUCCESS, STEP0_TEXT, report
from tests.harness.pe import Pe
from tests.harness.scenario import scenario_main
from tests.harness.token import make_code_signing_certificates
from tests.harness.wine import ensure_unmanaged_windows


def _certificates(folder):
    """A CA and a code-signing certificate it issued, made once per work folder."""
    return make_code_signing_certificates(os.path.join(folder, "codesign"), "sfxstub wine test")


def signed(cfg, out, folder):
    """Built and code-signed in one step; both checks must accept it before it runs."""
    cert, key, ca = _certificates(folder)
    build(cfg, out, folder, cmdline=None, extra=("--authenticode", cert, key))
    output("osslsigncode", "verify", "-CAfile", ca, "-in", out)
    said = sfxtool(cfg, "verify", "--public-keys", cfg.keys, "--authenticode-ca", ca, "--require-authenticode", out)
    if "Authenticode: valid" not in said:
        raise Fail("sfxtool verify did not find a valid code signature: %s" % said)
    pe = Pe.read(out)
    data, table, size = pe.data, pe.certificates_at, pe.certificates_size
    if table == 0 or table + size != len(data):
        raise Fail("%s: no certificate table at its end (%d, %d)" % (out, table, size))
    return data, table, size


PLACES = ("dos_header", "main_entry", "trailer", "own_block", "table")


def changed(place):
    """A recipe: the signed installer with one byte changed at a place. In front of the
    certificate table both signatures break; inside it only the code signature does."""
    def recipe(cfg, out, folder):
        data, table, size = signed(cfg, out, folder)
        block = data.rfind(b"VLMSignd", 0, table) - 40
        listing = sfxtool(cfg, "list", out)
        entry = int(listing.split("main:")[1].split("offset")[1].split(",")[0])
        at = {"dos_header": 0x3B, "main_entry": entry + 100, "trailer": block - 3, "own_block": block + 5,
              "table": table + size // 2}[place]
        with open(out, "r+b") as f:
            f.seek(at)
            byte = f.read(1)[0]
            f.seek(at)
            f.write(bytes([byte ^ 0x01]))
    return recipe


def checksum_filled_in(cfg, out, folder):
    """The header's checksum as a code signer fills it in, not put back to the 0 that the
    own block signed: the code signature still holds, the own block does not."""
    signed(cfg, out, folder)
    checksum_at = Pe.read(out).checksum_at
    with open(out, "r+b") as f:
        f.seek(checksum_at)
        f.write(struct.pack("<I", 0x001D01F0))
    output("osslsigncode", "verify", "-CAfile", _certificates(folder)[2], "-in", out)


def code_signed_after_build(cfg, out, folder):
    """The order that cannot work: a plain build, then a code signer that fills in the
    header's checksum and certificate entry, which the own block had signed as they were."""
    cert, key, ca = _certificates(folder)
    plain = out + ".plain"
    build(cfg, plain, folder, cmdline=None)
    if os.path.exists(out):
        os.remove(out)
    output("osslsigncode", "sign", "-certs", cert, "-key", key, "-in", plain, "-out", out)
    os.remove(plain)
    output("osslsigncode", "verify", "-CAfile", ca, "-in", out)


RECIPES = {"signed": signed, "checksum_filled_in": checksum_filled_in,
           "code_signed_after_build": code_signed_after_build, **{"changed_" + p: changed(p) for p in PLACES}}


@dataclass
class Case:
    name: str
    installer: str          # name in RECIPES
    args: str
    setup_exit: str         # the stand-in main program's exit code
    exit: int               # the installer's expected full exit code
    starts: int = 1
    box: Optional[str] = None


def cases():
    return [
        Case("signed_exit_code", "signed", "/x", "0x7", 7),
        Case("signed_msi", "signed", "/msi", hex(MSI_SUCCESS), 0),
        Case("changed_table", "changed_table", "/x", "0x2a", 42),
    ] + [
        Case("changed_" + place, "changed_" + place, "", "0", FILE_INVALID, starts=0,
             box=report(FILE_INVALID, STEP0_TEXT))
        for place in PLACES if place != "table"
    ] + [
        Case("checksum_filled_in", "checksum_filled_in", "", "0", 1006, starts=0, box=report(1006, STEP0_TEXT)),
        Case("code_signed_after_build", "code_signed_after_build", "", "0", 1006, starts=0,
             box=report(1006, STEP0_TEXT)),
    ]


def run_case(cfg, case):
    cfg.require()
    for need in ("osslsigncode", "openssl"):
        if shutil.which(need) is None:
            raise Fail("%s is not installed (scripts/setup.sh installs it)" % need)
    installer = build_installer(cfg, "authenticode_" + case.installer, RECIPES[case.installer])
    rundir = os.path.join(cfg.work, "authenticode_" + case.name)
    shutil.rmtree(rundir, ignore_errors=True)
    os.makedirs(rundir)
    ensure_unmanaged_windows(cfg)
    out = run_in_user_temp(cfg, rundir, installer, case.args, {"SFX_SETUP_EXIT": case.setup_exit})
    problems = plain_problems(out, case.exit, case.box, case.starts)
    for run in out.setup_runs:
        if not run.cmdline.split('" ', 1)[-1].startswith(case.args + " /srcpath "):
            problems.append("the main program received %r, expected %r first" % (run.cmdline, case.args))
    print(summary(case.name, out))
    return problems


if __name__ == "__main__":
    sys.exit(scenario_main(__doc__, cases(), run_case))

#!/usr/bin/python3
"""Code-signed installers started under wine: the real program, built into an installer
with its own block and an Authenticode signature (a throwaway CA and code-signing
certificate made at test time), finds its block right before the certificate table,
checks it and runs the main program. One table of scenarios:

  authenticode_wine.py --list
  authenticode_wine.py --config build/win/tests/wine/e2e_config.json --scenario NAME
"""
import os
import shutil
import struct
import subprocess
import sys
from dataclasses import dataclass
from typing import Optional

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
from e2e import STEP0_TEXT, report  # noqa: E402
from e2e_wine import (Fail, build_installer, ensure_unmanaged_windows, prefix_temp,  # noqa: E402
                      run_installer, scenario_main, sfxtool, work_folders)
from installers import _samples  # noqa: E402

MSI_SUCCESS = 0x20000000


def _run(*args):
    r = subprocess.run(list(args), capture_output=True, text=True)
    if r.returncode != 0:
        raise Fail("%s failed: %s" % (" ".join(args), (r.stderr or r.stdout).strip()))
    return r.stdout


def _certificates(folder):
    """A CA and a code-signing certificate it issued, made once per work folder."""
    d = os.path.join(folder, "codesign")
    if not os.path.exists(os.path.join(d, "signer.pem")):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        p = lambda n: os.path.join(d, n)  # noqa: E731
        with open(p("leaf.cnf"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
        _run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"),
             "-days", "2", "-subj", "/CN=sfxstub wine test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign")
        _run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("signer.key"), "-out", p("signer.csr"),
             "-subj", "/CN=sfxstub wine test signer")
        _run("openssl", "x509", "-req", "-in", p("signer.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
             "-CAcreateserial", "-out", p("signer.pem"), "-days", "2", "-extfile", p("leaf.cnf"))
    return os.path.join(d, "signer.pem"), os.path.join(d, "signer.key"), os.path.join(d, "ca.pem")


def signed(cfg, out, folder):
    """Built and code-signed in one step; both checks must accept it before it runs."""
    pkg, txt = _samples(folder)
    cert, key, ca = _certificates(folder)
    sfxtool(cfg, "build", "--force", "--stub", cfg.stub, "--main", cfg.demo_setup, "--package", pkg, "--text", txt,
            "--name", "Velmo Demo", "--keys", cfg.keys, "--authenticode", cert, key, "-o", out)
    _run("osslsigncode", "verify", "-CAfile", ca, "-in", out)
    said = sfxtool(cfg, "verify", "--public-keys", cfg.keys, "--authenticode-ca", ca, "--require-authenticode", out)
    if "Authenticode: valid" not in said:
        raise Fail("sfxtool verify did not find a valid code signature: %s" % said)
    with open(out, "rb") as f:
        data = f.read()
    header = struct.unpack_from("<I", data, 60)[0]
    table, size = struct.unpack_from("<II", data, header + 4 + 20 + 96 + 4 * 8)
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
    with open(out, "r+b") as f:
        header = struct.unpack_from("<I", f.read(64), 60)[0]
        f.seek(header + 4 + 20 + 64)
        f.write(struct.pack("<I", 0x001D01F0))
    _run("osslsigncode", "verify", "-CAfile", _certificates(folder)[2], "-in", out)


def code_signed_after_build(cfg, out, folder):
    """The order that cannot work: a plain build, then a code signer that fills in the
    header's checksum and certificate entry, which the own block had signed as they were."""
    pkg, txt = _samples(folder)
    cert, key, ca = _certificates(folder)
    plain = out + ".plain"
    sfxtool(cfg, "build", "--force", "--stub", cfg.stub, "--main", cfg.demo_setup, "--package", pkg, "--text", txt,
            "--name", "Velmo Demo", "--keys", cfg.keys, "-o", plain)
    if os.path.exists(out):
        os.remove(out)
    _run("osslsigncode", "sign", "-certs", cert, "-key", key, "-in", plain, "-out", out)
    os.remove(plain)
    _run("osslsigncode", "verify", "-CAfile", ca, "-in", out)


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
        Case("changed_" + place, "changed_" + place, "", "0", 1006, starts=0, box=report(1006, STEP0_TEXT))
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
    temp = prefix_temp(cfg)
    before = work_folders(temp[1])
    out = run_installer(cfg, rundir, installer, case.args, {"SFX_SETUP_EXIT": case.setup_exit})
    problems = []
    if out.exit_code != case.exit:
        problems.append("exit code 0x%08X, expected 0x%08X" % (out.exit_code, case.exit))
    want_boxes = [case.box] if case.box is not None else []
    if out.boxes != want_boxes:
        problems.append("message boxes %r, expected %r" % (out.boxes, want_boxes))
    if len(out.setup_runs) != case.starts:
        problems.append("main program started %d times, expected %d" % (len(out.setup_runs), case.starts))
    for run in out.setup_runs:
        if not run.cmdline.split('" ', 1)[-1].startswith(case.args + " /srcpath "):
            problems.append("the main program received %r, expected %r first" % (run.cmdline, case.args))
    leftover = work_folders(temp[1]) - before
    if leftover:
        problems.append("working folders left in TEMP: %s" % sorted(leftover))
    print("%s: exit 0x%08X, boxes %r, starts %d" % (case.name, out.exit_code, out.boxes, len(out.setup_runs)))
    return problems



if __name__ == "__main__":
    sys.exit(scenario_main(__doc__, cases(), run_case))

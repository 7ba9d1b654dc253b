#!/usr/bin/python3
"""An installer built and signed entirely from a PKCS#11 token, started under wine: the
test key sets (whose public halves the program under test carries) and an RSA
code-signing key with its certificate imported into a SoftHSM2 token made for the run;
both signatures made in the token; the program checks its block and runs the main
program. One table of scenarios:

  pkcs11_wine.py --list
  pkcs11_wine.py --config build/win/tests/wine/e2e_config.json --scenario NAME
"""
import os
import subprocess
import sys
from dataclasses import dataclass

sys.dont_write_bytecode = True  # nothing written into the source tree
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "wine"))
sys.path.insert(0, here)
from e2e_wine import (Fail, build_installer, ensure_unmanaged_windows, prefix_temp,  # noqa: E402
                      run_installer, scenario_main, work_folders)
from installers import _samples  # noqa: E402
from softhsm import SoftHsm, make_code_signing_certificates, missing_tools  # noqa: E402

SKIP = 77
PIN = "52071-pin"
TOKEN = "Release"
MSI_SUCCESS = 0x20000000


def _run(args, env):
    r = subprocess.run(args, capture_output=True, text=True, env=env)
    if r.returncode != 0:
        raise Fail("%s failed (%d): %s" % (" ".join(args[:2]), r.returncode, (r.stderr or r.stdout).strip()))
    return r.stdout


def from_token(cfg, out, folder):
    """Every signature made in the token: the DSA sets by --keys URI, the code signature
    by key and certificate URIs; osslsigncode and sfxtool verify both accept the file."""
    pkg, txt = _samples(folder)
    certs = os.path.join(folder, "token-codesign")
    os.makedirs(certs, exist_ok=True)
    cert, key, ca = make_code_signing_certificates(certs)
    hsm = SoftHsm(os.path.join(folder, "token-softhsm"), PIN)
    hsm.init_token(TOKEN)
    hsm.import_key_sets(TOKEN, cfg.keys)
    hsm.import_code_signing(TOKEN, key, cert)
    codesign = "pkcs11:token=%s;object=codesign" % TOKEN
    env = hsm.env()
    _run([cfg.sfxtool, "build", "--stub", cfg.stub, "--main", cfg.demo_setup, "--package", pkg, "--text", txt,
          "--name", "Velmo Demo", "--keys", "pkcs11:token=" + TOKEN, "--authenticode", codesign, codesign,
          "--authenticode-ca", ca, "-q", "-o", out], env)
    _run(["osslsigncode", "verify", "-CAfile", ca, "-in", out], env)
    said = _run([cfg.sfxtool, "verify", "--public-keys", cfg.keys, "--authenticode-ca", ca, "--require-authenticode",
                 out], env)
    if "Authenticode: valid" not in said or "verified: binary block" not in said:
        raise Fail("sfxtool verify did not accept both signatures: %s" % said)


@dataclass
class Case:
    name: str
    args: str
    setup_exit: str  # the stand-in main program's exit code
    exit: int        # the installer's expected full exit code


def cases():
    return [Case("token_signed_exit_code", "/x", "0x7", 7), Case("token_signed_msi", "/msi", hex(MSI_SUCCESS), 0)]


def run_case(cfg, case):
    cfg.require()
    installer = build_installer(cfg, "pkcs11_from_token", from_token)
    rundir = os.path.join(cfg.work, "pkcs11_" + case.name)
    os.makedirs(rundir, exist_ok=True)
    ensure_unmanaged_windows(cfg)
    temp = prefix_temp(cfg)
    before = work_folders(temp[1])
    out = run_installer(cfg, rundir, installer, case.args, {"SFX_SETUP_EXIT": case.setup_exit})
    problems = []
    if out.exit_code != case.exit:
        problems.append("exit code 0x%08X, expected 0x%08X" % (out.exit_code, case.exit))
    if out.boxes:
        problems.append("message boxes %r, expected none" % out.boxes)
    if len(out.setup_runs) != 1:
        problems.append("main program started %d times, expected once" % len(out.setup_runs))
    leftover = work_folders(temp[1]) - before
    if leftover:
        problems.append("working folders left in TEMP: %s" % sorted(leftover))
    print("%s: exit 0x%08X, boxes %r, starts %d" % (case.name, out.exit_code, out.boxes, len(out.setup_runs)))
    return problems


if __name__ == "__main__":
    if "--list" not in sys.argv and missing_tools():
        print("SKIP: not installed: %s (scripts/setup.sh installs them)" % ", ".join(missing_tools()))
        sys.exit(SKIP)
    sys.exit(scenario_main(__doc__, cases(), run_case))

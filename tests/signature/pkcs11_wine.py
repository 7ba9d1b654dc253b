"""An installer built and signed entirely from a PKCS#11 token, started under wine: the
test key sets (whose public halves the program under test carries) and an RSA
code-signing key with its certificate imported into a SoftHSM2 token made for the run;
both signatures made in the token; the program checks its block and runs the main
program. One table of scenarios:

  python3 -m tests.signature.pkcs11_wine --list
  python3 -m tests.signature.pkcs11_wine --config build/win/tests/wine/e2e_config.json --scenario NAME
"""
import os
import sys
from dataclasses import dataclass

from tests.harness.command import Fail, output
from tests.harness.installer import build, build_installer
from tests.harness.installer_run import plain_problems, run_in_user_temp, summary
from tests.harness.launcher_text import MSI_SUCCESS
from tests.harness.scenario import scenario_main
from tests.harness.token import SoftHsm, make_code_signing_certificates, missing_tools
from tests.harness.wine import ensure_unmanaged_windows

SKIP = 77
PIN = "52071-pin"
TOKEN = "Release"


def from_token(cfg, out, folder):
    """Every signature made in the token: the DSA sets by --keys URI, the code signature
    by key and certificate URIs; osslsigncode and sfxtool verify both accept the file."""
    cert, key, ca = make_code_signing_certificates(os.path.join(folder, "token-codesign"))
    hsm = SoftHsm(os.path.join(folder, "token-softhsm"), PIN)
    hsm.init_token(TOKEN)
    hsm.import_key_sets(TOKEN, cfg.keys)
    hsm.import_code_signing(TOKEN, key, cert)
    codesign = "pkcs11:token=%s;object=codesign" % TOKEN
    env = hsm.env()
    build(cfg, out, folder, cmdline=None, keys="pkcs11:token=" + TOKEN,
          extra=("--authenticode", codesign, codesign, "--authenticode-ca", ca, "-q"), env=env)
    output("osslsigncode", "verify", "-CAfile", ca, "-in", out, env=env)
    said = output(cfg.sfxtool, "verify", "--public-keys", cfg.keys, "--authenticode-ca", ca, "--require-authenticode",
                  out, env=env)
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
    out = run_in_user_temp(cfg, rundir, installer, case.args, {"SFX_SETUP_EXIT": case.setup_exit})
    print(summary(case.name, out))
    return plain_problems(out, case.exit, None, 1)


if __name__ == "__main__":
    if "--list" not in sys.argv and missing_tools():
        print("SKIP: not installed: %s (scripts/setup.sh installs them)" % ", ".join(missing_tools()))
        sys.exit(SKIP)
    sys.exit(scenario_main(__doc__, cases(), run_case))

"""Signing with keys in a PKCS#11 token: a SoftHSM2 token made for each run in the work
folder (its own SOFTHSM2_CONF), holding the test key sets and an RSA code-signing key
with its certificate. One case per run:

  python3 -m tests.signature.pkcs11 SFXTOOL KEYDIR WORKDIR CASE

  token_build    an installer built and code-signed entirely from the token: osslsigncode
                 and sfxtool verify accept it; one built from the same keys as files
                 verifies too, and sfxtool compare finds only the signatures differ; sign --key URI with the PIN from pin-source=file:;
                 the PIN reaches osslsigncode on its standard input, never in its arguments
  keygen         keygen --pkcs11 makes the four sets in the token (private halves
                 sensitive, never extractable), writes only public files, refuses to
                 replace them without --force; an installer signed with them verifies
  failures       wrong PIN, no PIN, missing objects, missing token, missing module, a PIN
                 in the URI: one line each, exit non-zero, no output and no work files left,
                 a file signed in place left as it was, the PIN never printed
  encrypted_key  an encrypted PEM code-signing key, its passphrase from
                 SFX_AUTHENTICODE_PASSPHRASE or --authenticode-pass-file, never in
                 osslsigncode's arguments; a missing or wrong passphrase is one line
"""
import os
import re
import shutil
import stat
import sys

from tests.harness import stub_key_table
from tests.harness.command import Fail, run
from tests.harness.installer import native_inputs
from tests.harness.scenario import case_main
from tests.harness.token import SoftHsm, make_code_signing_certificates, missing_tools

PIN = "73915-pin"          # distinctive: it must appear in no output
PASSPHRASE = "olive-31-ridge"
TOKEN = "Release"


class Setup:
    def __init__(self, tool, keys, work):
        self.tool, self.keys, self.work = tool, keys, work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        self.cert, self.cert_key, self.ca = make_code_signing_certificates(work)
        self.hsm = SoftHsm(self.path("softhsm"), PIN)
        self.hsm.init_token(TOKEN)
        self.hsm.import_key_sets(TOKEN, keys)
        self.hsm.import_code_signing(TOKEN, self.cert_key, self.cert)
        self.spy_log = self.path("osslsigncode.args")
        self.spy = self.path("osslsigncode-spy.sh")
        with open(self.spy, "w") as f:
            # Records each argument on a line of its own, then runs the real program.
            f.write('#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done >> "%s"\nexec osslsigncode "$@"\n'
                    % self.spy_log)
        os.chmod(self.spy, 0o755)
        native_inputs(work, keys)

    def path(self, name):
        return os.path.join(self.work, name)

    def make_stub(self, keys, name):
        """A real PE program carrying the key table of KEYS' public halves and an empty
        binding slot, as sfxtool build asks of a stub."""
        return stub_key_table.compile_stub(keys, self.path(name))

    def env(self, **kw):
        return self.hsm.env(SFX_OSSLSIGNCODE=self.spy, **kw)

    def build(self, out, keys, *extra, ok=True, env=None, stub=None):
        return run(self.tool, "build", "--stub", stub or self.path("stub.exe"), "--main", self.path("setup.exe"),
                   "--text", self.path("servers.ini"), "--name", "Velmo Setup", "--keys", keys, "-q", *extra,
                   "-o", out, ok=ok,
                   env=env if env is not None else self.env())

    def verify(self, path, public_keys, authenticode=True):
        args = ["--authenticode-ca", self.ca, "--require-authenticode"] if authenticode else []
        r = run(self.tool, "verify", "--public-keys", public_keys, *args, path, ok=None)
        if r.returncode != 0 or "verified: binary block" not in r.stdout:
            raise Fail("sfxtool verify refused %s: %s%s" % (path, r.stdout, r.stderr))
        if authenticode:
            run("osslsigncode", "verify", "-CAfile", self.ca, "-in", path)

    def secrets_passed_safely(self, secret):
        """osslsigncode was run, read its secret from standard input, and never saw it as an argument."""
        with open(self.spy_log) as f:
            args = f.read().split("\n")
        if secret in args or any(secret in a for a in args):
            raise Fail("a secret reached osslsigncode's arguments")
        if "-readpass" not in args or args[args.index("-readpass") + 1] != "-":
            raise Fail("osslsigncode was not told to read its secret from standard input: %r" % args)
        os.remove(self.spy_log)


TOKEN_URI = "pkcs11:token=" + TOKEN
CODESIGN_URI = TOKEN_URI + ";object=codesign"


def case_token_build(s):
    from_token = s.path("token.exe")
    s.build(from_token, TOKEN_URI, "--authenticode", CODESIGN_URI, CODESIGN_URI, "--authenticode-ca", s.ca)
    s.verify(from_token, s.keys)
    s.secrets_passed_safely(PIN)

    # The certificate from a file, the key in the token; the same keys as files.
    from_files = s.path("files.exe")
    s.build(from_files, s.keys, "--authenticode", s.cert, s.cert_key, env=s.hsm.env(pin=False, module=False))
    s.verify(from_files, s.keys)
    mixed = s.path("mixed.exe")
    s.build(mixed, s.keys, "--authenticode", s.cert, CODESIGN_URI)
    s.verify(mixed, s.keys)
    # A rebuild signed from the token holds the same program, template and entries as the
    # one signed from key files: only the signatures (the token's own nonces) differ.
    r = run(s.tool, "compare", from_files, from_token, ok=None)
    if r.returncode != 0 or "only signatures differ" not in r.stdout:
        raise Fail("sfxtool compare finds more than signatures differ between the file-key and the token "
                   "build: %s%s" % (r.stdout, r.stderr))

    # One key by URI, the PIN from a file named in the URI (no SFX_PKCS11_PIN).
    pin_file = s.path("pin.txt")
    with open(pin_file, "w") as f:
        f.write(PIN + "\n")
    text = s.path("signed.ini")
    shutil.copy(s.path("servers.ini"), text)
    r = run(s.tool, "sign", "--kind", "text", "--key", CODESIGN_URI.replace("codesign", "set0") +
            "?pin-source=file:" + pin_file, text, env=s.env(SFX_PKCS11_PIN=""))
    if PIN in r.stdout + r.stderr or "pin-source" in r.stdout:
        raise Fail("sign printed the PIN or its source: %r" % r.stdout)
    r = run(s.tool, "verify", "--public-keys", s.keys, text)
    if "text block" not in r.stdout or "key set 0" not in r.stdout:
        raise Fail("the token's text block does not verify under set 0: %r" % r.stdout)
    # The key by id, the token's name %-escaped as RFC 7512 allows.
    by_id = s.path("by-id.exe")
    run(s.tool, "sign", "--kind", "binary", "--key", "pkcs11:token=Rel%65ase;id=%01", "-o", by_id, s.path("setup.exe"),
        env=s.env())
    r = run(s.tool, "verify", "--public-keys", s.keys, by_id)
    if "key set 1" not in r.stdout:
        raise Fail("the key of id 01 did not sign as set 1: %r" % r.stdout)
    # A binary block from --keys with the token: set 1.
    resigned = s.path("resigned.exe")
    run(s.tool, "sign", "--kind", "binary", "--keys", TOKEN_URI, "-o", resigned, s.path("setup.exe"), env=s.env())
    r = run(s.tool, "verify", "--public-keys", s.keys, resigned)
    if "key set 1" not in r.stdout:
        raise Fail("sign --keys URI did not sign with set 1: %r" % r.stdout)


def case_keygen(s):
    hsm = SoftHsm(s.path("fresh"), PIN)
    hsm.init_token("Fresh")
    env = hsm.env()
    keys = s.path("token-keys")
    r = run(s.tool, "keygen", "--pkcs11", "pkcs11:token=Fresh", keys, env=env)
    made = sorted(os.listdir(keys))
    if made != ["set%d.pub.pem" % i for i in range(4)]:
        raise Fail("keygen --pkcs11 wrote %s, expected only the four public files" % made)
    private = {}
    for block in re.split(r"\n(?=\S)", hsm.list_objects("Fresh").strip()):
        label = re.search(r"label:\s+(\S+)", block)
        if block.startswith("Private Key Object") and label:
            private[label.group(1)] = block
    if sorted(private) != ["set%d" % i for i in range(4)]:
        raise Fail("the token holds the private keys %s, expected set0 .. set3" % sorted(private))
    for label, block in sorted(private.items()):
        # pkcs11-tool names DSA keys "unknown key algorithm 1" (CKK_DSA).
        if not ("DSA" in block or "key algorithm 1" in block) or "never extractable" not in block \
                or "sensitive" not in block:
            raise Fail("private key %s is not a sensitive, never extractable DSA key:\n%s" % (label, block))
    if hsm.list_objects("Fresh").count("Public Key Object") != 4:
        raise Fail("the token does not hold the four public keys")
    for i in range(4):
        r = run("openssl", "pkey", "-pubin", "-in", os.path.join(keys, "set%d.pub.pem" % i), "-text", "-noout")
        if "1024 bit" not in r.stdout:
            raise Fail("set%d.pub.pem is no 1024-bit DSA key: %s" % (i, r.stdout[:80]))

    out = s.path("fresh.exe")
    fresh_stub = s.make_stub(keys, "fresh-stub.exe")
    s.build(out, "pkcs11:token=Fresh", env=hsm.env(), stub=fresh_stub)
    s.verify(out, keys, authenticode=False)
    if run(s.tool, "verify", "-q", "--public-keys", s.keys, out, ok=None).returncode == 0:
        raise Fail("an installer signed with the new token keys verifies under other keys")

    before = {n: open(os.path.join(keys, n)).read() for n in made}
    r = run(s.tool, "keygen", "--pkcs11", "pkcs11:token=Fresh", keys, env=env, ok=False)
    if "--force" not in r.stderr or {n: open(os.path.join(keys, n)).read() for n in made} != before:
        raise Fail("keygen over existing sets: %r, files changed" % r.stderr)
    run(s.tool, "keygen", "--force", "-q", "--pkcs11", "pkcs11:token=Fresh", keys, env=env)
    if {n: open(os.path.join(keys, n)).read() for n in made} == before:
        raise Fail("keygen --force kept the old public keys")
    if hsm.list_objects("Fresh").count("Private Key Object") != 4:
        raise Fail("keygen --force left the old keys in the token beside the new")
    out2 = s.path("fresh2.exe")
    s.build(out2, "pkcs11:token=Fresh", env=hsm.env(), stub=s.make_stub(keys, "fresh2-stub.exe"))
    s.verify(out2, keys, authenticode=False)

    # Refusals leave the token and the folder as they were: a token that already holds
    # one of the sets, and a wrong PIN.
    hsm.init_token("Partial")
    hsm.import_key_sets("Partial", s.keys, sets=[2])
    for name, env, words in (("a set already there", hsm.env(), "already holds set2"),
                             ("wrong PIN", hsm.env(pin="00000"), "wrong PIN")):
        folder = s.path("refused-keys")
        r = run(s.tool, "keygen", "--pkcs11", "pkcs11:token=Partial", folder, env=env, ok=False)
        if words not in r.stderr or len(r.stderr.strip().split("\n")) != 1 or os.path.exists(folder):
            raise Fail("keygen --pkcs11, %s: %r, folder made: %s" % (name, r.stderr, os.path.exists(folder)))
        if hsm.list_objects("Partial").count("Private Key Object") != 1:
            raise Fail("keygen --pkcs11, %s: the token's keys changed" % name)


def leftovers(s):
    return [n for n in os.listdir(s.work) if ".parts-" in n or ".authenticode-" in n or ".signing-" in n]


def case_failures(s):
    s.hsm.init_token("Empty")
    wrong = s.env(SFX_PKCS11_PIN="00000")
    no_pin = s.hsm.env(pin=False)
    no_module = s.hsm.env(module=False)
    bad_module = ["--pkcs11-module", s.path("no-such-module.so")]
    auth = ["--authenticode", CODESIGN_URI, CODESIGN_URI]
    rows = [
        # name, keys, extra arguments, environment, words of the one line
        ("wrong PIN", TOKEN_URI, [], wrong, "wrong PIN"),
        ("wrong PIN, code signing only", s.keys, auth, wrong, "wrong PIN"),
        ("no PIN", TOKEN_URI, [], no_pin, "SFX_PKCS11_PIN"),
        ("no key sets in the token", "pkcs11:token=Empty", [], s.env(), "no DSA private key set0"),
        ("no code-signing key", s.keys, ["--authenticode", s.cert, TOKEN_URI + ";object=nosuch"], s.env(),
         "no private key object nosuch"),
        ("no certificate", s.keys, ["--authenticode", TOKEN_URI + ";object=nosuch", CODESIGN_URI], s.env(),
         "no certificate object nosuch"),
        ("no such token", "pkcs11:token=Nowhere", [], s.env(), "no token Nowhere"),
        ("module missing", TOKEN_URI, bad_module, s.env(), "cannot load the PKCS#11 module"),
        ("module missing, code signing only", s.keys, bad_module + auth, s.env(), "cannot load the PKCS#11 module"),
        ("no module given", TOKEN_URI, [], no_module, "--pkcs11-module"),
        ("PIN in the URI", TOKEN_URI + "?pin-value=" + PIN, [], s.env(), "pin-value"),
        ("an object for --keys", TOKEN_URI + ";object=set0", [], s.env(), "--key"),
        ("unknown URI attribute", TOKEN_URI + ";colour=blue", [], s.env(), "\"colour\" is unknown"),
        ("bad escape in the URI", "pkcs11:token=Rel%6", [], s.env(), "%-escape"),
        ("a PIN source that runs a program", TOKEN_URI + "?pin-source=|/bin/cat", [], s.hsm.env(pin=False),
         "must name a file"),
        ("a PIN file that is not there", TOKEN_URI + "?pin-source=file:" + s.path("no-pin"), [], s.hsm.env(pin=False),
         "cannot read the PIN file"),
    ]
    problems = []
    out = s.path("failed.exe")
    for name, keys, extra, env, words in rows:
        r = s.build(out, keys, *extra, ok=None, env=env)
        lines = r.stderr.strip().split("\n")
        if r.returncode == 0 or len(lines) != 1 or not lines[0].startswith("sfxtool: ") or words not in lines[0]:
            problems.append("%s: exit %d, stderr %r (want one line with %r)" % (name, r.returncode, r.stderr, words))
        if PIN in r.stdout + r.stderr:
            problems.append("%s: the PIN was printed" % name)
        if os.path.exists(out) or leftovers(s):
            problems.append("%s: left %s" % (name, [out] * os.path.exists(out) + leftovers(s)))
            if os.path.exists(out):
                os.remove(out)

    # Signing in place with a wrong PIN leaves the file as it was, for both commands.
    target = s.path("inplace.exe")
    s.build(target, s.keys, env=s.hsm.env(pin=False, module=False))
    before = open(target, "rb").read()
    for args in (["--keys", TOKEN_URI], ["--authenticode", s.cert, CODESIGN_URI]):
        r = run(s.tool, "sign", "--kind", "binary", *args, target, env=wrong, ok=None)
        if r.returncode == 0 or "wrong PIN" not in r.stderr or len(r.stderr.strip().split("\n")) != 1:
            problems.append("sign %s with a wrong PIN: exit %d, %r" % (args[0], r.returncode, r.stderr))
        if open(target, "rb").read() != before or leftovers(s):
            problems.append("sign %s with a wrong PIN changed the file or left work files" % args[0])
    if problems:
        raise Fail("; ".join(problems))


def case_encrypted_key(s):
    encrypted = s.path("signer.enc.key")
    run("openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", s.cert_key, "-out", encrypted,
        "-passout", "pass:" + PASSPHRASE)
    pass_file = s.path("passphrase.txt")
    with open(pass_file, "w") as f:
        f.write(PASSPHRASE + "\n")
    os.chmod(pass_file, stat.S_IRUSR | stat.S_IWUSR)
    files_only = s.hsm.env(pin=False, module=False, SFX_OSSLSIGNCODE=s.spy)
    auth = ["--authenticode", s.cert, encrypted]

    out = s.path("from-env.exe")
    s.build(out, s.keys, *auth, env=dict(files_only, SFX_AUTHENTICODE_PASSPHRASE=PASSPHRASE))
    s.verify(out, s.keys)
    s.secrets_passed_safely(PASSPHRASE)
    out = s.path("from-file.exe")
    s.build(out, s.keys, *auth, "--authenticode-pass-file", pass_file, env=files_only)
    s.verify(out, s.keys)
    s.secrets_passed_safely(PASSPHRASE)

    problems = []
    out = s.path("refused.exe")
    for name, env, words in (("no passphrase", files_only, "SFX_AUTHENTICODE_PASSPHRASE"),
                             ("wrong passphrase", dict(files_only, SFX_AUTHENTICODE_PASSPHRASE="nope"),
                              "passphrase does not open")):
        r = s.build(out, s.keys, *auth, ok=None, env=env)
        lines = r.stderr.strip().split("\n")
        if r.returncode == 0 or len(lines) != 1 or words not in lines[0]:
            problems.append("%s: exit %d, %r" % (name, r.returncode, r.stderr))
        if os.path.exists(out) or leftovers(s) or PASSPHRASE in r.stdout + r.stderr:
            problems.append("%s: output or work files left, or the passphrase printed" % name)
    if problems:
        raise Fail("; ".join(problems))


CASES = {"token_build": case_token_build, "keygen": case_keygen, "failures": case_failures,
         "encrypted_key": case_encrypted_key}


def main():
    return case_main(sys.argv[1:], __doc__, CASES, Setup, needs=("i686-w64-mingw32-gcc",), missing=missing_tools)


if __name__ == "__main__":
    sys.exit(main())

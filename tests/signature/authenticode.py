"""An installer with both signatures: its own binary block and an Authenticode signature
made by osslsigncode with a throwaway CA and code-signing certificate (made here, at test
time). One case per run:

  python3 -m tests.signature.authenticode SFXTOOL KEYDIR WORKDIR CASE

  signed_build   sfxtool build --authenticode: both checks accept the file; a changed byte
                 in the signed part fails both, in the certificate table only the code
                 signature, in the header's checksum only the own block
  resign         sfxtool sign --authenticode on a plain installer and again on its output
  size_changes   a certificate table whose size differs from the first signing: signed
                 again with the new size, or refused with the output left alone; a
                 timestamp (from a local timestamping key) inside the learnt size
  refusals       no osslsigncode, a key that is not the certificate's, a text block, an
                 MD5 file block, a file that is no PE image
"""
import os
import re
import shutil
import struct
import sys

from tests.harness.command import Fail, run
from tests.harness.installer import flip_byte, native_inputs
from tests.harness.pe import Pe
from tests.harness.scenario import case_main
from tests.harness.token import issue_certificate, make_ca

TAG = b"VLMSignd"
ARCHIVE_MAGIC = b"VLMsetupSelfExt2"


class Setup:
    def __init__(self, tool, keys, work):
        self.tool, self.keys, self.work = tool, keys, work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        self.make_certificates()
        self.make_inputs()

    def path(self, name):
        return os.path.join(self.work, name)

    def make_certificates(self):
        """A CA and a code-signing certificate it issued; a second CA to carry as a chain."""
        self.ca = make_ca(self.work, "ca", "/CN=sfxstub test ca")
        make_ca(self.work, "other_ca", "/CN=sfxstub test other_ca")
        self.sign_args = ["--authenticode", *issue_certificate(self.work, self.ca, "/CN=sfxstub test signer")]

    def make_inputs(self):
        # A real PE program that carries the stub's key table for the test keys and an
        # empty binding slot, as sfxtool build asks of a stub; a main program; a text file.
        native_inputs(self.work, self.keys)

    def build(self, out, *extra, ok=True, env=None):
        return run(self.tool, "build", "--stub", self.path("stub.exe"), "--main", self.path("setup.exe"),
                   "--text", self.path("servers.ini"), "--keys", self.keys, *extra, "-o", out, ok=ok, env=env)

    def own_block_holds(self, path):
        return run(self.tool, "verify", "-q", "--public-keys", self.keys, path, ok=None).returncode == 0

    def authenticode_holds(self, path):
        return run("osslsigncode", "verify", "-CAfile", self.path("ca.pem"), "-in", path, ok=None).returncode == 0

    def both_hold(self, path, what):
        """osslsigncode accepts the file; so does sfxtool verify when it asks for both."""
        if not self.authenticode_holds(path):
            raise Fail("osslsigncode verify refused %s" % what)
        r = run(self.tool, "verify", "--public-keys", self.keys, "--authenticode-ca", self.path("ca.pem"),
                "--require-authenticode", path, ok=None)
        if r.returncode != 0 or "Authenticode: valid" not in r.stdout or "verified: binary block" not in r.stdout:
            raise Fail("sfxtool verify refused %s: %s%s" % (what, r.stdout, r.stderr))

    def check_layout(self, path, what):
        """Block, 0-7 zero bytes, then the table to the end; checksum 0 as the block saw it."""
        pe = Pe.read(path)
        if pe.certificates_at == 0 or pe.certificates_at % 8 or pe.certificates_at + pe.certificates_size != len(pe.data):
            raise Fail("%s: certificate table (%d, %d) is not 8-aligned at the end of %d bytes"
                       % (what, pe.certificates_at, pe.certificates_size, len(pe.data)))
        tag = pe.data.rfind(TAG, 0, pe.certificates_at)
        if tag < 0 or pe.certificates_at - (tag + 8) > 7 or any(pe.data[tag + 8:pe.certificates_at]):
            raise Fail("%s: the block's tag is not followed by 0-7 zero bytes and the table" % what)
        if pe.data[tag - 40 - 16:tag - 40] != ARCHIVE_MAGIC:
            raise Fail("%s: the archive trailer does not end where the block begins" % what)
        if pe.checksum != 0:
            raise Fail("%s: header checksum %#x, expected 0 (the value the block signed)" % (what, pe.checksum))
        return pe, tag - 40


def case_signed_build(s):
    out = s.path("signed.exe")
    r = s.build(out, *s.sign_args)
    if "code-signed" not in r.stderr or "(2 signings)" not in r.stderr:
        raise Fail("build printed no code-signing summary with two signings: %s" % r.stderr)
    s.both_hold(out, "the code-signed build")
    pe, block = s.check_layout(out, "the code-signed build")
    listing = run(s.tool, "list", out).stdout
    entry = int(listing.split("main:")[1].split("offset")[1].split(",")[0])

    # (row, offset, own block holds, Authenticode holds)
    rows = [
        ("dos_header", 0x3B, False, False),
        ("pe_timestamp", pe.checksum_at - 64 - 20 - 4 + 8, False, False),
        ("checksum", pe.checksum_at, False, True),
        ("main_entry", entry + 100, False, False),
        ("trailer", block - 3, False, False),
        ("own_block", block + 5, False, False),
        ("table_middle", pe.certificates_at + pe.certificates_size // 2, True, False),
        ("table_end", pe.certificates_at + pe.certificates_size - 40, True, False),
    ]
    problems = []
    for name, offset, own, code in rows:
        changed = s.path("changed_%s.exe" % name)
        flip_byte(out, changed, offset)
        seen = (s.own_block_holds(changed), s.authenticode_holds(changed))
        if seen != (own, code):
            problems.append("%s (byte %d): own block %s, Authenticode %s; expected %s, %s"
                            % (name, offset, *("holds" if x else "fails" for x in seen + (own, code))))
        if own and not code:
            # sfxtool verify passes on the own block, names the broken code signature,
            # and refuses when both are required.
            r = run(s.tool, "verify", "--public-keys", s.keys, "--authenticode-ca", s.path("ca.pem"), changed,
                    ok=None)
            if r.returncode != 0 or "Authenticode: INVALID" not in r.stdout:
                problems.append("%s: sfxtool verify said %r" % (name, r.stdout + r.stderr))
            r = run(s.tool, "verify", "--public-keys", s.keys, "--authenticode-ca", s.path("ca.pem"),
                    "--require-authenticode", changed, ok=None)
            if r.returncode == 0:
                problems.append("%s: --require-authenticode accepted a broken code signature" % name)
    if problems:
        raise Fail("; ".join(problems))


def case_resign(s):
    plain = s.path("plain.exe")
    s.build(plain)
    r = run(s.tool, "verify", "--public-keys", s.keys, plain)
    if "Authenticode: absent (no certificate table)" not in r.stdout:
        raise Fail("verify of an unsigned installer said %r" % r.stdout)
    before = open(plain, "rb").read()

    once = s.path("once.exe")
    r = run(s.tool, "sign", "--kind", "binary", "--keys", s.keys, *s.sign_args,
            "--authenticode-ca", s.path("ca.pem"), plain, "-o", once)
    if "Authenticode: valid" not in r.stderr:
        raise Fail("sign did not report a valid code signature: %s" % r.stderr)
    if open(plain, "rb").read() != before:
        raise Fail("sign -o changed its input")
    s.both_hold(once, "a signed plain installer")
    pe, block = s.check_layout(once, "a signed plain installer")
    # The installer's own block is replaced, not stacked: the content in front of it is
    # the plain build's, byte for byte, but for the two header fields.
    content = bytearray(before[:len(before) - 48])
    struct.pack_into("<I", content, pe.checksum_at, 0)
    struct.pack_into("<II", content, pe.certificate_entry_at, pe.certificates_at, pe.certificates_size)
    if pe.data[:block] != bytes(content):
        raise Fail("the signed installer's content differs from the plain build's beyond the header fields")

    # Signing the signed file again, in place, replaces both signatures; the size stays.
    shutil.copy(once, s.path("twice.exe"))
    run(s.tool, "sign", "-q", "--kind", "binary", "--keys", s.keys, *s.sign_args, s.path("twice.exe"))
    s.both_hold(s.path("twice.exe"), "an installer signed twice")
    if os.path.getsize(s.path("twice.exe")) != len(pe.data):
        raise Fail("signing again changed the size: %d -> %d" % (len(pe.data), os.path.getsize(s.path("twice.exe"))))
    s.check_layout(s.path("twice.exe"), "an installer signed twice")


WRAPPER = """#!/bin/bash
# osslsigncode that carries the chain certificate only on some signings, so that the
# certificate table's size changes from one signing to the next.
count_file=%(count)s
n=$(( $(cat "$count_file" 2>/dev/null || echo 0) + 1 )); echo $n > "$count_file"
args=()
if [ "$1" = sign ] && %(drop)s; then
  while [ $# -gt 0 ]; do if [ "$1" = -ac ]; then shift 2; else args+=("$1"); shift; fi; done
  set -- "${args[@]}"
fi
exec osslsigncode "$@"
"""


def wrapper(s, name, drop):
    path = s.path(name)
    with open(path, "w") as f:
        f.write(WRAPPER % {"count": s.path(name + ".count"), "drop": drop})
    os.chmod(path, 0o755)
    env = dict(os.environ, SFX_OSSLSIGNCODE=path)
    return env


TIMESTAMPING_WRAPPER = """#!/bin/bash
# osslsigncode whose timestamping service is its own, with a certificate made here: the
# service URL is replaced by the timestamping key (no network in the tests).
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = -ts ]; then args+=(-TSA-certs %(cert)s -TSA-key %(key)s); echo "$2" >> %(urls)s; shift 2
  else args+=("$1"); shift; fi
done
exec osslsigncode "${args[@]}"
"""


def timestamping_wrapper(s):
    p = s.path
    issue_certificate(s.work, s.ca, "/CN=sfxstub test timestamping", "tsa",
                      "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=critical,timeStamping\n")
    path = p("timestamping")
    with open(path, "w") as f:
        f.write(TIMESTAMPING_WRAPPER % {"cert": p("tsa.pem"), "key": p("tsa.key"), "urls": p("tsa.urls")})
    os.chmod(path, 0o755)
    return dict(os.environ, SFX_OSSLSIGNCODE=path)


def leftovers(s):
    return [n for n in os.listdir(s.work) if ".authenticode-" in n]


def case_size_changes(s):
    chain = ["--authenticode-chain", s.path("other_ca.pem")]
    # The first signing (the one that learns the size) lacks the chain: the next comes
    # out larger, so the block is made again for that size and a third signing agrees.
    env = wrapper(s, "first_without_chain", '[ "$n" = 1 ]')
    out = s.path("retried.exe")
    r = s.build(out, *s.sign_args, *chain, env=env)
    if "(3 signings)" not in r.stderr:
        raise Fail("a size change after the first signing did not lead to a third: %s" % r.stderr)
    s.both_hold(out, "the installer signed again after a size change")
    s.check_layout(out, "the installer signed again after a size change")

    # A timestamp is part of the table: every signing, the first one too, asks for it,
    # so the size learnt includes it.
    env = timestamping_wrapper(s)
    stamped = s.path("stamped.exe")
    r = s.build(stamped, *s.sign_args, "--timestamp", "http://timestamp.example.invalid/", env=env)
    urls = open(s.path("tsa.urls")).read().split()
    # Two signings as a rule; a timestamp answer one byte longer or shorter than the
    # first (its time and serial vary) makes the tool sign again, which asks again.
    signings = re.search(r"\((\d+) signings\)", r.stderr)
    if signings is None or int(signings.group(1)) < 2 or \
            urls != ["http://timestamp.example.invalid/"] * int(signings.group(1)):
        raise Fail("the timestamping service was not asked on every signing: %s, %s" % (urls, r.stderr.strip()))
    s.both_hold(stamped, "the timestamped installer")
    s.check_layout(stamped, "the timestamped installer")
    r = run("osslsigncode", "verify", "-CAfile", s.path("ca.pem"), "-TSA-CAfile", s.path("ca.pem"), "-in", stamped)
    if "Timestamp Server Signature verification: ok" not in r.stdout:
        raise Fail("the installer carries no timestamp that verifies: %s" % r.stdout[-400:])

    # Every other signing lacks the chain: the size never settles. The tool gives up
    # with a clear reason and leaves the existing output as it was.
    env = wrapper(s, "alternating", '[ $((n % 2)) = 1 ]')
    kept = open(out, "rb").read()
    r = run(s.tool, "sign", "--kind", "binary", "--keys", s.keys, *s.sign_args, *chain, out, env=env, ok=False)
    if "another size on each of 6 signings" not in r.stderr or "is unchanged" not in r.stderr:
        raise Fail("an unsettled size was not explained: %s" % r.stderr)
    if open(out, "rb").read() != kept:
        raise Fail("a failed signing changed the output")
    if leftovers(s):
        raise Fail("intermediate files left behind: %s" % leftovers(s))


def case_refusals(s):
    plain = s.path("plain.exe")
    s.build(plain)
    signed = s.path("signed.exe")
    s.build(signed, *s.sign_args)
    plain_bytes = open(plain, "rb").read()
    missing = dict(os.environ, SFX_OSSLSIGNCODE=s.path("no-such-osslsigncode"))
    sign = [s.tool, "sign", "--kind", "binary", "--keys", s.keys]
    # (row, command, environment, words the error must hold)
    rows = [
        ("no_osslsigncode", sign + s.sign_args + [plain], missing, "osslsigncode is not installed"),
        ("key_of_another_certificate", sign + ["--authenticode", s.path("signer.pem"), s.path("ca.key"), plain],
         None, "osslsigncode sign failed: key values mismatch"),
        ("text_block", [s.tool, "sign", "--kind", "text", "--keys", s.keys] + s.sign_args + [plain], None,
         "use --kind binary"),
        ("not_a_pe_image", sign + s.sign_args + [s.path("servers.ini"), "-o", s.path("ini.out")], None,
         "no PE image"),
        ("chain_without_certificate", sign + ["--authenticode-chain", s.path("ca.pem"), plain], None,
         "requires --authenticode"),
    ]
    problems = []
    for name, cmd, env, words in rows:
        r = run(*cmd, env=env, ok=None)
        if r.returncode == 0 or words not in r.stderr:
            problems.append("%s: exit %d, said %r" % (name, r.returncode, r.stderr.strip()))
    if open(plain, "rb").read() != plain_bytes or os.path.exists(s.path("ini.out")):
        problems.append("a refused signing wrote its output")

    md5 = s.path("md5.exe")
    r = s.build(md5, "--file-block", "md5", *s.sign_args, ok=False)
    # A combination that cannot work is a usage error, found before any packing.
    if r.returncode != 2 or "needs the binary file block" not in r.stderr or os.path.exists(md5):
        problems.append("an MD5-block build with --authenticode: %r, output left: %s"
                        % (r.stderr.strip(), os.path.exists(md5)))

    # Without osslsigncode, verify still checks the own block and says what it could not.
    r = run(s.tool, "verify", "--public-keys", s.keys, signed, env=missing, ok=None)
    if r.returncode != 0 or "present, not checked: osslsigncode is not installed" not in r.stdout:
        problems.append("verify without osslsigncode: exit %d, %r" % (r.returncode, r.stdout))
    r = run(s.tool, "verify", "--public-keys", s.keys, "--require-authenticode", signed, env=missing, ok=None)
    if r.returncode == 0:
        problems.append("--require-authenticode passed without osslsigncode")
    if leftovers(s):
        problems.append("intermediate files left behind: %s" % leftovers(s))
    if problems:
        raise Fail("; ".join(problems))


CASES = {"signed_build": case_signed_build, "resign": case_resign, "size_changes": case_size_changes,
         "refusals": case_refusals}


def main():
    return case_main(sys.argv[1:], __doc__, CASES, Setup, needs=("osslsigncode", "openssl", "i686-w64-mingw32-gcc"))


if __name__ == "__main__":
    sys.exit(main())

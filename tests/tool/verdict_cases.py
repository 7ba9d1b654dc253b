"""sfxtool's keys and verdicts as a table: each row a command, its exit code, a fragment
of what it says, and the files that must (or must not) be there afterwards.

- build and sign take keys only when the stub (or the installer) carries their public
  halves, and --stub must be a bare stub of this project;
- verify gives one verdict line, the program's: "verified" only for what the program
  would run, under the keys inside the file and, when named, the keys the user trusts;
  "unauthenticated" for keyless blocks; exit 0 verified, 1 refused, 2 usage, 3 could not
  check; --json.

  python3 -m tests.tool.verdict_cases SFXTOOL TEST_KEY_DIR WORK
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

from tests.harness import stub_key_table


class Row:
    def __init__(self, name, args, code, says, exists=(), absent=(), unchanged=(), env=None, check=None,
                 one_line=True):
        self.name, self.args, self.code, self.says = name, args, code, says
        self.exists, self.absent, self.unchanged = exists, absent, unchanged
        self.env, self.check, self.one_line = env or {}, check, one_line


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def fingerprint(key_dir, index):
    der = subprocess.run(["openssl", "pkey", "-pubin", "-in", "%s/set%d.pub.pem" % (key_dir, index), "-outform",
                          "DER"], check=True, capture_output=True).stdout
    return hashlib.sha256(der).hexdigest()[:16]


class Fixture:
    def __init__(self, tool, keys, work):
        self.tool, self.keys, self.work = tool, keys, work
        version = subprocess.run([tool, "--version"], capture_output=True, text=True).stdout
        self.builtin_are_test_keys = fingerprint(keys, 1) in version
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        self.env = dict(os.environ, SFX_KEYS=keys)
        self.env.pop("SFX_PUBLIC_KEYS", None)
        self.other = self.p("other")
        self.run("keygen", "-q", self.other)
        self.other_pub = self.p("other_pub")
        os.makedirs(self.other_pub)
        for i in range(4):
            shutil.copy("%s/set%d.pub.pem" % (self.other, i), self.other_pub)
        self.stub("stub.exe", keys)
        self.stub("stub_other.exe", self.other)
        self.stub("stub_md5ok.exe", keys, accept_md5=True)
        self.stub("plain_pe.exe", keys, with_table=False)
        with open(self.p("padded_stub.exe"), "wb") as f:
            f.write(self.read("stub.exe") + b"\0" * 4096)
        stub = self.read("stub.exe")
        at, _ = stub_key_table.find_table(stub)
        with open(self.p("bad_marker.exe"), "wb") as f:
            f.write(stub[:at] + b"S" + stub[at + 1:])
        with open(self.p("version2.exe"), "wb") as f:
            f.write(stub[:at + 16] + (2).to_bytes(4, "little") + stub[at + 20:])
        open(self.p("empty.exe"), "wb").close()
        shutil.copy(sys.executable, self.p("elf.bin"))
        with open(self.p("setup.exe"), "wb") as f:
            f.write(os.urandom(60000))
        with open(self.p("servers.ini"), "wb") as f:
            f.write(b"[servers]\r\nmain=update.example.com\r\n")
        self.build("inst.exe", "stub.exe")
        self.build("attacker.exe", "stub_other.exe", "--keys", self.other)
        self.build("md5_inst.exe", "stub.exe", "--file-block", "md5")
        self.build("md5ok_inst.exe", "stub_md5ok.exe", "--file-block", "md5")
        data = self.read("inst.exe")
        with open(self.p("tampered.exe"), "wb") as f:
            f.write(data[:len(data) // 2] + bytes([data[len(data) // 2] ^ 1]) + data[len(data) // 2 + 1:])
        with open(self.p("text_inst.exe"), "wb") as f:
            f.write(data[:-48])  # without its own block, then ended in a text block under set 1
        self.run("sign", "-q", "--kind", "text", "--set", "1", self.p("text_inst.exe"))
        with open(self.p("t.txt"), "wb") as f:
            f.write(b"a list of servers\r\n")
        self.run("sign", "-q", "--kind", "md5", self.p("t.txt"))
        with open(self.p("entry.txt"), "wb") as f:
            f.write(b"signed text\r\n")
        self.run("sign", "-q", "--kind", "text", self.p("entry.txt"))

    def p(self, name):
        return os.path.join(self.work, name)

    def read(self, name):
        with open(self.p(name), "rb") as f:
            return f.read()

    def stub(self, name, key_dir, accept_md5=False, with_table=True):
        with open(self.p(name), "wb") as f:
            f.write(stub_key_table.stub_bytes(key_dir, accept_md5, with_table))

    def run(self, *args, env=None):
        r = subprocess.run([self.tool, *args], cwd=self.work, env=env or self.env, capture_output=True, text=True)
        if env is None and r.returncode != 0:
            raise SystemExit("fixture: sfxtool %s failed: %s" % (" ".join(args), r.stderr))
        return r

    def build(self, out, stub, *extra):
        self.run("build", "-q", "--stub", self.p(stub), "--main", self.p("setup.exe"), "--text",
                 self.p("servers.ini"), *extra, "-o", self.p(out))


def json_verdict(verdict, block, key_set, fingerprint_of, authenticode):
    def check(fx, out):
        d = json.loads(out)
        want = {"verdict": verdict, "block": block, "key_set": key_set,
                "fingerprint": fingerprint_of(fx) if fingerprint_of else None}
        got = {k: d[k] for k in want}
        if got != want:
            return "json %r, expected %r" % (got, want)
        state = d["authenticode"]["state"] if d["authenticode"] else None
        if state != authenticode:
            return "json authenticode %r, expected %r" % (state, authenticode)
        return None
    return check


def rows(fx):
    k1 = fingerprint(fx.keys, 1)
    o0, o1, k0 = fingerprint(fx.other, 0), fingerprint(fx.other, 1), fingerprint(fx.keys, 0)
    build = ["build", "--stub", "stub.exe", "--main", "setup.exe", "--text", "servers.ini"]
    return [
        # --- keys: the stub decides -------------------------------------------------------
        Row("build without --keys, stub carries other keys", ["build", "--stub", "stub_other.exe", "--main",
            "setup.exe", "-o", "dev.exe"], 1, "is not the key set 0 that stub_other.exe carries \\(fingerprint " + o0,
            absent=["dev.exe"]),
        Row("build --keys OTHER for the stub's keys", build + ["--keys", "other", "-o", "o.exe"], 1,
            "other/set0.pem \\(fingerprint %s\\) is not the key set 0 that stub.exe carries \\(fingerprint %s" % (o0, k0),
            absent=["o.exe"]),
        Row("build's summary names the key sets by fingerprint", build + ["-o", "named.exe"], 0,
            "set0 %s, set1 %s, .*development keys" % (k0, k1), exists=["named.exe"]),
        Row("sign an installer with keys its stub does not carry", ["sign", "--kind", "binary", "--keys", "other",
            "inst.exe"], 1, "fingerprint %s\\) is not the key set 1 that inst.exe carries" % o1,
            unchanged=["inst.exe"]),
        Row("sign --key FILE of other keys, to another output", ["sign", "--kind", "binary", "--key",
            "other/set1.pem", "-o", "resigned.exe", "inst.exe"], 1, "is not the key set 1", absent=["resigned.exe"]),
        Row("sign an installer with the keys it carries", ["sign", "--kind", "binary", "-o", "resigned_ok.exe",
            "inst.exe"], 0, "binary block", exists=["resigned_ok.exe"]),
        # --- --stub must be this project's stub ------------------------------------------
        Row("--stub an ELF program", ["build", "--stub", "elf.bin", "--main", "setup.exe", "-o", "x1.exe"], 1,
            "elf.bin is not a stub of this project: no PE image", absent=["x1.exe"]),
        Row("--stub an empty file", ["build", "--stub", "empty.exe", "--main", "setup.exe", "-o", "x2.exe"], 1,
            "not a stub of this project: the file is empty", absent=["x2.exe"]),
        Row("--stub a PE image without the key table", ["build", "--stub", "plain_pe.exe", "--main", "setup.exe",
            "-o", "x3.exe"], 1, "without the key table", absent=["x3.exe"]),
        Row("--stub whose key table lacks its marker", ["build", "--stub", "bad_marker.exe", "--main", "setup.exe",
            "-o", "x5.exe"], 1, "not a stub of this project: a .sfxkeys section without the key table's marker",
            absent=["x5.exe"]),
        Row("--stub with a key table of another version", ["build", "--stub", "version2.exe", "--main",
            "setup.exe", "-o", "x6.exe"], 1, "a key table of version 2, which this sfxtool does not read",
            absent=["x6.exe"]),
        Row("verify a file whose key table is of another version", ["verify", "version2.exe"], 3,
            "could not check: its image holds a key table of version 2"),
        Row("--stub a stub with zero padding behind its image", ["build", "-q", "--stub", "padded_stub.exe",
            "--main", "setup.exe", "-o", "padded.exe"], 0, "^$", exists=["padded.exe"]),
        Row("--stub a built installer", ["build", "--stub", "inst.exe", "--main", "setup.exe", "-o", "x4.exe"], 1,
            "inst.exe is not a bare stub: [0-9]+ bytes follow its image", absent=["x4.exe"]),
        # --- verify: the program's verdict, one line --------------------------------------
        # With no keys named, the keys trusted are the ones sfxtool was built with: the
        # test keys in a build with generated keys, a vendor's otherwise.
        Row("verify an installer under the keys it carries", ["verify", "inst.exe"], 0,
            "^inst.exe: verified: binary block .*key set 1 \\(fingerprint %s, development keys, the keys it "
            "carries, which are sfxtool's built-in keys\\)" % k1)
        if fx.builtin_are_test_keys else
        Row("verify an installer under the keys it carries", ["verify", "inst.exe"], 1,
            "^inst.exe: holds under the keys it carries \\(set 0 fingerprint %s\\), not the ones you trust "
            "\\(set 0 of sfxtool's built-in keys" % k0),
        Row("an attacker's installer, no keys named", ["verify", "attacker.exe"], 1,
            "holds under the keys it carries \\(set 0 fingerprint %s\\), not the ones you trust \\(set 0 of "
            "sfxtool's built-in keys" % o0),
        Row("verify against the keys it carries, trusted", ["verify", "--public-keys", fx.keys, "inst.exe"], 0,
            "verified: .*which are the ones you trust"),
        Row("verify against other trusted keys", ["verify", "--public-keys", "other_pub", "inst.exe"], 1,
            "holds under the keys it carries \\(set 0 fingerprint %s\\), not the ones you trust \\(set 0 of "
            "other_pub, fingerprint %s\\)" % (k0, o0)),
        Row("trusted keys from SFX_PUBLIC_KEYS", ["verify", "inst.exe"], 1, "not the ones you trust",
            env={"SFX_PUBLIC_KEYS": "other_pub"}),
        Row("an attacker's installer that holds under its own keys", ["verify", "--public-keys", fx.keys,
            "attacker.exe"], 1, "holds under the keys it carries \\(set 0 fingerprint %s\\), not the ones you trust"
            % o0),
        Row("a changed byte", ["verify", "tampered.exe"], 1,
            "refused: the program would not run it: fails its whole-file check"),
        Row("an installer whose own block is the text kind", ["verify", "text_inst.exe"], 1,
            "refused: the program would not run it: ends in a text signature block, which the program refuses"),
        Row("an installer with an MD5 block, stub refuses MD5", ["verify", "md5_inst.exe"], 1,
            "refused: the program would not run it: ends in an MD5 block, which the program refuses"),
        Row("an MD5 installer for a stub that accepts it", ["verify", "md5ok_inst.exe"], 1,
            "^md5ok_inst.exe: unauthenticated: md5 digest matches over [0-9]+ bytes, 2 entries hold \\(a block "
            "anyone can make; --mode md5 accepts it\\)"),
        Row("the same, asked for with --mode md5", ["verify", "--mode", "md5", "--public-keys", fx.keys,
            "md5ok_inst.exe"], 0,
            "unauthenticated: md5 digest matches"),
        Row("--mode md5 on a DSA-signed installer", ["verify", "--mode", "md5", "inst.exe"], 1,
            "--mode md5 accepts only MD5 blocks"),
        Row("the bare stub", ["verify", "stub.exe"], 1, "refused: .*carries no signature block of its own"),
        Row("a keyless MD5 block on a text file", ["verify", "t.txt"], 1,
            "^t.txt: unauthenticated: md5 digest matches over [0-9]+ bytes \\(a block anyone can make"),
        Row("the same with --mode md5", ["verify", "--mode", "md5", "t.txt"], 0, "^t.txt: unauthenticated: md5"),
        Row("a signed text file, no installer", ["verify", "--public-keys", fx.keys, "entry.txt"], 0,
            "verified: text block over 13 bytes, key set 0 \\(fingerprint %s, keys of " % k0),
        Row("--require-authenticode on an unsigned installer", ["verify", "--require-authenticode", "inst.exe"], 1,
            "^inst.exe: refused: its own block holds, but a valid Authenticode signature is required"),
        Row("a missing file", ["verify", "nosuch.exe"], 3, "^sfxtool: nosuch.exe: could not check"),
        Row("neither installer nor signed file", ["verify", "elf.bin"], 3,
            "could not check: neither an installer nor a file with a signature block"),
        Row("trusted keys that cannot be read", ["verify", "--public-keys", "nowhere", "inst.exe"], 3,
            "could not check: the keys you trust cannot be read"),
        Row("no file named", ["verify"], 2, "FILE is required"),
        Row("--json on an installer", ["verify", "--json", "--public-keys", fx.keys, "inst.exe"], 0, '"verdict": "verified"',
            check=json_verdict("verified", "binary", 1, lambda fx: fingerprint(fx.keys, 1), "absent")),
        Row("--json on a refused installer", ["verify", "--json", "tampered.exe"], 1, '"verdict": "refused"',
            check=json_verdict("refused", "binary", None, None, None)),
        Row("--json, keys not trusted", ["verify", "--json", "--public-keys", "other_pub", "inst.exe"], 1,
            '"trusted_keys": "different"', check=json_verdict("untrusted-keys", "binary", 1,
                                                             lambda fx: fingerprint(fx.keys, 1), None)),
    ]


def main():
    tool, keys, work = sys.argv[1:4]
    fx = Fixture(os.path.abspath(tool), os.path.abspath(keys), os.path.abspath(work))
    failures = []
    for row in rows(fx):
        before = {name: digest(fx.p(name)) for name in row.unchanged}
        env = dict(fx.env, **row.env)
        r = subprocess.run([fx.tool, *row.args], cwd=fx.work, env=env, capture_output=True, text=True)
        said = r.stdout + r.stderr
        problems = []
        if r.returncode != row.code:
            problems.append("exit %d, expected %d" % (r.returncode, row.code))
        if not re.search(row.says, said, re.M):
            problems.append("no /%s/" % row.says)
        if row.args[0] == "verify" and row.one_line and len(said.splitlines()) != 1:
            problems.append("%d lines, expected one verdict line" % len(said.splitlines()))
        if row.args[0] == "verify" and r.returncode != 0 and re.search(r"\bverified\b", r.stdout):
            problems.append("says verified but exits %d" % r.returncode)
        problems += ["%s missing" % n for n in row.exists if not os.path.exists(fx.p(n))]
        problems += ["%s left behind" % n for n in row.absent if os.path.exists(fx.p(n))]
        problems += ["%s changed" % n for n in row.unchanged if digest(fx.p(n)) != before[n]]
        if row.check and not problems:
            why = row.check(fx, r.stdout)
            if why:
                problems.append(why)
        if problems:
            failures.append("%s: %s\n    sfxtool %s\n    said: %s" % (row.name, "; ".join(problems),
                                                                     " ".join(row.args), said.strip()))
        print("%-4s %s" % ("ok" if not problems else "FAIL", row.name))
    for f in failures:
        print("FAIL " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

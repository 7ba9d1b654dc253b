"""sfxtool's files and inputs, as a release engineer meets them on a first day: one row
per command, with the exit code, a fragment of the one-line message, and the files
that must exist, must not exist or must be unchanged afterwards.

Covered: no output may be one of the inputs (same device and inode), an existing
output needs --force, nothing is written through a symbolic link, extract makes its
folder and writes nothing outside it, failures and SIGINT/SIGTERM leave no partial
output and no staging folder, entry names in the archive's one-byte form, usage errors
before any work, plain-word messages, "-" for standard input and output, summaries
on stderr, unknown subcommands, and memory that stays bounded whatever a package
record announces.

Usage: python3 -m tests.tool.files_cases SFXTOOL KEYDIR [--stub STUB]
"""
import argparse
import glob
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from tests.harness import stub_key_table
from tests.harness.checks import Checks

ZLIB_MAGIC = b"VLMsetupFPkgFile"
LZMA_MAGIC = b"VLMsetupFPkgFil3"
ANNOUNCED = 0xFFFFFFF0            # close to the 4 GiB a record's 32-bit length allows
MEMORY_LIMIT_KIB = 64 * 1024      # what unpacking any record may take at its peak

check = Checks("ok    ", "FAIL  ")


class Work:
    def __init__(self, tool, keys, stub, root):
        self.tool, self.keys, self.root = tool, keys, root
        self.stub = stub

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run(self, args, stdin=None, stdout=subprocess.PIPE):
        return subprocess.run([self.tool, *args], cwd=self.root, input=stdin, stdout=stdout,
                              stderr=subprocess.PIPE)

    def build(self, out, *extra):
        r = self.run(["build", "--stub", self.stub, "--main", "setup.exe", "--text", "servers.ini",
                      "--keys", self.keys, *extra, "-o", out])
        if r.returncode != 0:
            raise SystemExit("fixture build of %s failed: %s" % (out, r.stderr.decode()))
        return r


# --- fixtures ----------------------------------------------------------------------------

def fixtures(w):
    # Always a copy in the work folder: rows try to write over it.
    if w.stub is None:
        # A stand-in PE image carrying the test keys' table, as build asks of a stub.
        w.stub = w.write("stub.exe", stub_key_table.stub_bytes(w.keys))
    else:
        with open(w.stub, "rb") as f:
            w.stub = w.write("stub.exe", f.read())
    w.write("setup.exe", os.urandom(30000))
    w.write("servers.ini", b"[servers]\r\nmain=update.example.com\r\n")
    w.write("data.bin", b"".join(b"%d\n" % i for i in range(20000)))
    r = w.run(["pack", "-q", "data.bin", "data.pkg"])
    assert r.returncode == 0, r.stderr
    built = w.build("inst.exe").stderr.decode()
    # The same installer with a directory record announcing nearly 4 GiB.
    directory_at = int(re.search(r"directory at (\d+)", built).group(1))
    data = bytearray(w.read("inst.exe"))
    data[directory_at + 16:directory_at + 20] = struct.pack("<I", ANNOUNCED)
    w.write("bigdir.exe", bytes(data))
    os.makedirs(w.path("outside"))                 # where a planted link points
    w.write("outside/victim", b"must stay as it is")
    w.write("existing.out", b"an earlier output")
    w.write("edited.txt", b"an edit nobody saved elsewhere")
    os.link(w.path("data.bin"), w.path("hardlink.bin"))
    os.makedirs(w.path("afolder"))
    # A record announcing nearly 4 GiB whose zlib data ends after 1 MiB.
    stream = zlib.compress(bytes(1 << 20))
    w.write("short.pkg", ZLIB_MAGIC + struct.pack("<II", ANNOUNCED, len(stream)) + stream)
    # The same cut inside its packed bytes: the file ends before its announced length.
    good = w.read("data.pkg")
    w.write("cut.pkg", good[:len(good) // 2])
    # LZMA: a window of 1 GiB asked for, and a 16 MiB window with data that ends early.
    props_1g = b"\x5d" + struct.pack("<I", 1 << 30)
    w.write("window.pkg", LZMA_MAGIC + struct.pack("<II", ANNOUNCED, 5 + 64) + props_1g + bytes(64))
    lz = good[24:]
    w.write("lzma_short.pkg", LZMA_MAGIC + struct.pack("<II", ANNOUNCED, len(lz)) + lz)


def huge_zlib_record(w):
    """A zlib record of ANNOUNCED zero bytes (4 MB on disk): the same deflate block,
    flushed so that it stands alone, over and over, then the data's Adler-32."""
    piece = 1 << 20
    c = zlib.compressobj(1, zlib.DEFLATED, -15)
    block = c.compress(bytes(piece)) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(bytes(piece)) + c.flush(zlib.Z_FULL_FLUSH)
    assert block == again
    count, rest = divmod(ANNOUNCED, piece)
    tail = c.compress(bytes(rest)) + c.flush(zlib.Z_FINISH)
    adler = ((ANNOUNCED % 65521) << 16) | 1
    stream = b"\x78\x01" + block * count + tail + struct.pack(">I", adler)
    return w.write("huge.pkg", ZLIB_MAGIC + struct.pack("<II", ANNOUNCED, len(stream)) + stream)


# --- the table ---------------------------------------------------------------------------
# Each row: name, the command's arguments, exit code, a fragment of stderr, and files
# that must exist / be absent / keep their bytes afterwards. "setup" runs first.

def planted_setup_ovr(w):
    os.makedirs(w.path("planted"))
    os.symlink(w.path("outside", "victim"), w.path("planted", "setup.ovr"))


def planted_sub(w):
    # An installer with the entry "sub\x" and a folder whose "sub" leads outside.
    os.makedirs(w.path("subsrc"))
    w.write("subsrc/sub\\x", b"an entry in a sub folder")
    w.build("sub.exe", "--package", "subsrc/sub\\x")
    os.makedirs(w.path("planted_sub"))
    os.symlink(w.path("outside"), w.path("planted_sub", "sub"))


def extracted_with_edit(w):
    r = w.run(["extract", "-q", "--public-keys", w.keys, "inst.exe", "edited"])
    assert r.returncode == 0, r.stderr
    w.write("edited/servers.ini", b"edited by hand")


def entry_named_like_installer(w):
    os.makedirs(w.path("named"))
    w.write("named/self.exe", b"an entry named like the installer")
    w.build("self.exe", "--package", "named/self.exe")


def link_to_folder(w):
    os.makedirs(w.path("realdir"))
    os.symlink(w.path("realdir"), w.path("linkdir"))


def link_to_victim(w):
    os.symlink(w.path("outside", "victim"), w.path("link.out"))


def name_file(name):
    def make(w):
        os.makedirs(w.path("names"), exist_ok=True)
        with open(os.path.join(w.path("names").encode(), name), "wb") as f:
            f.write(b"named entry")
    return make


def bad_certificate(w):
    w.write("cert.pem", b"not a certificate")
    w.write("cert.key", b"not a key")


def build_args(w, *extra, out="new.exe"):
    return ["build", "--stub", w.stub, "--main", "setup.exe", "--keys", w.keys, *extra, "-o", out]


def rows(w):
    k = ["--public-keys", w.keys]
    return [
        # No output may be one of the inputs, --force or not.
        dict(name="build -o the stub", args=build_args(w, "--force", out="stub.exe"), code=1,
             says="stub.exe is the same file as the input", unchanged=["stub.exe"]),
        dict(name="build --main X -o X", args=build_args(w, "--force", out="setup.exe"), code=1,
             says="setup.exe is the same file as the input setup.exe", unchanged=["setup.exe"]),
        dict(name="pack a a", args=["pack", "--force", "data.bin", "data.bin"], code=1,
             says="same file as the input", unchanged=["data.bin"]),
        dict(name="pack onto a hard link of the input", args=["pack", "--force", "data.bin", "hardlink.bin"],
             code=1, says="hardlink.bin is the same file as the input data.bin", unchanged=["data.bin"]),
        dict(name="unpack r r", args=["unpack", "--force", "data.pkg", "data.pkg"], code=1,
             says="same file as the input", unchanged=["data.pkg"]),
        dict(name="sign -o the input", args=["sign", "--kind", "md5", "--force", "servers.ini", "-o", "servers.ini"],
             code=1, says="same file as the input", unchanged=["servers.ini"]),
        dict(name="extract over the installer itself", setup=entry_named_like_installer,
             args=["extract", *k, "--force", "self.exe", "."], code=1, says="self.exe is the installer being extracted",
             unchanged=["self.exe"], absent=["setup.ovr"]),

        # Existing outputs need --force, on every subcommand.
        dict(name="build onto an existing file", args=build_args(w, out="existing.out"), code=1,
             says="existing.out exists; pass --force", unchanged=["existing.out"]),
        dict(name="build --force replaces it", args=build_args(w, "-q", "--force", out="existing.out"), code=0,
             exist=["existing.out"], absent_glob=["existing.out.parts-*", "existing.out.tmp-*"]),
        dict(name="pack onto an existing file", args=["pack", "data.bin", "edited.txt"], code=1,
             says="edited.txt exists; pass --force to replace it", unchanged=["edited.txt"]),
        dict(name="unpack onto an existing file", args=["unpack", "data.pkg", "edited.txt"], code=1,
             says="edited.txt exists; pass --force", unchanged=["edited.txt"]),
        dict(name="sign -o onto an existing file", args=["sign", "--kind", "md5", "servers.ini", "-o", "edited.txt"],
             code=1, says="edited.txt exists; pass --force", unchanged=["edited.txt"]),
        dict(name="extract into a folder holding an edited file", setup=extracted_with_edit,
             args=["extract", *k, "inst.exe", "edited"], code=1, says="edited is not empty",
             unchanged=["edited/servers.ini"]),
        dict(name="extract --force replaces the files of the same names", args=["extract", *k, "-q", "--force",
             "inst.exe", "edited"], code=0, exist=["edited/setup.ovr"], changed=["edited/servers.ini"]),

        # Never through a symbolic link.
        dict(name="unpack onto a symbolic link", setup=link_to_victim,
             args=["unpack", "--force", "data.pkg", "link.out"], code=1, says="link.out is a symbolic link",
             unchanged=["outside/victim"]),
        dict(name="extract into a folder that is a symbolic link", setup=link_to_folder,
             args=["extract", *k, "inst.exe", "linkdir"], code=1, says="linkdir is a symbolic link",
             empty=["realdir"]),
        dict(name="extract --force over a planted setup.ovr link", setup=planted_setup_ovr,
             args=["extract", *k, "-q", "--force", "inst.exe", "planted"], code=0,
             unchanged=["outside/victim"], regular=["planted/setup.ovr"], only_in_outside=["victim"]),
        dict(name="extract of sub\\x past a planted sub link", setup=planted_sub,
             args=["extract", *k, "--force", "sub.exe", "planted_sub"], code=1,
             says="planted_sub/sub is a symbolic link", only_in_outside=["victim"],
             absent=["planted_sub/setup.ovr"]),

        # extract makes its folder as documented, and only a folder.
        dict(name="extract into deep/a/b", args=["extract", *k, "inst.exe", "deep/a/b"], code=0,
             says="extracted inst.exe into deep/a/b", exist=["deep/a/b/setup.ovr", "deep/a/b/servers.ini",
                                                            "deep/a/b/setup.exe"]),
        dict(name="extract into a file", args=["extract", *k, "inst.exe", "data.bin"], code=1,
             says="data.bin is a file, not a folder", unchanged=["data.bin"]),

        # Failures leave nothing: no output, no staging folder, no staged file.
        dict(name="build whose code signing fails", setup=bad_certificate,
             args=build_args(w, "--authenticode", "cert.pem", "cert.key", out="signed.exe"), code=1,
             says="signed.exe", absent=["signed.exe"], absent_glob=["signed.exe.parts-*", "signed.exe.tmp-*"]),
        dict(name="unpack of a record whose data ends before its announced length",
             args=["unpack", "short.pkg", "short.out"], code=1,
             says="announces 4294967280 unpacked bytes, but its data ends after 1048576",
             absent=["short.out"], absent_glob=["short.out.tmp-*"]),
        dict(name="unpack of a record cut inside its packed bytes", args=["unpack", "cut.pkg", "cut.out"], code=1,
             says="it is truncated", absent=["cut.out"], absent_glob=["cut.out.tmp-*"]),
        dict(name="unpack of an LZMA record asking for a 1 GiB window", args=["unpack", "window.pkg", "w.out"],
             code=1, says="asks for an LZMA window of 1024 MiB", absent=["w.out"]),
        dict(name="list of an installer whose directory announces 4 GiB", args=["list", "bigdir.exe"], code=1,
             says="announces more than 16 MiB", memory=True),
        dict(name="extract --no-verify of that installer", args=["extract", "--no-verify", "bigdir.exe", "bd"],
             code=1, says="announces more than 16 MiB", absent=["bd"], memory=True),
        dict(name="unpack of an LZMA record announcing 4 GiB whose data ends early",
             args=["unpack", "lzma_short.pkg", "l.out"], code=1, says="lzma_short.pkg", absent=["l.out"],
             memory=True),

        # Entry names: UTF-8 in, the one-byte form stored, UTF-8 shown back.
        dict(name="build with a Latin-1 name in UTF-8", setup=name_file("Ünï.ini".encode()),
             args=build_args(w, "-q", "--package", "names/Ünï.ini", out="names.exe"), code=0, exist=["names.exe"],
             then=(["list", "names.exe"], "  Ünï.ini\n")),
        dict(name="build with a name past U+00FF", setup=name_file("a€.ini".encode()),
             args=build_args(w, "--package", "names/a€.ini", out="euro.exe"), code=1,
             says='the name "a€.ini" holds U+20AC, past U+00FF', absent=["euro.exe"]),
        dict(name="build with a control character in a name", setup=name_file(b"tab\there.ini"),
             args=build_args(w, "--package", "names/tab\there.ini", out="tab.exe"), code=1,
             says="control character U+0009", absent=["tab.exe"]),
        dict(name="build with a name that is not UTF-8", setup=name_file(b"\xff.ini"),
             args=build_args(w, "--package", os.fsdecode(b"names/\xff.ini"), out="raw.exe"), code=1,
             says="is not valid UTF-8", absent=["raw.exe"]),

        # Impossible combinations are usage errors, before any work.
        dict(name="build --authenticode with an MD5 file block",
             args=build_args(w, "--authenticode", "cert.pem", "cert.key", "--file-block", "md5", out="md5.exe"), code=2,
             says="--authenticode needs the binary file block", absent=["md5.exe"],
             absent_glob=["md5.exe.parts-*"]),
        dict(name="sign --authenticode a text block",
             args=["sign", "--kind", "text", "--authenticode", "cert.pem", "cert.key", "servers.ini"], code=2,
             says="use --kind binary", unchanged=["servers.ini"]),
        dict(name="sign an MD5 block with a key", args=["sign", "--kind", "md5", "--keys", w.keys, "servers.ini"],
             code=2, says="an MD5 block carries no key", unchanged=["servers.ini"]),
        dict(name="sfxtool frob", args=["frob"], code=2, says="unknown subcommand 'frob'"),

        # Plain words, the path, what to do next.
        dict(name="list a missing file", args=["list", "nosuch.exe"], code=1,
             says="cannot read nosuch.exe: No such file or directory"),
        dict(name="sign a folder", args=["sign", "--kind", "md5", "afolder/"], code=1, says="afolder/ is a folder"),

        # "-" where a stream makes sense, refused where not; summaries on stderr.
        dict(name="pack in -", args=["pack", "data.bin", "-"], code=0, stdout_starts=LZMA_MAGIC,
             says="into standard output", absent=["-"]),
        dict(name="unpack rec -", args=["unpack", "data.pkg", "-"], code=0, stdout_is="data.bin", absent=["-"]),
        dict(name="unpack rec /dev/stdout", args=["unpack", "data.pkg", "/dev/stdout"], code=0,
             stdout_is="data.bin", says="into /dev/stdout"),
        dict(name="pack - out", args=["pack", "-", "stdin.pkg"], stdin="data.bin", code=0, exist=["stdin.pkg"],
             says="packed standard input", then=(["unpack", "stdin.pkg", "-"], None)),
        dict(name="unpack - out", args=["unpack", "-", "stdin.out"], stdin="data.pkg", code=0,
             same=[("stdin.out", "data.bin")]),
        dict(name="extract inst.exe -", args=["extract", *k, "inst.exe", "-"], code=2,
             says="standard output cannot hold", absent=["-", "setup.ovr"]),
        dict(name="list -", args=["list", "-"], stdin="inst.exe", code=2, says="cannot take standard input"),
        dict(name="build's summary goes to stderr", args=build_args(w, out="summary.exe"), code=0,
             says="built summary.exe", stdout_is=""),
    ]


# --- running a row -----------------------------------------------------------------------

def files_in(path):
    return sorted(os.listdir(path))


def run_row(w, row):
    label = row["name"]
    if "setup" in row:
        row["setup"](w)
    before = {}
    for name in row.get("unchanged", []) + row.get("changed", []):
        with open(w.path(name), "rb") as f:
            before[name] = f.read()
    stdin = w.read(row["stdin"]) if "stdin" in row else None
    if row.get("memory"):
        code, out, err, peak = run_measured(w, row["args"])
        check(peak < MEMORY_LIMIT_KIB, "%s: peak memory %d KiB (under %d)" % (label, peak, MEMORY_LIMIT_KIB))
    else:
        r = w.run(row["args"], stdin=stdin)
        code, out, err = r.returncode, r.stdout, r.stderr.decode("utf-8", "replace")
    problems = []
    if code != row["code"]:
        problems.append("exit %d, expected %d" % (code, row["code"]))
    if row["code"] != 0:
        lines = err.splitlines()
        if len(lines) != 1 or not lines[0].startswith("sfxtool: "):
            problems.append("not one 'sfxtool: ' line")
        if "(code" in err or "code 0x" in err:
            problems.append("a bare code instead of words")
        if out:
            problems.append("refused but wrote to stdout")
    if "says" in row and row["says"] not in err:
        problems.append("stderr lacks %r" % row["says"])
    for name in row.get("exist", []):
        if not os.path.exists(w.path(name)):
            problems.append("%s missing" % name)
    for name in row.get("absent", []):
        if os.path.lexists(w.path(name)):
            problems.append("%s exists" % name)
    for pattern in row.get("absent_glob", []):
        if glob.glob(w.path(pattern)):
            problems.append("%s left behind" % pattern)
    for name, data in before.items():
        with open(w.path(name), "rb") as f:
            now = f.read()
        if (now == data) != (name in row.get("unchanged", [])):
            problems.append("%s %s" % (name, "changed" if now != data else "unchanged"))
    for name in row.get("regular", []):
        if os.path.islink(w.path(name)) or not os.path.isfile(w.path(name)):
            problems.append("%s is not a regular file" % name)
    for name in row.get("empty", []):
        if files_in(w.path(name)):
            problems.append("%s holds %s" % (name, files_in(w.path(name))))
    if "only_in_outside" in row and files_in(w.path("outside")) != row["only_in_outside"]:
        problems.append("outside/ holds %s" % files_in(w.path("outside")))
    if "stdout_starts" in row and not out.startswith(row["stdout_starts"]):
        problems.append("stdout does not begin with %r" % row["stdout_starts"])
    if "stdout_is" in row:
        expected = w.read(row["stdout_is"]) if row["stdout_is"] else b""
        if out != expected:
            problems.append("stdout is %d bytes, not the %d expected" % (len(out), len(expected)))
    for made, original in row.get("same", []):
        if not os.path.exists(w.path(made)) or w.read(made) != w.read(original):
            problems.append("%s differs from %s" % (made, original))
    if "then" in row:
        args, fragment = row["then"]
        r = w.run(args)
        text = r.stdout.decode("utf-8", "replace")
        if r.returncode != 0 or (fragment is not None and fragment not in text):
            problems.append("then %s: exit %d, %r" % (" ".join(args), r.returncode, text[-200:]))
    check(not problems, "%s: %s" % (label, "; ".join(problems) if problems else "as expected"))


def run_measured(w, args, stdout=subprocess.PIPE):
    """Runs sfxtool under /usr/bin/time and returns its exit code, stdout, stderr and
    peak resident memory (KiB). Not this script's own rusage of the child: a child
    counts the resident pages of the process it was forked from, this script's."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        peak_file = w.path(".peak")
        p = subprocess.run(["/usr/bin/time", "-o", peak_file, "-f", "%M", w.tool, *args], cwd=w.root,
                           stdout=out if stdout == subprocess.PIPE else stdout, stderr=err)
        with open(peak_file) as f:
            peak = int(f.read().split()[-1])
        os.unlink(peak_file)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read(), err.read().decode("utf-8", "replace"), peak


# --- interrupts --------------------------------------------------------------------------

def default_signals():
    # A test run in the background starts with SIGINT ignored, which the child would
    # inherit (and rightly keep).
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def interrupted_build(w, sig, force_over_existing):
    """SIGINT/SIGTERM while build packs: the staging folder and the staged output go,
    one line says the output is unchanged, the exit code is 128 + the signal."""
    big = w.write("big.bin", os.urandom(48 << 20))
    out = "sig%d.exe" % sig
    if force_over_existing:
        w.write(out, b"the release of last week")
    before = w.read(out) if force_over_existing else None
    p = subprocess.Popen([w.tool, "build", "--stub", w.stub, "--main", big, "--keys", w.keys, "--force",
                          "-o", out], cwd=w.root, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         preexec_fn=default_signals)
    deadline = time.time() + 60
    while not glob.glob(w.path(out + ".parts-*")) and p.poll() is None and time.time() < deadline:
        time.sleep(0.01)
    staged = bool(glob.glob(w.path(out + ".parts-*")))
    p.send_signal(sig)
    _, err = p.communicate(timeout=60)
    err = err.decode()
    name = "%s during build%s" % (signal.Signals(sig).name, " --force over an existing file" if before else "")
    problems = []
    if not staged:
        problems.append("the build never staged (it ended with %s)" % p.returncode)
    if p.returncode != 128 + sig:
        problems.append("exit %s, expected %d" % (p.returncode, 128 + sig))
    if err != "sfxtool: interrupted; %s unchanged\n" % out:
        problems.append("said %r" % err)
    if glob.glob(w.path(out + ".parts-*")) or glob.glob(w.path(out + ".tmp-*")):
        problems.append("staging left behind")
    if before is None and os.path.exists(w.path(out)):
        problems.append("%s exists" % out)
    if before is not None and w.read(out) != before:
        problems.append("%s changed" % out)
    check(not problems, "%s: %s" % (name, "; ".join(problems) if problems else "as expected"))
    os.unlink(big)


# --- memory ------------------------------------------------------------------------------

def bounded_unpack(w):
    """A record announcing nearly 4 GiB unpacks whole, streamed to standard output,
    with a peak resident memory far below the announced size."""
    huge = huge_zlib_record(w)
    with open(os.devnull, "wb") as sink:
        code, _, err, peak = run_measured(w, ["unpack", huge, "-"], stdout=sink)
    check(code == 0 and "4294967280 bytes" in err,
          "unpack of a zlib record announcing 4 GiB: exit %d, %r" % (code, err.strip()))
    check(peak < MEMORY_LIMIT_KIB, "unpack of 4 GiB: peak memory %d KiB (under %d)" % (peak, MEMORY_LIMIT_KIB))
    os.unlink(huge)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("keys")
    ap.add_argument("--stub", help="the stub to build with (default: a stand-in PE file)")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as root:
        w = Work(os.path.abspath(args.tool), os.path.abspath(args.keys),
                 os.path.abspath(args.stub) if args.stub else None, root)
        fixtures(w)
        for row in rows(w):
            run_row(w, row)
        interrupted_build(w, signal.SIGINT, False)
        interrupted_build(w, signal.SIGTERM, True)
        bounded_unpack(w)
    if not check.failures:
        print("all checks passed")
    return check.status()


if __name__ == "__main__":
    sys.exit(main())

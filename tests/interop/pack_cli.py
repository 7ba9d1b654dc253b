"""sfxtool pack and unpack as a user meets them: the summary line, --quiet, and a
one-line refusal naming the fault for each kind of bad record."""
import os
import struct
import sys
import tempfile
import zlib

from tests.harness.checks import Checks
from tests.harness.command import run as run_command


def run(*args):
    """Whatever the command's outcome: the checks look at its exit code and output."""
    return run_command(*args, ok=None)

ZLIB = b"VLMsetupFPkgFile"
LZMA = b"VLMsetupFPkgFil3"


check = Checks()


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="sfx_pack_cli_") as work:
        def path(name):
            return os.path.join(work, name)

        data = b"installer text, installer text. " * 4000
        with open(path("in.bin"), "wb") as f:
            f.write(data)

        for method in ("zlib", "lzma"):
            r = run(tool, "pack", "--method", method, path("in.bin"), path(method + ".pkg"))
            size = os.path.getsize(path(method + ".pkg"))
            check(r.returncode == 0 and r.stdout == "" and r.stderr.count("\n") == 1 and str(len(data)) in r.stderr
                  and str(size) in r.stderr and "%" in r.stderr,
                  "pack --method %s prints one summary line with sizes and ratio on stderr: %r" % (method, r.stderr))
            with open(path(method + ".pkg"), "rb") as f:
                check(f.read(16) == (ZLIB if method == "zlib" else LZMA), "pack --method %s writes its magic" % method)
            r = run(tool, "unpack", path(method + ".pkg"), path(method + ".out"))
            with open(path(method + ".out"), "rb") as f:
                check(r.returncode == 0 and f.read() == data and str(len(data)) in r.stderr,
                      "unpack of the %s record gives the input back and says so" % method)

        r = run(tool, "pack", path("in.bin"), path("default.pkg"))
        with open(path("default.pkg"), "rb") as f:
            check(r.returncode == 0 and f.read(16) == LZMA, "pack without --method uses lzma")
        r = run(tool, "pack", "--quiet", path("in.bin"), path("q.pkg"))
        check(r.returncode == 0 and r.stdout == "" and r.stderr == "", "pack --quiet prints nothing")
        r = run(tool, "unpack", "-q", path("q.pkg"), path("q.out"))
        check(r.returncode == 0 and r.stdout == "" and r.stderr == "", "unpack -q prints nothing")

        with open(path("lzma.pkg"), "rb") as f:
            good = f.read()
        stream = zlib.compress(data, 9)
        cases = [
            ("not_a_record", b"MZ\x90\x00" + b"\x00" * 60, "not a package record"),
            ("shorter_than_magic", LZMA[:10], "not a package record"),
            ("magic_only", LZMA, "head is cut short"),
            ("head_cut_inside_lengths", good[:21], "head is cut short"),
            ("data_cut", good[:len(good) - 1], "packed bytes the record announces; it is truncated"),
            ("packed_length_too_large", ZLIB + struct.pack("<II", len(data), 0xFFFFFFF0) + stream,
             "of the 4294967280 packed bytes the record announces; it is truncated"),
            ("corrupt_stream", good[:40] + bytes(b ^ 0x5A for b in good[40:60]) + good[60:], "data is damaged"),
            ("declared_length_short", ZLIB + struct.pack("<II", len(data) - 1, len(stream)) + stream,
             "data is damaged"),
            ("declared_length_long", ZLIB + struct.pack("<II", len(data) + 1, len(stream)) + stream,
             "announces %d unpacked bytes, but its data ends after %d" % (len(data) + 1, len(data))),
            ("method_swapped", LZMA + struct.pack("<II", len(data), len(stream)) + stream, "data is damaged"),
        ]
        for name, record, reason in cases:
            with open(path(name + ".pkg"), "wb") as f:
                f.write(record)
            out = path(name + ".out")
            r = run(tool, "unpack", path(name + ".pkg"), out)
            lines = r.stderr.splitlines()
            check(r.returncode == 1 and len(lines) == 1 and lines[0].startswith("sfxtool: ") and reason in lines[0]
                  and not os.path.exists(out), "unpack refuses %s: %r" % (name, r.stderr))

        # Bytes after the record (a signature block in a payload) are not part of it.
        with open(path("trailing.pkg"), "wb") as f:
            f.write(good + b"\xff" * 48)
        r = run(tool, "unpack", "-q", path("trailing.pkg"), path("trailing.out"))
        with open(path("trailing.out"), "rb") as f:
            check(r.returncode == 0 and f.read() == data, "unpack ignores bytes after the record")

        # The tool's own codes: 1 for a refusal, 2 for a command line it cannot parse.
        # Any other code (a crash, a signal) is no refusal.
        for args, code, reason in [
            (["unpack", path("missing.pkg"), path("x")], 1, "cannot read"),
            (["pack", path("missing.bin"), path("x")], 1, "cannot read"),
            (["pack", path("in.bin"), path("no_such_folder/x.pkg")], 1, "cannot write"),
            (["pack", "--method", "bzip2", path("in.bin"), path("x")], 2, "--method"),
            (["unpack", path("q.pkg")], 2, "OUTPUT"),
        ]:
            r = run(tool, *args)
            lines = r.stderr.splitlines()
            check(r.returncode == code and r.stdout == "" and len(lines) == 1 and lines[0].startswith("sfxtool: ")
                  and reason in lines[0],
                  "%s refused with exit %d in one line: exit %d, %r"
                  % (" ".join(a.replace(work, "") for a in args), code, r.returncode, r.stderr))

    return check.status()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The build benchmark: `sfxtool build` of the 100 MB mix against the peer installer
compiler (`makensis` from Debian's package nsis, which scripts/setup.sh installs)
packing the same files with LZMA solid, in turns, in one run; then the rebuild after
the main program changed, with the packages' records from the cache.

  build_vs_peer.py --tool SFXTOOL --stub STUB --payload FOLDER [--runs 3] [--work DIR]
                   [--old-tool OLD_SFXTOOL]

FOLDER holds bench/make_payload.py's files. Each run, in this order: our full build
into an empty cache, the peer's build, our rebuild with the main program changed (a
cache hit for every package). Time is wall-clock and memory the peak resident set,
both from /usr/bin/time (which also gives the CPU time). Printed: medians, the ratios ours/peer and rebuild/full, and
the installers' sizes (--old-tool: also the size an older sfxtool gives the same files).
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

PAYLOAD = ["text.dat", "program.dat", "random.dat"]
MAIN_SIZE = 2 << 20
PROGRAM_WORDS = [b"setup ", b"install ", b"mov eax, ", b"call ", b"push ", b"ret ", b"0x4000 "]


def main_program(seed):
    """2 MiB of program-like words with short random stretches; another seed is a
    changed main program of the same size."""
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < MAIN_SIZE:
        out += rnd.randbytes(16) if rnd.randrange(8) == 0 else b"".join(rnd.choices(PROGRAM_WORDS, k=8))
    return bytes(out[:MAIN_SIZE])


def timed(cmd, cwd):
    """(wall seconds, peak resident KiB, CPU seconds) of one run, from /usr/bin/time."""
    report = os.path.join(cwd, "time.txt")
    p = subprocess.run(["/usr/bin/time", "-f", "%e %M %U %S", "-o", report] + cmd, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd), p.stderr))
    with open(report) as f:
        wall, rss, user, system = f.read().split()[-4:]
    return float(wall), int(rss), float(user) + float(system)


def build_cmd(tool, stub, payload, cache, out, work):
    # A fresh output each time: the tool refuses to replace one without --force, which
    # older tools do not know.
    if os.path.exists(os.path.join(work, out)):
        os.remove(os.path.join(work, out))
    cmd = [tool, "build", "-q", "--stub", stub, "--main", "main.exe", "-o", out]
    for name in PAYLOAD:
        cmd += ["--package", os.path.join(payload, name)]
    return cmd + (["--cache", cache] if cache else [])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--stub", required=True)
    ap.add_argument("--payload", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work")
    ap.add_argument("--old-tool", help="an older sfxtool whose installer size to compare")
    a = ap.parse_args()
    tool, stub, payload = (os.path.abspath(p) for p in (a.tool, a.stub, a.payload))
    makensis = shutil.which("makensis")
    if makensis is None:
        sys.exit("makensis is not installed (Debian package nsis; scripts/setup.sh installs it)")
    work = a.work or tempfile.mkdtemp(prefix="build-bench-")
    os.makedirs(work, exist_ok=True)
    nsi = os.path.join(work, "peer.nsi")
    with open(nsi, "w") as f:
        f.write("SetCompressor /SOLID lzma\nOutFile \"peer.exe\"\nRequestExecutionLevel user\nSection\n"
                "  SetOutPath \"$TEMP\\payload\"\n  File \"main.exe\"\n")
        for name in PAYLOAD:
            f.write("  File \"%s\"\n" % os.path.join(payload, name))
        f.write("SectionEnd\n")

    rows = {"full": [], "peer": [], "rebuild": []}
    for run in range(a.runs):
        cache = os.path.join(work, "cache")
        shutil.rmtree(cache, ignore_errors=True)
        with open(os.path.join(work, "main.exe"), "wb") as f:
            f.write(main_program(1))
        rows["full"].append(timed(build_cmd(tool, stub, payload, cache, "ours.exe", work), work))
        rows["peer"].append(timed([makensis, "-V1", nsi], work))
        with open(os.path.join(work, "main.exe"), "wb") as f:
            f.write(main_program(2 + run))
        rows["rebuild"].append(timed(build_cmd(tool, stub, payload, cache, "rebuilt.exe", work), work))
        print("run %d: full %.1f s %d KiB %.1f s CPU, peer %.1f s %d KiB %.1f s CPU, rebuild %.1f s %d KiB %.1f s CPU" %
              ((run + 1,) + rows["full"][-1] + rows["peer"][-1] + rows["rebuild"][-1]), flush=True)

    def med(name, i):
        return statistics.median(r[i] for r in rows[name])

    def ratios(a_name, b_name, i):
        return statistics.median(x[i] / y[i] for x, y in zip(rows[a_name], rows[b_name]))

    print("median wall: full %.1f s, peer %.1f s, rebuild %.1f s" % (med("full", 0), med("peer", 0), med("rebuild", 0)))
    print("median peak memory: full %.1f MB, peer %.1f MB, rebuild %.1f MB" %
          tuple(med(n, 1) * 1024 / 1e6 for n in ("full", "peer", "rebuild")))
    print("time ratio, ours / peer (median of the runs' ratios): %.2f" % ratios("full", "peer", 0))
    print("CPU time ratio, ours / peer: %.2f" % ratios("full", "peer", 2))
    print("memory ratio, ours / peer: %.2f" % ratios("full", "peer", 1))
    print("rebuild / full build time: %.3f" % ratios("rebuild", "full", 0))
    with open(os.path.join(work, "main.exe"), "wb") as f:
        f.write(main_program(1))
    sizes = {"ours": os.path.getsize(os.path.join(work, "ours.exe")), "peer": os.path.getsize(os.path.join(work, "peer.exe"))}
    if a.old_tool:
        subprocess.run(build_cmd(os.path.abspath(a.old_tool), stub, payload, None, "old.exe", work), cwd=work,
                       check=True)
        sizes["old tool"] = os.path.getsize(os.path.join(work, "old.exe"))
    print("installer sizes: " + ", ".join("%s %d bytes" % kv for kv in sizes.items()))
    if "old tool" in sizes:
        print("size ratio, ours / old tool: %.4f" % (sizes["ours"] / sizes["old tool"]))


if __name__ == "__main__":
    main()

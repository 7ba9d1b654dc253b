"""sfxtool build's packing: the packed-record cache and stored blocks for inputs that do
not shrink. One case per run:

  python3 -m tests.archive.pack_cache SFXTOOL CASE KEY_DIR

KEY_DIR is the test keys' folder: the builds sign with it, around a stand-in stub that
carries its public keys' table.

Cases: cached_equals_fresh, damaged_entries, concurrent_builds, killed_build,
incompressible, bound, default_folder.
"""
import glob
import hashlib
import json
import os
import random
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from tests.harness import stub_key_table

TOOL = sys.argv[1]
CASE = sys.argv[2]
KEYS = sys.argv[3]
os.environ["SFX_KEYS"] = KEYS
BLOCK = 48  # an entry's own binary block: DSA signature and tag
ZLIB_MAGIC = b"VLMsetupFPkgFile"
LZMA_MAGIC = b"VLMsetupFPkgFil3"
ENTRY_HEAD = 64  # a cache entry's head before the record


def fail(what):
    print("FAIL: " + what, file=sys.stderr)
    sys.exit(1)


def check(cond, what):
    if not cond:
        fail(what)


def text_bytes(rnd, n):
    words = [w.encode() + b" " for w in "setup folder licence server update report error keeps list".split()]
    out = bytearray()
    while len(out) < n:
        out += b"".join(rnd.choices(words, k=10)) + b"%d\r\n" % rnd.randrange(10000)
    return bytes(out[:n])


def make_inputs(folder, text_size=600000):
    """A stand-in stub carrying the test keys, a compressible main program and package,
    random bytes and bytes packed already (both of which do not shrink)."""
    rnd = random.Random(17)
    files = {
        "stub.exe": stub_key_table.stub_bytes(KEYS),
        "setup.exe": text_bytes(rnd, 200000),
        "text.dat": text_bytes(rnd, text_size),
        "random.dat": rnd.randbytes(700000),
        "packed.dat": zlib.compress(text_bytes(rnd, 3000000), 9),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        # Fixed times: builds compared byte for byte record the same entry times.
        os.utime(os.path.join(folder, name), (1322504364, 1322504364))
    return files


def build(folder, out, *extra, env=None, expect_ok=True):
    cmd = [TOOL, "build", "--stub", "stub.exe", "--main", "setup.exe", "--package", "text.dat",
           "--package", "random.dat", "--package", "packed.dat", "--name", "velmo_setup.exe", "-o", out, *extra]
    p = subprocess.run(cmd, cwd=folder, capture_output=True, text=True, env=env)
    if expect_ok and p.returncode != 0:
        fail("%s exited %d: %s" % (" ".join(cmd), p.returncode, p.stderr))
    return p


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def entries(folder, installer):
    """name -> the entry's bytes as the installer stores them."""
    listing = json.loads(subprocess.check_output([TOOL, "list", "--json", installer], cwd=folder))
    data = read(folder, installer)
    return {e["name"]: data[e["offset"]:e["offset"] + e["size"]] for e in listing["entries"]}


def cache_records(cache):
    """The records the cache holds, by entry file."""
    out = {}
    for path in glob.glob(os.path.join(cache, "*.rec")):
        with open(path, "rb") as f:
            out[path] = f.read()[ENTRY_HEAD:]
    return out


def hits(build_result):
    words = (build_result.stdout + build_result.stderr).split(", ")
    found = [w.split("\n")[0] for w in words if "packed records from the cache" in w]
    check(found, "no cache count in the summary: " + build_result.stdout)
    return int(found[0].split()[0])


def fresh_build(folder):
    build(folder, "fresh.exe", "--no-cache")
    return read(folder, "fresh.exe")


def cached_equals_fresh(folder):
    # A record from the cache is byte for byte the one a fresh pack makes, and so is
    # the installer around it.
    fresh = fresh_build(folder)
    cache = os.path.join(folder, "cache")
    first = build(folder, "first.exe", "--cache", cache)
    check(hits(first) == 0, "an empty cache gave records")
    check(len(cache_records(cache)) == 4, "the cache keeps %d records, not 4" % len(cache_records(cache)))
    second = build(folder, "second.exe", "--cache", cache)
    check(hits(second) == 4, "the second build took %d records from the cache, not 4" % hits(second))
    check(read(folder, "first.exe") == fresh, "the build that filled the cache differs from a fresh one")
    check(read(folder, "second.exe") == fresh, "the build from the cache differs from a fresh one")
    stored = sorted(e[:-BLOCK] for e in entries(folder, "fresh.exe").values())
    check(sorted(cache_records(cache).values()) == stored, "the cache's records are not the installer's")
    # Another window is another record where it changes what the encoder keeps: text.dat
    # (2.5 MB) packs with 1 MiB instead of 2 MiB; setup.exe (200 KB) keeps 256 KiB either way.
    other = build(folder, "other.exe", "--cache", cache, "--lzma-window", "1")
    check(hits(other) == 3, "%d hits after the LZMA window changed for text.dat, not 3" % hits(other))


def damaged_entries(folder):
    # A flipped byte, a cut-short entry and a foreign head are each noticed, repacked
    # and stored again; the installer is the fresh one every time.
    fresh = fresh_build(folder)
    cache = os.path.join(folder, "cache")
    build(folder, "fill.exe", "--cache", cache)
    paths = sorted(cache_records(cache))
    with open(paths[0], "r+b") as f:
        f.seek(ENTRY_HEAD + 5000)
        b = f.read(1)
        f.seek(ENTRY_HEAD + 5000)
        f.write(bytes([b[0] ^ 0x40]))
    with open(paths[1], "r+b") as f:
        f.truncate(os.path.getsize(paths[1]) - 1)
    with open(paths[2], "r+b") as f:
        f.write(b"not a cache entry")
    p = build(folder, "again.exe", "--cache", cache)
    damaged = [line for line in p.stderr.splitlines() if "was damaged; packing it afresh" in line]
    check(len(damaged) == 3, "damaged entries reported: %r" % p.stderr)
    check(hits(p) == 1, "%d hits with three entries damaged" % hits(p))
    check(read(folder, "again.exe") == fresh, "a build over damaged entries differs from a fresh one")
    p = build(folder, "healed.exe", "--cache", cache)
    check(hits(p) == 4 and "warning" not in p.stderr, "repacked entries were not stored again: %r" % p.stderr)
    check(read(folder, "healed.exe") == fresh, "the healed cache gives other bytes")


def concurrent_builds(folder):
    # Two builds at once into one empty cache: both installers are right, and every
    # entry left behind is whole.
    fresh = fresh_build(folder)
    cache = os.path.join(folder, "cache")
    procs = [subprocess.Popen([TOOL, "build", "-q", "--cache", cache, "--stub", "stub.exe", "--main", "setup.exe",
                               "--package", "text.dat", "--package", "random.dat", "--package", "packed.dat",
                               "--name", "velmo_setup.exe", "-o", out], cwd=folder, stderr=subprocess.PIPE, text=True)
             for out in ("a.exe", "b.exe")]
    for p in procs:
        _, err = p.communicate()
        check(p.returncode == 0 and "warning" not in err, "a concurrent build failed: %d %s" % (p.returncode, err))
    for out in ("a.exe", "b.exe"):
        check(read(folder, out) == fresh, out + " differs from a fresh build")
        subprocess.run([TOOL, "verify", "-q", out], cwd=folder, check=True)
    check(not glob.glob(os.path.join(cache, ".tmp-*")), "temporary files left in the cache")
    p = build(folder, "after.exe", "--cache", cache)
    check(hits(p) == 4 and "warning" not in p.stderr,
          "entries after concurrent builds: %d hits, %r" % (hits(p), p.stderr))


def killed_build(folder):
    # A build killed while it packs and stores leaves no entry that a later build
    # takes for whole.
    make_inputs(folder, text_size=12 << 20)
    fresh = fresh_build(folder)
    cache = os.path.join(folder, "cache")
    for delay in (0.3, 1.0, 2.0):
        p = subprocess.Popen([TOOL, "build", "-q", "--cache", cache, "--stub", "stub.exe", "--main", "setup.exe",
                              "--package", "text.dat", "--package", "random.dat", "--package", "packed.dat",
                              "-o", "killed.exe"], cwd=folder)
        time.sleep(delay)
        p.send_signal(signal.SIGKILL)
        p.wait()
    p = build(folder, "after.exe", "--cache", cache)
    check("damaged" not in p.stderr, "a killed build left a damaged entry: %r" % p.stderr)
    check(read(folder, "after.exe") == fresh, "the build after killed ones differs from a fresh one")


def stored_blocks(stream):
    """True when a zlib stream is made of stored blocks alone and checks out."""
    if len(stream) < 6 or (stream[0] * 256 + stream[1]) % 31 != 0 or stream[0] & 0x0F != 8:
        return False
    pos, data = 2, bytearray()
    while True:
        header = stream[pos]
        if (header >> 1) & 3 != 0:
            return False
        length, nlength = struct.unpack_from("<HH", stream, pos + 1)
        if length ^ nlength != 0xFFFF:
            return False
        data += stream[pos + 5:pos + 5 + length]
        pos += 5 + length
        if header & 1:
            break
    return stream[pos:pos + 4] == struct.pack(">I", zlib.adler32(data)) and pos + 4 == len(stream)


def incompressible(folder):
    # Random and packed-already inputs become zlib records of stored blocks, text stays
    # LZMA; every entry extracts to its input. Asking for a method packs all with it.
    files = make_inputs(folder)
    build(folder, "auto.exe", "--no-cache")
    got = entries(folder, "auto.exe")
    for name in ("random.dat", "packed.dat"):
        record = got[name][:-BLOCK]
        check(record[:16] == ZLIB_MAGIC, name + " is not a zlib record")
        check(stored_blocks(record[24:]), name + "'s stream is not stored blocks alone")
        # Stored blocks cost 5 bytes per 64 KiB: the record is barely larger than the input.
        check(len(record) < len(files[name]) + 24 + 6 + 5 * (len(files[name]) // 65535 + 2),
              "%s takes %d bytes for %d" % (name, len(record), len(files[name])))
    for name in ("setup.exe", "text.dat"):
        check(got[name][:16] == LZMA_MAGIC, name + " is not LZMA")
    subprocess.run([TOOL, "extract", "-q", "auto.exe", "out"], cwd=folder, check=True)
    for name, data in files.items():
        if name == "stub.exe":
            continue
        subprocess.run([TOOL, "unpack", "-q", os.path.join("out", name), name + ".back"], cwd=folder, check=True)
        check(read(folder, name + ".back") == data, name + " does not extract to its input")
    build(folder, "asked.exe", "--no-cache", "--method", "lzma")
    for name, data in entries(folder, "asked.exe").items():
        check(data[:16] == LZMA_MAGIC, name + " is not LZMA though --method lzma was given")
    help_text = subprocess.run([TOOL, "build", "--help"], capture_output=True, text=True).stdout
    check("stored blocks" in help_text and "--no-cache" in help_text, "--help does not tell: " + help_text)


def bound(folder):
    # Past --cache-max the entries used longest ago go first; the entries a build takes
    # count as used by it, whatever order its packers ran in; a build still works with
    # a bound too small for any entry.
    make_inputs(folder)
    cache = os.path.join(folder, "cache")
    build(folder, "fill.exe", "--cache", cache)
    records = cache_records(cache)
    # Used long ago, in the order of their names.
    stamp = {}
    for i, path in enumerate(sorted(records)):
        t = 1600000000 + i * 1000
        os.utime(path, (t, t))
        stamp[path] = t
    total = sum(os.path.getsize(p) for p in records)
    # The next build takes the main program's record (200,000 bytes unpacked) and
    # keeps a new one: of the others, the one used longest ago must go.
    main_record = [p for p in records if struct.unpack_from("<I", records[p], 16)[0] == 200000]
    check(len(main_record) == 1, "no single record of the main program in the cache")
    oldest = min((p for p in records if p != main_record[0]), key=lambda p: stamp[p])
    with open(os.path.join(folder, "extra.dat"), "wb") as f:
        f.write(text_bytes(random.Random(3), 1000))
    limit = total - os.path.getsize(oldest) + 2000
    cmd = [TOOL, "build", "--stub", "stub.exe", "--main", "setup.exe", "--package", "extra.dat",
           "--name", "velmo_setup.exe", "-o", "more.exe", "--cache", cache, "--cache-max", str(limit)]
    p = subprocess.run(cmd, cwd=folder, capture_output=True, text=True)
    check(p.returncode == 0, "the build with a bound failed: " + p.stderr)
    check(hits(p) == 1, "the main program's record was not taken from the cache")
    left = cache_records(cache)
    check(oldest not in left, "the entry used longest ago was kept")
    check(all(p in left for p in records if p != oldest), "a newer entry was dropped")
    check(len(left) == len(records), "the new record was not kept")
    check(sum(os.path.getsize(p) for p in left) <= limit, "the cache passes its bound")
    build(folder, "tiny.exe", "--cache", cache, "--cache-max", "1K")
    check(not cache_records(cache), "entries kept past a 1 KiB bound")


def default_folder(folder):
    # $XDG_CACHE_HOME/sfxstub, else ~/.cache/sfxstub; a relative XDG value is ignored.
    make_inputs(folder)
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(folder, "xdg"), HOME=os.path.join(folder, "home"))
    build(folder, "x.exe", env=env)
    check(len(cache_records(os.path.join(folder, "xdg", "sfxstub"))) == 4, "nothing cached under $XDG_CACHE_HOME")
    env["XDG_CACHE_HOME"] = "relative/cache"
    build(folder, "h.exe", env=env)
    check(len(cache_records(os.path.join(folder, "home", ".cache", "sfxstub"))) == 4, "nothing cached under ~/.cache")
    check(not os.path.exists(os.path.join(folder, "relative")), "a relative XDG_CACHE_HOME was used")
    p = build(folder, "bad.exe", "--cache", "c", "--no-cache", expect_ok=False)
    check(p.returncode != 0 and not os.path.exists(os.path.join(folder, "bad.exe")), "--cache with --no-cache built")
    with open(os.path.join(folder, "a-file"), "w") as f:
        f.write("x")
    p = build(folder, "bad.exe", "--cache", "a-file/sub", expect_ok=False)
    check(p.returncode == 1 and "cache folder" in p.stderr, "an unusable --cache was not refused: %r" % p.stderr)


CASES = {f.__name__: f for f in (cached_equals_fresh, damaged_entries, concurrent_builds, killed_build, incompressible,
                                 bound, default_folder)}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as work:
        if CASE == "cached_equals_fresh":
            make_inputs(work, text_size=2500000)
        elif CASE not in ("killed_build", "incompressible", "bound", "default_folder"):
            make_inputs(work)
        CASES[CASE](work)
    print("ok " + CASE)

#!/usr/bin/python3
"""Hand-over benchmark under wine: the installer against its floor, side by side.

Builds (once) an installer around the 100 MB payload mix of make_payload.py, packed
with LZMA, whose main program is the stand-in that exits at once. Then starts, in
turns, the installer (/silent) and the floor program (tests/wine/floor_probe.cpp: the
same libraries loaded, one pass of the system's MD5 over the installer, the entries'
byte ranges copied into a new folder, the same main program started and waited for,
everything deleted). For each it measures:

  time    from the runner's start of the process to its end (clean-up included), and
          to the main program's start (the stand-in logs its start time);
  memory  the process's peak resident set (VmHWM in /proc/PID/status), sampled every
          10 ms while it runs: the wine process that runs the program, libraries and
          wine's own mappings included, the same for both.

Prints both medians, the ratios, and the stub's size.

  handover_wine.py --config build/win/tests/wine/e2e_config.json [--runs 7] [--scale 1.0] [--stub EXE [--keys DIR]]
                   [--against OTHER.exe]

--against adds a second stub's installer of the same payload to every turn (the two
installers in alternating order, then the floor), so that two builds are held against
each other and the floor in one run. Both stubs must carry the same keys.
"""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))  # the source root: the tests' harness package
from tests.harness.config import Config  # noqa: E402
from tests.harness.installer_run import parse_setup_log  # noqa: E402
from tests.harness.wine import ensure_unmanaged_windows, parse_lines, run_to_file, winpath  # noqa: E402

TICKS_PER_MS = 10000


def build(cfg, folder, scale, stub, keys):
    payload = os.path.join(folder, "payload")
    subprocess.run([sys.executable, os.path.join(HERE, "make_payload.py"), payload, "--scale", str(scale)],
                   check=True, stdout=subprocess.DEVNULL)
    parts = [os.path.join(payload, n) for n in ("text.dat", "program.dat", "random.dat")]
    # One installer per stub, so that another stub can be held against the same floor.
    out = os.path.join(folder, "handover-%s.exe" % hashlib.sha1(os.path.abspath(stub).encode()).hexdigest()[:8])
    inputs = parts + [stub, cfg.demo_setup]
    if not os.path.exists(out) or os.path.getmtime(out) < max(os.path.getmtime(p) for p in inputs):
        args = [cfg.sfxtool, "build", "-q", "--force", "--stub", stub, "--main", cfg.demo_setup, "--method", "lzma",
                "--keys", keys, "-o", out]
        for p in parts:
            args += ["--package", p]
        subprocess.run(args, check=True)
    listing = json.loads(subprocess.run([cfg.sfxtool, "list", "--json", out], check=True, capture_output=True,
                                        text=True).stdout)
    return out, listing


class PeakSampler:
    """Highest VmHWM of the processes whose command line names `needle`, while running."""

    def __init__(self, needle):
        self.needle = needle.lower().encode()
        self.peak_kb = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        if self.needle not in f.read().lower():
                            continue
                    with open("/proc/%s/status" % pid) as f:
                        for line in f:
                            if line.startswith("VmHWM:"):
                                self.peak_kb = max(self.peak_kb, int(line.split()[1]))
                except OSError:
                    continue
            time.sleep(0.01)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def run_installer(cfg, folder, installer):
    log = os.path.join(folder, "setup.log")
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, SFX_SETUP_LOG=winpath(log), SFX_SETUP_EXIT="0")
    with PeakSampler(os.path.basename(installer)) as peak:
        seen = parse_lines(run_to_file(cfg.wine(cfg.run_child, '"%s" /silent' % winpath(installer)), env,
                                       os.path.join(folder, "runner.out")))
    runs = parse_setup_log(log)
    if not runs or "ended" not in seen or seen.get("exitcode", [""])[-1] != "0x00000000":
        raise SystemExit("the installer did not run its main program to the end: %s" % seen)
    started = int(seen["started"][0])
    return ((int(seen["ended"][0]) - started) / TICKS_PER_MS, (runs[0].time - started) / TICKS_PER_MS,
            peak.peak_kb / 1024.0)


def run_floor(cfg, folder, installer, listing):
    log = os.path.join(folder, "setup.log")
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, SFX_SETUP_LOG=winpath(log), SFX_SETUP_EXIT="0")
    ranges = ["%s:%d:%d" % (e["name"], e["offset"], e["size"]) for e in listing["entries"]]
    cmd = '"%s" "%s" "%s" %s' % (winpath(cfg.floor_probe), winpath(installer), winpath(cfg.demo_setup),
                                 " ".join('"%s"' % r for r in ranges))
    with PeakSampler(os.path.basename(cfg.floor_probe)) as peak:
        seen = parse_lines(run_to_file(cfg.wine(cfg.run_child, cmd), env, os.path.join(folder, "floor.out")))
    runs = parse_setup_log(log)
    if not runs or "ended" not in seen or seen.get("exitcode", [""])[-1] != "0x00000000":
        raise SystemExit("the floor program did not run the main program to the end: %s" % seen)
    started = int(seen["started"][0])
    return ((int(seen["ended"][0]) - started) / TICKS_PER_MS, (runs[0].time - started) / TICKS_PER_MS,
            peak.peak_kb / 1024.0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--config", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--scale", type=float, default=1.0, help="payload size factor (1.0: 100 MB)")
    ap.add_argument("--stub", help="another build's sfxstub.exe to measure (default: the configured one)")
    ap.add_argument("--keys", help="the key directory that stub carries the public keys of, for sfxtool build "
                                   "(default: the configured one)")
    ap.add_argument("--against", help="a second sfxstub.exe measured in the same turns")
    a = ap.parse_args()
    cfg = Config(a.config)
    ensure_unmanaged_windows(cfg)
    folder = os.path.join(cfg.work, "handover")
    os.makedirs(folder, exist_ok=True)
    stub = a.stub or cfg.stub
    installer, listing = build(cfg, folder, a.scale, stub, a.keys or cfg.keys)
    print("stub: %d bytes (%s)" % (os.path.getsize(stub), stub))
    print("installer: %d bytes, %d entries" % (os.path.getsize(installer), len(listing["entries"])))
    other = None
    if a.against:
        other, _ = build(cfg, folder, a.scale, a.against, a.keys or cfg.keys)
        print("other stub: %d bytes (%s), installer %d bytes" % (os.path.getsize(a.against), a.against,
                                                                 os.path.getsize(other)))
    # One of each first, untimed: the wine server and the page cache warm for both.
    run_installer(cfg, folder, installer)
    if other:
        run_installer(cfg, folder, other)
    run_floor(cfg, folder, installer, listing)
    stub, floor, second = [], [], []
    for turn in range(a.runs):
        # The two installers swap places every turn: whichever runs right after the
        # floor program measured about 10% slower in either role.
        if other and turn % 2:
            second.append(run_installer(cfg, folder, other))
        stub.append(run_installer(cfg, folder, installer))
        if other and not turn % 2:
            second.append(run_installer(cfg, folder, other))
        floor.append(run_floor(cfg, folder, installer, listing))
    med = lambda rows, i: statistics.median(r[i] for r in rows)  # noqa: E731
    print("%-34s %10s %10s %7s%s" % ("median of %d runs" % a.runs, "installer", "floor", "ratio",
                                     "   other / floor" if other else ""))
    for i, what, unit in ((0, "start to clean-up done", "ms"), (1, "start to main program started", "ms"),
                          (2, "peak memory (VmHWM)", "MB")):
        s, f = med(stub, i), med(floor, i)
        line = "%-34s %7.1f %s %7.1f %s %6.2fx" % (what, s, unit, f, unit, s / f if f else float("nan"))
        if other:
            o = med(second, i)
            line += "   %7.1f %s %6.2fx" % (o, unit, o / f if f else float("nan"))
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Timing probe (not a test): the stub's size, and the time from an installer's start to
its main program's start for a 100 MB installer under wine, next to the floor for the
same file under the same runtime (tests/wine/floor_probe.cpp).

  python3 -m tests.wine.timing_probe --config build/win/tests/wine/e2e_config.json [--mb 100] [--runs 3]
"""
import argparse
import json
import os
import statistics
import sys

from tests.harness.config import Config
from tests.harness.installer import sfxtool
from tests.harness.installer_run import parse_setup_log
from tests.harness.wine import ensure_unmanaged_windows, parse_lines, run_to_file, winpath

TICKS_PER_MS = 10000


def build(cfg, mb):
    folder = os.path.join(cfg.work, "timing")
    os.makedirs(folder, exist_ok=True)
    blob = os.path.join(folder, "payload.dat")
    if not os.path.exists(blob) or os.path.getsize(blob) != mb << 20:
        with open(blob, "wb") as f:
            for _ in range(mb):
                f.write(os.urandom(1 << 20))
    out = os.path.join(folder, "timing%d.exe" % mb)
    if not os.path.exists(out) or os.path.getmtime(out) < max(os.path.getmtime(p) for p in (blob, cfg.stub)):
        # Random bytes do not shrink: the installer stays about as large as the payload.
        sfxtool(cfg, "build", "-q", "--force", "--stub", cfg.stub, "--main", cfg.demo_setup, "--package", blob,
                "--method", "zlib", "--keys", cfg.keys, "-o", out)
    return folder, out


def start_to_main(cfg, folder, installer, args):
    log = os.path.join(folder, "setup.log")
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, SFX_SETUP_LOG=winpath(log), SFX_SETUP_EXIT="0")
    cmd = '"%s"%s' % (winpath(installer), " " + args if args else "")
    seen = parse_lines(run_to_file(cfg.wine(cfg.run_child, cmd), env, os.path.join(folder, "runner.out")))
    runs = parse_setup_log(log)
    if not runs or "started" not in seen:
        raise SystemExit("the installer did not start its main program: %s" % seen)
    return (runs[0].time - int(seen["started"][0])) / TICKS_PER_MS


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--config", required=True)
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    cfg = Config(a.config)
    ensure_unmanaged_windows(cfg)
    folder, installer = build(cfg, a.mb)
    print("stub size: %d bytes (%s)" % (os.path.getsize(cfg.stub), cfg.stub))
    print("installer: %d bytes" % os.path.getsize(installer))
    modes = [("/silent", "no window")]
    if os.environ.get("DISPLAY"):
        modes.insert(0, ("", "progress window shown"))
    for args, label in modes:
        times = [start_to_main(cfg, folder, installer, args) for _ in range(a.runs)]
        print("start to main program (%s): median %.0f ms of %s" % (label, statistics.median(times),
                                                                     ", ".join("%.0f" % t for t in times)))
    # What starting any program costs under wine: the stand-in started directly.
    direct = [start_to_main(cfg, folder, cfg.demo_setup, "") for _ in range(a.runs)]
    print("process start alone (the stand-in started directly): median %.0f ms" % statistics.median(direct))
    listing = json.loads(sfxtool(cfg, "list", "--json", installer))
    ranges = " ".join('"%s:%d:%d"' % (e["name"], e["offset"], e["size"]) for e in listing["entries"])
    floors = []
    for _ in range(a.runs):
        cmd = '"%s" "%s" "%s" %s' % (winpath(cfg.floor_probe), winpath(installer), winpath(cfg.demo_setup), ranges)
        seen = parse_lines(run_to_file(cfg.wine(cfg.run_child, cmd), dict(os.environ, SFX_SETUP_EXIT="0"),
                                       os.path.join(folder, "floor.out")))
        floors.append((float(seen["md5_ms"][0]), float(seen["copy_ms"][0]), float(seen["floor_ms"][0])))
    md5, copy, floor = (statistics.median(x) for x in zip(*floors))
    print("floor (libraries, one MD5 pass, the entries copied, the program run, clean-up; under wine): "
          "median %.0f ms (MD5 %.0f ms, copy %.0f ms)" % (floor, md5, copy))
    print("the side-by-side hand-over benchmark: bench/handover_wine.py")
    return 0


if __name__ == "__main__":
    sys.exit(main())

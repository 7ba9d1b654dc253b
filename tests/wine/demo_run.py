"""Demo under wine: builds a sample installer around the demo setup program (plus
sample packages and a signed text file), lists it, runs it with a command line, and shows
what the demo program received, the installer's full exit code and a screenshot of the
progress window.

  python3 -m tests.wine.demo_run --config build/win/tests/wine/e2e_config.json --out build/demo/wine [-- ARGS...]
Needs DISPLAY (an Xvfb); scripts/xvfb.sh provides one.
"""
import argparse
import os
import shutil
import subprocess
import sys

from tests.harness.config import Config
from tests.harness.installer import sfxtool
from tests.harness.installer_run import run_installer
from tests.harness.wine import ensure_unmanaged_windows
from tests.harness.window_watch import window_watcher


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--config", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--exit", default="0", help="exit code the demo program returns")
    ap.add_argument("args", nargs="*", default=["/hello", "world"])
    a = ap.parse_args()
    cfg = Config(a.config)
    cfg.require()
    ensure_unmanaged_windows(cfg)
    out = os.path.abspath(a.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)

    pkg = os.path.join(out, "readme.txt")
    with open(pkg, "wb") as f:
        f.write(b"Sample package of the demo installer.\r\n" * 50)
    ini = os.path.join(out, "servers.ini")
    with open(ini, "wb") as f:
        f.write(b"[Servers]\r\nmain=update.example.invalid\r\n")
    # Incompressible bytes, so that the launcher is still checking and unpacking when its
    # progress window comes up and the window can be caught for the picture.
    blob = os.path.join(out, "media.bin")
    with open(blob, "wb") as f:
        f.write(os.urandom(24 << 20))
    installer = os.path.join(out, "velmo_demo_setup.exe")
    sfxtool(cfg, "build", "-q", "--force", "--stub", cfg.stub, "--main", cfg.demo_setup, "--package", pkg, "--package", blob,
            "--text", ini, "--method", "zlib", "--cmdline", "/demo %CMDLINE%", "--name", "Velmo Demo",
            "--keys", cfg.keys, "-o", installer)
    print("== built %s (%d bytes; stub %d bytes)" % (installer, os.path.getsize(installer), os.path.getsize(cfg.stub)))
    print(subprocess.run([cfg.sfxtool, "list", installer], capture_output=True, text=True).stdout.rstrip())

    args = " ".join(a.args)
    print("== running under wine: %s %s" % (os.path.basename(installer), args))
    rundir = os.path.join(out, "run")
    watcher = window_watcher(cfg, "inspect", installer, rundir)
    result = run_installer(cfg, rundir, installer, args, {"SFX_SETUP_EXIT": a.exit}, during=watcher)
    for run in result.setup_runs:
        print("== the demo program, start %d, received:" % run.number)
        print("   command line: %s" % run.cmdline)
        print("   current folder: %s" % run.cwd)
        print("   working folder: %s" % run.folder)
        for name, size in sorted(run.files.items()):
            print("     %-16s %9d bytes" % (name, size))
    print("== message boxes: %s" % (result.boxes or "none"))
    print("== exit code: 0x%08X (%d)" % (result.exit_code, result.exit_code))
    shot = result.extra.get("screenshot", [""])[0]
    crop = os.path.join(rundir, "progress_window_only.png")
    if shot and os.path.exists(shot):
        for p in (shot, crop):
            if os.path.exists(p):
                shutil.copy(p, out)
        print("== progress window screenshot: %s (whole screen: %s)"
              % (os.path.join(out, os.path.basename(crop)), os.path.join(out, os.path.basename(shot))))
    else:
        print("== no screenshot: the progress window was not seen")
    return 0 if result.setup_runs else 1


if __name__ == "__main__":
    sys.exit(main())

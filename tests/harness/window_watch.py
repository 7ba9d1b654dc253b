"""The progress window of a run under wine: a probe that watches that none appears, or one
that freezes it in view and measures it while a screenshot of the display is taken."""
import os
import subprocess
import threading

from tests.harness.command import Fail
from tests.harness.wine import Background, parse_lines, winpath


def screenshot(rundir, window_line):
    """A picture of the whole display, and how many colours the window's part of it has
    (a window with nothing drawn has one or two)."""
    shot = os.path.join(rundir, "progress_window.png")
    subprocess.run(["import", "-window", "root", shot], check=False, capture_output=True)
    found = {"screenshot": [shot]}
    if os.path.exists(shot) and window_line:
        x, y, w, h = map(int, window_line.split())
        crop = os.path.join(rundir, "progress_window_only.png")
        subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", crop],
                       check=False, capture_output=True)
        r = subprocess.run(["identify", "-format", "%k", crop], capture_output=True, text=True)
        found["window_colours"] = [r.stdout.strip() or "0"]
    return found


def window_watcher(cfg, mode, installer, rundir):
    """The `during` of run_installer for a window mode: "watch" (no progress window may
    appear; the probe counts windows and threads), "inspect" (the window is frozen in
    view, measured and photographed), "" (none)."""
    exe = os.path.basename(installer)
    if mode == "watch":
        def start(env, stop):
            probe = Background(cfg.wine(cfg.window_probe, "watch", exe, winpath(stop), "240000"), env,
                               os.path.join(rundir, "probe.out"))
            if not probe.wait_for(("watching",), 60):
                raise Fail("the window probe did not start")
            return lambda: parse_lines(probe.finish())
        return start
    if mode == "inspect":
        def start(env, stop):
            go = os.path.join(rundir, "go")
            if os.path.exists(go):
                os.remove(go)
            probe = Background(cfg.wine(cfg.window_probe, "inspect", exe, winpath(go), "60000"), env,
                               os.path.join(rundir, "probe.out"))
            if not probe.wait_for(("watching",), 60):
                raise Fail("the window probe did not start")
            extra = {}

            def after():
                shooter.join(130)
                found = parse_lines(probe.finish(timeout=60))
                found.update(extra)
                return found
            # The probe must be watching before the installer starts; the screenshot is
            # taken from a thread once the probe says the window is frozen in view.
            def shoot():
                if probe.wait_for(("ready",), 120):
                    win = [l for l in probe.lines if l.startswith("window ")]
                    extra.update(screenshot(rundir, win[0][7:] if win else ""))
                open(go, "w").close()
            shooter = threading.Thread(target=shoot, daemon=True)
            shooter.start()
            return after
        return start
    return None

"""Only checked bytes run, from places no other program of the user can change: runs of
the real, elevated installer under wine against another program of the same user.

- Its file is swapped while it starts (created suspended, renamed away, another file put
  at its name, then resumed): for a plain program, with "/Autorun"; for another installer
  signed with the same keys, with and without "/Autorun". Neither ever runs.
- Its working folder: a link in the user's TEMP path flipped to a folder of the
  attacker's while it works, and a racing program renaming the new folder away to put
  its own in its place. Nothing is written to or started from the attacker's folder.
- Entry names Windows would trim, COM0/LPT0, repeats after folding, the run's own files:
  refused with 123 before anything is written.

  python3 -m tests.wine.held_files --list
  python3 -m tests.wine.held_files --config build/win/tests/wine/e2e_config.json --scenario NAME
"""
import os
import shutil
import sys
import threading
from dataclasses import dataclass, field
from typing import Callable, List, Optional

from tests.harness.command import Fail
from tests.harness.installer import build, build_installer
from tests.harness.installer_run import run_installer
from tests.harness.launcher_text import INVALID_NAME, STEP0_TEXT, report
from tests.harness.scenario import scenario_main
from tests.harness.wine import (Background, ensure_unmanaged_windows, parse_lines, run_to_file, system_temp, wait_until,
                                winpath, work_folders)
from tests.wine import installers

OTHER_ORIGIN = "/origin=other"


def other_release(cfg, out, folder):
    """Another installer signed with the same keys: an older release, other content."""
    old = os.path.join(folder, "old_release.dat")
    with open(old, "wb") as f:
        f.write(b"an older release with known faults\n" * 50)
    build(cfg, out, folder, cmdline=OTHER_ORIGIN + " %CMDLINE%", extra=("--method", "zlib", "--package", old))


@dataclass
class Case:
    name: str
    run: Callable
    args: str = ""
    swap_in: str = ""           # swap rows: "plain", "other", "same"
    names: List[str] = field(default_factory=list)  # name rows


def craft_tool(cfg):
    """The native helper that builds installers with any entry names."""
    path = os.path.join(os.path.dirname(os.path.dirname(cfg.sfxtool)), "tests", "archive", "craft_installer")
    if not os.path.exists(path):
        raise Fail("craft_installer is not built (%s)" % path)
    return path


class Run:
    """What one run saw, and the problems found."""

    def __init__(self, cfg, case):
        self.cfg, self.case = cfg, case
        self.rundir = os.path.join(cfg.work, "held", case.name)
        shutil.rmtree(self.rundir, ignore_errors=True)
        os.makedirs(self.rundir)
        self.problems = []
        self.system_temp = system_temp(cfg)
        self.before = work_folders(self.system_temp[1])

    def expect(self, ok, what):
        if not ok:
            self.problems.append(what)

    def left_over(self):
        left = work_folders(self.system_temp[1]) - self.before
        self.expect(not left, "working folders left in %s: %s" % (self.system_temp[0], sorted(left)))

    def racer(self, mode, planted=""):
        stop = os.path.join(self.rundir, "racer.stop")
        args = [mode, self.system_temp[0], winpath(stop), "120000"] + ([winpath(planted)] if planted else [])
        probe = Background(self.cfg.wine(self.cfg.folder_racer, *args), dict(os.environ),
                           os.path.join(self.rundir, "racer.out"))
        if not probe.wait_for(("watching",), 60):
            raise Fail("the folder racer did not start")

        def finish():
            open(stop, "w").close()
            return parse_lines(probe.finish())
        return finish


# --- the file that was started ------------------------------------------------------------

def run_swap(cfg, case):
    r = Run(cfg, case)
    signed = build_installer(cfg, "signed_origin", installers.signed_origin)
    target = os.path.join(r.rundir, "velmo_setup.exe")
    replacement = os.path.join(r.rundir, "replacement.exe")
    shutil.copyfile(signed, target)
    if case.swap_in == "plain":
        shutil.copyfile(cfg.demo_setup, replacement)
    elif case.swap_in == "other":
        shutil.copyfile(build_installer(cfg, "other_release", other_release), replacement)
    else:
        shutil.copyfile(signed, replacement)
    ensure_unmanaged_windows(cfg)
    out = run_installer(cfg, r.rundir, target, case.args, {"SFX_SETUP_EXIT": "0"}, elevated=True,
                        runner=lambda cmd: cfg.wine(cfg.swap_probe, cmd, winpath(target), winpath(replacement),
                                                    "suspended"))
    r.expect(out.runner.get("rename") == ["ok"] and out.runner.get("replace") == ["ok"],
             "the file was not swapped while the installer was suspended: rename %r, replace %r"
             % (out.runner.get("rename"), out.runner.get("replace")))
    origins = [run.cmdline for run in out.setup_runs]
    if case.swap_in == "same":
        # The control: the same bytes at the name run as always.
        r.expect(out.exit_code == 0, "exit code 0x%08X, expected 0" % out.exit_code)
        r.expect(out.boxes == [], "message boxes %r" % out.boxes)
        r.expect(len(origins) == 1 and installers.SIGNED_ORIGIN in origins[0],
                 "main program starts %r, expected the signed one once" % origins)
    else:
        r.expect(out.exit_code == 1006, "exit code 0x%08X, expected 1006" % out.exit_code)
        r.expect(out.boxes == [report(1006, STEP0_TEXT)], "message boxes %r" % out.boxes)
        r.expect(not out.setup_runs, "a program ran: %r" % [(run.module, run.cmdline) for run in out.setup_runs])
    r.left_over()
    print("%s: exit 0x%08X, boxes %r, starts %r" % (case.name, out.exit_code, out.boxes, origins))
    return r.problems


# --- the elevated working folder ----------------------------------------------------------

def check_started_from_system_temp(r, out):
    r.expect(out.exit_code == 0, "exit code 0x%08X, expected 0" % out.exit_code)
    r.expect(len(out.setup_runs) == 1, "main program started %d times, expected once" % len(out.setup_runs))
    prefix = r.system_temp[0].rstrip("\\").lower() + "\\_ve_sfx.tm~"
    for run in out.setup_runs:
        r.expect(run.module.lower().startswith(prefix) and run.module.lower().endswith("\\velmo.setup"),
                 "started %r, expected velmo.setup in %s" % (run.module, r.system_temp[0]))
        r.expect("setup.ovr" in run.files and "sample.dat" in run.files,
                 "the working folder held %s" % sorted(run.files))


def run_temp_link_flipped(cfg, case):
    """TEMP reached through a link (a junction's stand-in) that is flipped to the
    attacker's folder as soon as the run has made its working folder."""
    r = Run(cfg, case)
    installer = build_installer(cfg, "plain", installers.plain)
    real = os.path.join(r.rundir, "temp_real")
    attacker = os.path.join(r.rundir, "attacker")
    link = os.path.join(r.rundir, "templink")
    os.makedirs(real)
    os.makedirs(attacker)
    os.symlink(real, link)
    flipped = []

    def flip():
        if wait_until(lambda: work_folders(r.system_temp[1]) - r.before, 60):
            os.symlink(attacker, link + ".new")
            os.replace(link + ".new", link)
            flipped.append(True)
    flipper = threading.Thread(target=flip, daemon=True)
    flipper.start()
    ensure_unmanaged_windows(cfg)
    out = run_installer(cfg, r.rundir, installer, "/x", {"SFX_SETUP_EXIT": "0", "SFX_SETUP_WAIT_MS": "1000",
                                                         "TEMP": winpath(link), "TMP": winpath(link)},
                        elevated=True)
    flipper.join(5)
    r.expect(flipped == [True], "the link was not flipped while the run worked")
    check_started_from_system_temp(r, out)
    r.expect(os.listdir(attacker) == [], "written into the attacker's folder: %s" % os.listdir(attacker))
    r.expect(os.listdir(real) == [], "written into the user's TEMP: %s" % os.listdir(real))
    r.left_over()
    print("%s: exit 0x%08X, started %r" % (case.name, out.exit_code, [run.module for run in out.setup_runs]))
    return r.problems


def run_folder_renamed(cfg, case):
    """A program of the user renames every new working folder away at once and puts a
    folder of its own, with a program of its own as velmo.setup, at the name."""
    r = Run(cfg, case)
    installer = build_installer(cfg, "plain", installers.plain)
    planted = os.path.join(r.rundir, "planted.exe")
    shutil.copyfile(cfg.demo_setup, planted)
    ensure_unmanaged_windows(cfg)
    finish = r.racer("rename", planted)
    try:
        out = run_installer(cfg, r.rundir, installer, "/x", {"SFX_SETUP_EXIT": "0", "SFX_SETUP_WAIT_MS": "500"},
                            elevated=True)
    finally:
        seen = finish()
    names = seen.get("seen", [])
    ours = [os.path.basename(run.folder.replace("\\", "/")) for run in out.setup_runs]
    r.expect(len(ours) == 1 and ours[0] in names, "the racer never saw the run's folder %r (saw %r)" % (ours, names))
    r.expect(not seen.get("renamed") and not seen.get("planted"),
             "the racer renamed %r and planted %r" % (seen.get("renamed"), seen.get("planted")))
    errors = seen.get("rename_error", [])
    r.expect(len(errors) == len(names) and all(e.endswith(" 32") for e in errors),
             "the racer's renames gave %r, expected a sharing violation (32) for each folder" % errors)
    check_started_from_system_temp(r, out)
    # The racer sees the run's files where they are (what the name rows rely on).
    r.expect(any(f.endswith("\\setup.ovr") for f in seen.get("file", [])),
             "the racer never saw setup.ovr in the run's folder: %r" % seen.get("file"))
    r.left_over()
    print("%s: exit 0x%08X, racer saw %r, errors %r" % (case.name, out.exit_code, names, errors))
    return r.problems


# --- names -------------------------------------------------------------------------------

def run_names(cfg, case):
    r = Run(cfg, case)
    installer = os.path.join(r.rundir, "velmo_setup.exe")
    made = run_to_file([craft_tool(cfg), cfg.stub, cfg.keys, cfg.demo_setup, installer, *case.names], None,
                       os.path.join(r.rundir, "craft.out"))
    if not os.path.exists(installer):
        raise Fail("no installer crafted: %s" % made)
    ensure_unmanaged_windows(cfg)
    finish = r.racer("watch")
    try:
        out = run_installer(cfg, r.rundir, installer, "", {"SFX_SETUP_EXIT": "0"}, elevated=True)
    finally:
        seen = finish()
    r.expect(out.exit_code == INVALID_NAME, "exit code 0x%08X, expected %d" % (out.exit_code, INVALID_NAME))
    r.expect(out.boxes == [report(INVALID_NAME, STEP0_TEXT)], "message boxes %r" % out.boxes)
    r.expect(not out.setup_runs, "the main program ran")
    r.expect(not seen.get("file"), "files were written into the working folder: %r" % seen.get("file"))
    r.left_over()
    print("%s: exit 0x%08X, boxes %r, folders seen %r, files %r"
          % (case.name, out.exit_code, out.boxes, seen.get("seen"), seen.get("file")))
    return r.problems


def cases():
    rows = [
        Case("autorun_swapped_for_plain_program", run_swap, "/Autorun", swap_in="plain"),
        Case("autorun_swapped_for_other_signed_installer", run_swap, "/Autorun", swap_in="other"),
        Case("swapped_for_other_signed_installer", run_swap, "", swap_in="other"),
        Case("autorun_swapped_for_an_identical_copy_runs", run_swap, "/Autorun", swap_in="same"),
        Case("elevated_temp_link_flipped", run_temp_link_flipped),
        Case("elevated_new_folder_renamed_by_another_program", run_folder_renamed),
    ]
    for label, names in (("trailing_dot", ["setup.ovr."]), ("trailing_blank", ["velmo.setup "]),
                         ("com0", ["COM0"]), ("lpt0", ["lpt0.txt"]), ("repeated_in_other_case", ["Data.bin", "DATA.BIN"]),
                         ("own_setup_ovr", ["SETUP.OVR"]), ("own_ui_library", ["SetupUI.dll"])):
        rows.append(Case("name_" + label, run_names, names=names))
    return rows


def run_case(cfg, case):
    cfg.require()
    return case.run(cfg, case)


if __name__ == "__main__":
    sys.exit(scenario_main(__doc__, cases(), run_case))

"""End-to-end runs of the installer under wine: one table of scenarios, each building (or
reusing) an installer around the stand-in main program, starting it with a command line,
and checking the full exit code, the message box (or its absence), the starts of the main
program, what the main program received, and that the working folder is gone afterwards.

  python3 -m tests.wine.e2e --list
  python3 -m tests.wine.e2e --config build/win/tests/wine/e2e_config.json --scenario NAME
"""
import os
import shutil
import sys
from dataclasses import dataclass
from typing import Callable, Optional

from tests.harness.command import Fail
from tests.harness.installer import build_installer
from tests.harness.installer_run import run_in_user_temp, summary
from tests.harness.launcher_text import FILE_NOT_FOUND, MSI_SUCCESS, RERUN, SPAWN_TEXT, STEP0_TEXT, report
from tests.harness.scenario import scenario_main
from tests.harness.wine import ensure_unmanaged_windows, winpath
from tests.harness.window_watch import window_watcher
from tests.wine import installers
from tests.wine.e2e_checks import (Ctx, check_autorun, check_common, check_no_window, check_stored_main, check_swap,
                                   check_tmppath, check_ui_library, check_window)

LONG_TEXT = "/long " + "".join("%03d-abcdefghij " % i for i in range(30))  # 486 characters


@dataclass
class Case:
    name: str
    installer: str            # recipe in installers.py
    args: str                 # the installer's own command line
    exit: int                 # expected full exit code
    box: Optional[str] = None  # expected message box text, None for no box
    starts: int = 1           # starts of the main program
    setup_exit: str = "0"     # the stand-in's exit codes by run
    setup_keep: str = ""      # the stand-in keeps its launch file, by run
    received: Optional[str] = None  # what the stand-in must find in place of %CMDLINE%
    check: Optional[Callable] = None  # further checks: check(ctx)
    window: str = ""          # "inspect" (window shown) or "watch" (no window allowed)
    # The swap of the running installer's file for another of its size (recipe `forged`):
    # `swap` is when (swap_probe's WHEN: ms after the start, "folder:MS" after the working
    # folder appeared, or "running" while the main program runs). Such a row's exit code,
    # boxes and starts depend on whether the swap came before the installer opened its
    # file: check_swap decides (exit is None).
    swap: Optional[str] = None
    forged: str = ""


def cases():
    rows = []
    for code, msi in ((0, 0), (1223, 1602), (MSI_SUCCESS, 0), (7, 1603)):
        label = str(code) if code < 0x10000 else "%#x" % code
        rows.append(Case("exit_" + label, "plain", "/x", code, setup_exit=hex(code), received="/x"))
        rows.append(Case("exit_%s_msi" % label, "plain", "/msi", msi, setup_exit=hex(code), received="/msi"))
    # A run that keeps its launch file (setup_keep 1) leaves it read-only, so the launcher's
    # deletion after that run fails and the next start finds it; 0 lets it go.
    rows += [
        Case("rerun_three_times", "plain", "", RERUN, starts=3, setup_exit=hex(RERUN), setup_keep="1,1,0",
             received=""),
        Case("rerun_three_times_msi", "plain", "/msi", 1603, starts=3, setup_exit=hex(RERUN),
             setup_keep="1,1,0", received="/msi"),
        Case("rerun_once_kept", "plain", "", 0, starts=2, setup_exit="%#x,0" % RERUN, setup_keep="1,0",
             received=""),
        # The launch file is deleted after the first run, so the second start fails.
        Case("rerun_launch_file_missing", "plain", "", FILE_NOT_FOUND, report(FILE_NOT_FOUND, SPAWN_TEXT),
             setup_exit="%#x,0" % RERUN, received=""),
        Case("rerun_launch_file_missing_msi", "plain", "/msi", 1603, report(FILE_NOT_FOUND, SPAWN_TEXT),
             setup_exit="%#x,0" % RERUN, received="/msi"),
        Case("bad_trailer", "broken_trailer", "", 1006, report(1006, STEP0_TEXT), starts=0),
        Case("bad_trailer_msi", "broken_trailer", "/msi", 1603, report(1006, STEP0_TEXT), starts=0),
        Case("bad_trailer_silent", "broken_trailer", "/silent", 1006, None, starts=0),
        Case("bad_trailer_verysilent", "broken_trailer", "/verysilent", 1006, None, starts=0),
        Case("bad_trailer_oem", "broken_trailer", "/oem", 1006, report(1006, STEP0_TEXT), starts=0),
        Case("bad_main_package", "broken_main_package", "", 1006, report(1006, "extracting main exe"), starts=0),
        Case("bad_main_package_msi", "broken_main_package", "/msi", 1603, report(1006, "extracting main exe"),
             starts=0),
        # The copy's own exit code does not come through: the branch ends with 0.
        Case("autorun_with_options", "plain", "/Autorun /x1 /x2", 0, setup_exit="5", received="/x1 /x2",
             check=check_autorun),
        Case("autorun_alone", "plain", "/Autorun", 0, setup_exit="5", received="",
             check=check_autorun),
        Case("tmppath_and_literal_srcpath", "tmppath", "/u %SRCPATH%", 0, check=check_tmppath),
        Case("ui_library_written", "plain", "", 0, received="", check=check_ui_library),
        Case("long_command_line", "plain", LONG_TEXT, 0, received=LONG_TEXT),
        Case("progress_window", "big", "", 0, received="", window="inspect",
             check=check_window),
        # A main program that does not shrink is stored blocks; the program's inflater
        # copies it out whole, and it runs.
        Case("stored_blocks_main", "stored_main", "/x", 0, received="/x", check=check_stored_main),
    ]
    # An installer that ends in a keyless MD5 block: the default stub refuses it before
    # anything is unpacked; a stub built with SFX_ACCEPT_MD5_FILE_BLOCK runs it.
    rows += [
        Case("md5_file_block_refused", "md5_plain", "", 1006, report(1006, STEP0_TEXT), starts=0),
        Case("md5_file_block_refused_msi", "md5_plain", "/msi", 1603, report(1006, STEP0_TEXT), starts=0),
        Case("md5_file_block_accepted_by_option", "md5_plain_accepted", "/x", 0, received="/x"),
    ]
    # Another process of the same user renames the running installer away and puts its
    # own file of the same size at the path: signed with other keys, or ending in an MD5
    # block. Whenever that happens, the other file's main program never runs.
    # Under wine a process takes a few hundred ms to start, so the moments that fall into
    # the checking and unpacking are counted from the working folder's creation, the
    # step before the archive is opened.
    moments = {"0": "at_start", "folder:0": "0ms", "folder:20": "20ms", "folder:50": "50ms",
               "folder:100": "100ms", "folder:200": "200ms", "running": "while_running"}
    for forged in ("forged_other_keys", "forged_md5"):
        label = forged.replace("forged_", "")
        for when, moment in moments.items():
            if forged == "forged_md5" and when in ("folder:20", "folder:200"):
                continue
            rows.append(Case("swap_%s_%s" % (label, moment), "signed_origin", "", None, swap=when, forged=forged,
                             check=check_swap))
    for opt in ("/silent", "/verysilent", "/oem", "/msi"):
        rows.append(Case("no_window" + opt.replace("/", "_"), "plain", opt, 0, received=opt, window="watch",
                         check=check_no_window))
    return rows


def swap_runner(cfg, case, rundir, installer):
    """Fresh copies of the signed installer and of the other file in the run's folder, and
    the probe that starts the one and swaps in the other. Returns (installer, runner)."""
    forged = build_installer(cfg, case.forged, getattr(installers, case.forged))
    if os.path.getsize(forged) != os.path.getsize(installer):
        raise Fail("%s has %d bytes, the signed installer %d" % (forged, os.path.getsize(forged),
                                                                 os.path.getsize(installer)))
    target = os.path.join(rundir, "velmo_setup.exe")
    other = os.path.join(rundir, "other.exe")
    shutil.copyfile(installer, target)
    shutil.copyfile(forged, other)
    when = "log:" + winpath(os.path.join(rundir, "setup.log")) if case.swap == "running" else case.swap
    return target, lambda cmd: cfg.wine(cfg.swap_probe, cmd, winpath(target), winpath(other), when)


def run_case(cfg, case):
    cfg.require()
    installer = build_installer(cfg, case.installer, getattr(installers, case.installer))
    rundir = os.path.join(cfg.work, case.name)
    shutil.rmtree(rundir, ignore_errors=True)
    os.makedirs(rundir)
    runner = None
    if case.swap is not None:
        installer, runner = swap_runner(cfg, case, rundir, installer)
    env = {"SFX_SETUP_EXIT": case.setup_exit, "SFX_SETUP_KEEP": case.setup_keep}
    if case.swap is not None:
        # The main program lingers, so that the installer is still running at every
        # moment a swap is tried.
        env["SFX_SETUP_WAIT_MS"] = "1500"
    if case.name == "ui_library_written":
        os.makedirs(os.path.join(rundir, "copied"))
        env["SFX_SETUP_COPY_DIR"] = winpath(os.path.join(rundir, "copied"))
    ensure_unmanaged_windows(cfg)
    out = run_in_user_temp(cfg, rundir, installer, case.args, env,
                           during=window_watcher(cfg, case.window, installer, rundir), runner=runner)
    ctx = Ctx(cfg, case, installer, out, rundir, (out.temp, out.unix_temp))
    check_common(ctx)
    if case.check:
        case.check(ctx)
    print(summary(case.name, out))
    for run in out.setup_runs:
        print("  start %d: %s" % (run.number, run.cmdline))
    for k, v in sorted(out.extra.items()):
        print("  %s: %s" % (k, "; ".join(v)))
    return ctx.problems


if __name__ == "__main__":
    sys.exit(scenario_main(__doc__, cases(), run_case))

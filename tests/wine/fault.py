"""Fault runs of the installer under wine: one table of cases in which the machine works
against the installer (a disk that fills up, no usable temporary folder, a copy that
cannot be made, a file somebody keeps open, a main program that crashes or is ended from
outside, folders it cannot write to). Each row checks the full exit code, the message
box text (or that there is none), how often the main program started, and that nothing
is left in TEMP, beside the installer or in the current folder, except what the row
says must stay.

Every run gets a TEMP of its own (set for the installer through the helper that starts
it), so "nothing left" is exact: the folder must look as it did before. Full disks are
small tmpfs mounts, so the rows that need one run as root; mounts and files changed in
the wine prefix are restored in a finally block, also when a row fails.

  python3 -m tests.wine.fault --list
  python3 -m tests.wine.fault --config build/win/tests/wine/e2e_config.json --scenario NAME
  python3 -m tests.wine.fault --config build/win/tests/wine/e2e_config.json --soak 200
"""
import argparse
import os
import sys
from dataclasses import dataclass
from typing import Callable, Optional

from tests.harness.config import Config
from tests.harness.launcher_text import (CANNOT_MAKE, DISK_FULL, FILE_INVALID, FILES_TEXT, MAIN_TEXT,
                                         NOT_ENOUGH_MEMORY, RERUN, SPAWN_TEXT, STEP0_TEXT, report)
from tests.harness.wine import winpath
from tests.wine.fault_arrangements import (MIB, TAKEN_THREAD_IDS, all_names_taken, combine, cwd_read_only,
                                           end_main_program, fail_allocation, fallback_blocked, hold_open,
                                           installer_read_only, on_small_disk, temp_is_a_file, temp_read_only)
from tests.wine.fault_checks import check_autorun_fell_back, check_cwd_passed_on, check_killed, check_locked
from tests.wine.fault_run import KILLED, run_table
from tests.wine.fault_soak import soak

ACCESS_VIOLATION = 0xC0000005
MAIN_EXIT = 7         # the stand-in's code where a row needs the main program's own
# ctest's SKIP_RETURN_CODE for the rows that cannot run without root.
SKIPPED = 77


@dataclass
class Fault:
    name: str
    installer: str
    args: str
    exit: int
    box: Optional[str]
    starts: int
    arrange: Optional[Callable] = None
    setup_exit: str = hex(MAIN_EXIT)
    setup_keep: str = ""
    check: Optional[Callable] = None
    keeps: str = ""      # what must stay in TEMP: "" nothing, "locked" the locked file's folder
    root: bool = False   # needs mounts
    note: str = ""       # how wine stands in for the fault, where it cannot make it as such


def cases():
    no_folder = report(CANNOT_MAKE, MAIN_TEXT)
    return [
        # A full disk: an entry that does not fit is the disk's own error; the main
        # program that does not fit is "cannot make" at its own step.
        Fault("disk_full_entry", "big_entry", "", DISK_FULL, report(DISK_FULL, FILES_TEXT), 0,
              on_small_disk(MIB), root=True),
        Fault("disk_full_entry_msi", "big_entry", "/msi", 1603, report(DISK_FULL, FILES_TEXT), 0,
              on_small_disk(MIB), root=True),
        Fault("disk_full_entry_silent", "big_entry", "/silent", DISK_FULL, None, 0, on_small_disk(MIB), root=True),
        Fault("disk_full_main_program", "plain", "", CANNOT_MAKE, report(CANNOT_MAKE, MAIN_TEXT), 0,
              on_small_disk(MIB, free=64 << 10), root=True),
        # No working folder: the run stops where the main program would be written,
        # writes nowhere else and deletes nothing.
        Fault("no_folder_temp_is_a_file", "plain", "", CANNOT_MAKE, no_folder, 0, temp_is_a_file),
        Fault("no_folder_autorun", "plain", "/Autorun /x", CANNOT_MAKE, no_folder, 0, temp_is_a_file),
        Fault("no_folder_all_names_taken", "plain", "", CANNOT_MAKE, no_folder, 0, all_names_taken,
              note="the names depend on the thread id; every name of ids below %d is taken" % TAKEN_THREAD_IDS),
        Fault("no_folder_temp_unset_fallback_a_file", "plain", "", CANNOT_MAKE, no_folder, 0,
              fallback_blocked(None)),
        Fault("no_folder_temp_missing_fallback_a_file", "plain", "", CANNOT_MAKE, no_folder, 0,
              fallback_blocked(lambda st: winpath(os.path.join(st.rundir, "no_such_folder")))),
        Fault("no_folder_temp_read_only", "plain", "", CANNOT_MAKE, no_folder, 0, temp_read_only, root=True,
              note="a read-only mount stands in for a TEMP without write access (root passes every ACL)"),
        # The copy for /Autorun does not fit: its remains go and the normal run follows,
        # so the main program's own exit code comes through (a made copy gives 0).
        Fault("autorun_copy_fails", "padded_stub", "/Autorun /x", MAIN_EXIT, None, 1, on_small_disk(MIB), root=True,
              check=check_autorun_fell_back),
        # A file of the working folder stays open in another process: the deletion is
        # retried, the folder stays with that file, the exit code is the main program's.
        Fault("file_locked_at_end", "plain", "", MAIN_EXIT, None, 1, hold_open("servers.ini"), keeps="locked",
              check=check_locked),
        Fault("main_program_crashes", "crashing", "crash", ACCESS_VIOLATION, None, 1),
        Fault("main_program_crashes_msi", "crashing", "crash /msi", 1603, None, 1),
        Fault("main_program_ended_from_outside", "plain", "", KILLED, None, 1, end_main_program,
              check=check_killed),
        Fault("installer_folder_read_only", "plain", "", MAIN_EXIT, None, 1, installer_read_only, root=True,
              note="a read-only mount stands in for a folder without write access"),
        Fault("current_folder_read_only", "plain", "", MAIN_EXIT, None, 1, cwd_read_only, root=True,
              check=check_cwd_passed_on,
              note="a read-only mount stands in for a current folder without write access"),
        Fault("no_folder_current_folder_elsewhere", "plain", "/Autorun", CANNOT_MAKE, no_folder, 0,
              combine(temp_is_a_file, cwd_read_only), root=True),
        # Memory runs out where no result code can come back: the run ends as a failed
        # step does, with code 8 for the step under way, one box, nothing left in TEMP
        # (from step 2 on, the working folder already holds the main program).
        Fault("out_of_memory_opening", "failing_allocation", "", NOT_ENOUGH_MEMORY,
              report(NOT_ENOUGH_MEMORY, STEP0_TEXT), 0, fail_allocation(0, 1)),
        Fault("out_of_memory_main_program", "failing_allocation", "", NOT_ENOUGH_MEMORY,
              report(NOT_ENOUGH_MEMORY, MAIN_TEXT), 0, fail_allocation(1, 1)),
        Fault("out_of_memory_files", "failing_allocation", "", NOT_ENOUGH_MEMORY,
              report(NOT_ENOUGH_MEMORY, FILES_TEXT), 0, fail_allocation(2, 2)),
        Fault("out_of_memory_files_msi", "failing_allocation", "/msi", 1603,
              report(NOT_ENOUGH_MEMORY, FILES_TEXT), 0, fail_allocation(2, 2)),
        Fault("out_of_memory_files_silent", "failing_allocation", "/silent", NOT_ENOUGH_MEMORY, None, 0,
              fail_allocation(2, 2)),
        Fault("out_of_memory_start", "failing_allocation", "", NOT_ENOUGH_MEMORY,
              report(NOT_ENOUGH_MEMORY, SPAWN_TEXT), 0, fail_allocation(3, 1)),
    ]


def soak_only_cases():
    """Ordinary outcomes mixed into the long run."""
    return [
        Fault("success", "plain", "", 0, None, 1, setup_exit="0"),
        Fault("success_msi", "plain", "/msi", 0, None, 1, setup_exit="0"),
        Fault("autorun_success", "plain", "/Autorun /x", 0, None, 1, setup_exit="5"),
        Fault("restart_three_times", "plain", "", RERUN, None, 3, setup_exit=hex(RERUN), setup_keep="1,1,0"),
        Fault("restart_once", "plain", "", 0, None, 2, setup_exit="%#x,0" % RERUN, setup_keep="1,0"),
        Fault("refused_trailer", "broken_trailer", "", FILE_INVALID, report(FILE_INVALID, STEP0_TEXT), 0),
        Fault("refused_main_package", "broken_main_package", "/msi", 1603, report(FILE_INVALID, MAIN_TEXT), 0),
        Fault("refused_tampered", "tampered", "", FILE_INVALID, report(FILE_INVALID, STEP0_TEXT), 0),
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--list", action="store_true", help="print the scenario names")
    ap.add_argument("--config", help="e2e_config.json of the Windows build")
    ap.add_argument("--scenario", action="append", default=[], help="scenario to run (repeatable; 'all')")
    ap.add_argument("--soak", type=int, help="run this many mixed installations")
    ap.add_argument("--seed", type=int, default=1, help="order of the soak's installations")
    ap.add_argument("--keep", action="store_true", help="keep each run's folder")
    a = ap.parse_args()
    table = cases()
    if a.list:
        print("\n".join(c.name for c in table))
        return 0
    if not a.config or not (a.scenario or a.soak):
        ap.error("--config and --scenario or --soak are needed")
    cfg = Config(a.config)
    if a.soak:
        # The fault rows and the ordinary outcomes; a held file leaves its folder on purpose.
        return soak(cfg, [c for c in table if c.keeps != "locked"] + soak_only_cases(), a.soak, a.seed)
    everything = table + soak_only_cases()
    chosen = everything if a.scenario == ["all"] else [c for c in everything if c.name in a.scenario]
    if len(chosen) != (len(everything) if a.scenario == ["all"] else len(set(a.scenario))):
        ap.error("unknown scenario among %s" % a.scenario)
    if os.geteuid() != 0 and all(c.root for c in chosen):
        print("skipped: %s need root for their tmpfs mounts" % ", ".join(c.name for c in chosen))
        return SKIPPED
    return 1 if run_table(cfg, chosen, a.keep) else 0


if __name__ == "__main__":
    sys.exit(main())

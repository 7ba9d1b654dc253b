#!/usr/bin/python3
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

  fault.py --list
  fault.py --config build/win/tests/wine/e2e_config.json --scenario NAME
  fault.py --config build/win/tests/wine/e2e_config.json --soak 200
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Callable, List, Optional

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import installers  # noqa: E402
from e2e_wine import (WORK_PREFIX, Background, Config, Fail, build_installer, ensure_unmanaged_windows,  # noqa: E402
                      parse_lines, parse_setup_log, prefix_temp, run_to_file, sfxtool, wait_until, winpath,
                      work_folders)

STEP0_TEXT = ("opening the self-extract archive\n\nTry to download setup file again.\n"
              "If you use Internet Explorer, clear it's cache before downloading:\n"
              "Start->Control Panel->Internet Options and Delete Temporary Internet Files.")
MAIN_TEXT = "extracting main exe"
FILES_TEXT = "extracting files"
SPAWN_TEXT = "spawning"
NOT_ENOUGH_MEMORY = 8
DISK_FULL = 112
CANNOT_MAKE = 82
FILE_INVALID = 1006
RERUN = 0x20000010
ACCESS_VIOLATION = 0xC0000005
KILLED = 1            # the code a forced end (taskkill /F) gives
MAIN_EXIT = 7         # the stand-in's code where a row needs the main program's own
MIB = 1 << 20
# The launcher tries a locked file ten times, 200 ms apart.
DELETE_RETRY_FLOOR_S = 1.8
# Wine hands out thread identifiers as small multiples of four; every candidate name of
# every identifier below this is taken in advance.
TAKEN_THREAD_IDS = 8192


class NeedsRoot(Exception):
    """The row mounts file systems, which only root may do."""


# ctest's SKIP_RETURN_CODE for the rows that cannot run without root.
SKIPPED = 77


def report(code, text):
    signed = code - (1 << 32) if code & 0x80000000 else code
    return "An error %d (%08X) has occured.\nLast performed operation was:\n%s\n\n" % (signed, code, text)


# --- installers -------------------------------------------------------------------------

def big_entry(cfg, out, folder):
    """The plain payload and a 2 MiB entry of random bytes, which a 1 MiB disk cannot take."""
    blob = os.path.join(folder, "fault_big.dat")
    if not os.path.exists(blob) or os.path.getsize(blob) != 2 * MIB:
        with open(blob, "wb") as f:
            f.write(os.urandom(2 * MIB))
    installers._build(cfg, out, folder, extra=("--package", blob, "--method", "zlib"))


def padded_stub(cfg, out, folder):
    """The plain payload behind a stub padded with 2 MiB of zeros after its image, so that
    the installer is larger than everything a run writes: a 1 MiB disk cannot take the
    "/Autorun" copy, yet holds the working folder of the normal run."""
    stub = os.path.join(folder, "fault_padded_stub.exe")
    with open(cfg.stub, "rb") as f:
        image = f.read()
    with open(stub, "wb") as f:
        f.write(image + b"\0" * (2 * MIB))
    installers._build(cfg, out, folder, stub=stub)


def crashing(cfg, out, folder):
    """A main program that crashes right after it has started."""
    pkg, txt = installers._samples(folder)
    sfxtool(cfg, "build", "--force", "--stub", cfg.stub, "--main", cfg.fault_crash, "--package", pkg, "--text", txt,
            "--cmdline", "%CMDLINE%", "--name", "Velmo Demo", "--keys", cfg.keys, "-o", out)


def tampered(cfg, out, folder):
    """A byte of the payload changed after signing: the whole-file check fails."""
    installers._build(cfg, out, folder)
    with open(out, "r+b") as f:
        size = f.seek(0, 2)
        f.seek(size - 4096)
        byte = f.read(1)
        f.seek(size - 4096)
        f.write(bytes([byte[0] ^ 0x5A]))


def failing_allocation(cfg, out, folder):
    """The plain payload behind the stub whose allocations can be made to fail
    (SFX_FAIL_ALLOCATION)."""
    stub = getattr(cfg, "stub_failalloc", "")
    if not stub or not os.path.exists(stub):
        raise Fail("the stub with planned allocation failures (sfxstub_failalloc) is not built: %r" % stub)
    installers._build(cfg, out, folder, stub=stub)


RECIPES = {
    "plain": installers.plain,
    "failing_allocation": failing_allocation,
    "broken_trailer": installers.broken_trailer,
    "broken_main_package": installers.broken_main_package,
    "big_entry": big_entry,
    "padded_stub": padded_stub,
    "crashing": crashing,
    "tampered": tampered,
}


def installer_for(cfg, kind):
    recipe = RECIPES[kind]
    extra_input = {"crashing": "fault_crash", "failing_allocation": "stub_failalloc"}.get(kind)
    if extra_input and os.path.exists(getattr(cfg, extra_input, "")):
        out = os.path.join(cfg.work, "installers", kind + ".exe")
        if os.path.exists(out) and os.path.getmtime(out) < os.path.getmtime(getattr(cfg, extra_input)):
            os.remove(out)
    return build_installer(cfg, kind, recipe)


# --- the run's surroundings -------------------------------------------------------------

class Stage:
    """Folders and settings of one run: a TEMP, a folder holding the installer, a current
    folder, the environment changes, mounts and prefix changes to undo."""

    def __init__(self, cfg, rundir):
        self.cfg, self.rundir = cfg, rundir
        self.temp = os.path.join(rundir, "temp")
        self.installer_dir = os.path.join(rundir, "installer")
        self.cwd = os.path.join(rundir, "cwd")
        for d in (self.temp, self.installer_dir, self.cwd):
            os.makedirs(d, exist_ok=True)
        self.env = []          # fault_helper run options
        self.temp_value = None  # the TEMP the installer is given; None: the folder above
        self.mounts = []
        self.undo = []
        self.watchers = {}
        self.setup_env = {}

    def mount_tmpfs(self, where, size):
        os.makedirs(where, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", where], check=True)
        self.mounts.append(where)

    def remount_read_only(self, where):
        subprocess.run(["mount", "-o", "remount,ro", where], check=True)

    def release(self):
        problems = []
        for undo in reversed(self.undo):
            try:
                undo()
            except Exception as e:  # every undo is tried
                problems.append("undo failed: %s" % e)
        for where in reversed(self.mounts):
            r = subprocess.run(["umount", where], capture_output=True, text=True)
            if r.returncode != 0:
                time.sleep(1)
                r = subprocess.run(["umount", where], capture_output=True, text=True)
            if r.returncode != 0:
                problems.append("umount %s: %s" % (where, r.stderr.strip()))
        return problems


def listing(folder):
    """Every path under folder (relative) with the file sizes."""
    seen = {}
    for base, dirs, files in os.walk(folder):
        rel = os.path.relpath(base, folder)
        for d in dirs:
            seen[os.path.normpath(os.path.join(rel, d)) + "/"] = None
        for f in files:
            p = os.path.join(base, f)
            seen[os.path.normpath(os.path.join(rel, f))] = os.path.getsize(p)
    return seen


def describe_change(before, after):
    added = sorted(set(after) - set(before))
    removed = sorted(set(before) - set(after))
    changed = sorted(k for k in set(before) & set(after) if before[k] != after[k])
    parts = []
    for label, names in (("added", added), ("removed", removed), ("changed", changed)):
        if names:
            parts.append("%s %s%s" % (label, names[:5], " and %d more" % (len(names) - 5) if len(names) > 5 else ""))
    return "; ".join(parts)


# --- arrangements, one per kind of fault ------------------------------------------------

def on_small_disk(size, free=None):
    """TEMP on a tmpfs of `size` bytes; with `free`, a filler leaves only that much room."""
    def arrange(st):
        disk = os.path.join(st.rundir, "disk")
        st.mount_tmpfs(disk, size)
        if free is not None:
            with open(os.path.join(disk, "filler"), "wb") as f:
                f.write(b"\0" * (size - free))
        st.temp = os.path.join(disk, "temp")
        os.makedirs(st.temp)
    return arrange


def temp_is_a_file(st):
    path = os.path.join(st.rundir, "temp.file")
    with open(path, "w") as f:
        f.write("not a folder\n")
    st.temp = path


def temp_read_only(st):
    disk = os.path.join(st.rundir, "disk")
    st.mount_tmpfs(disk, MIB)
    os.makedirs(os.path.join(disk, "temp"))
    st.remount_read_only(disk)
    st.temp = os.path.join(disk, "temp")


def all_names_taken(st):
    for tid in range(0, TAKEN_THREAD_IDS, 4):
        digits = "%05d" % (tid % 100000)
        for letter in "abcdefghijklmnopqrstuvwxyz":
            os.mkdir(os.path.join(st.temp, WORK_PREFIX + letter + digits))


def fallback_blocked(temp_value):
    """TEMP (and TMP) missing or naming no folder, so C:\\TEMP is used, and that is a file
    in the prefix. The prefix's C:\\TEMP is put back afterwards."""
    def arrange(st):
        drive_c = os.path.realpath(os.path.join(os.environ["WINEPREFIX"], "dosdevices", "c:"))
        fallback = os.path.join(drive_c, "TEMP")
        saved = None
        if os.path.lexists(fallback):
            saved = os.path.join(drive_c, "TEMP.fault-saved.%d" % os.getpid())
            os.rename(fallback, saved)

        def restore():
            if os.path.isdir(fallback) and not os.path.islink(fallback):
                shutil.rmtree(fallback)
            elif os.path.lexists(fallback):
                os.remove(fallback)
            if saved:
                os.rename(saved, fallback)
        st.undo.append(restore)
        with open(fallback, "w") as f:
            f.write("not a folder\n")
        st.fallback = fallback
        st.temp = None
        if temp_value is None:
            st.env += ["--unset", "TEMP", "--unset", "TMP"]
        else:
            st.temp_value = temp_value(st)
            st.env += ["--unset", "TMP"]
    return arrange


def installer_read_only(st):
    st.mount_tmpfs(st.installer_dir, 8 * MIB)
    st.read_only_after_copy = True


def cwd_read_only(st):
    st.mount_tmpfs(st.cwd, MIB)
    st.remount_read_only(st.cwd)


def hold_open(name):
    """A second process opens that working-folder file, without delete sharing, once the
    main program has started, and keeps it open until the run has been checked."""
    def arrange(st):
        st.setup_env["SFX_SETUP_WAIT_MS"] = "3000"
        st.hold_name = name
    return arrange


def end_main_program(st):
    st.setup_env["SFX_SETUP_WAIT_MS"] = "60000"
    st.kill_main = True


def fail_allocation(step, n):
    """The nth allocation that cannot come back (a string or container growing) after the
    run reached `step` fails."""
    def arrange(st):
        st.env += ["--set", "SFX_FAIL_ALLOCATION=%d:%d" % (step, n)]
    return arrange


def combine(*steps):
    def arrange(st):
        for s in steps:
            s(st)
    return arrange


# --- the table --------------------------------------------------------------------------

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


# --- checks -----------------------------------------------------------------------------

class Ctx:
    def __init__(self, cfg, case, st, installer):
        self.cfg, self.case, self.st, self.installer = cfg, case, st, installer
        self.problems = []
        self.runs = []
        self.exit_code = None
        self.boxes = []
        self.leftover = {}
        self.temp_left = 0  # entries a run added to its TEMP

    def expect(self, ok, what):
        if not ok:
            self.problems.append(what)


def check_autorun_fell_back(ctx):
    if not ctx.runs:
        return
    run = ctx.runs[0]
    name = os.path.basename(ctx.installer)
    ctx.expect(name.lower() not in (n.lower() for n in run.files),
               "the partial copy %s is still in the working folder: %s" % (name, sorted(run.files)))
    # The normal run starts from the installer's own folder, not from a copy in TEMP.
    ctx.expect('/sfxname "%s"' % name in run.cmdline and "/x" in run.cmdline,
               "the main program's command line %r is not the normal run's" % run.cmdline)


def check_locked(ctx):
    held = ctx.st.watchers.get("hold")
    ctx.expect(held is not None and any(l.startswith("held ") for l in held),
               "the holder never held the file: %r" % held)
    folders = [k for k in ctx.leftover if k.endswith("/") and k.count("/") == 1]
    files = [k for k in ctx.leftover if not k.endswith("/")]
    ctx.expect(len(folders) == 1 and folders[0].startswith(WORK_PREFIX),
               "expected the one working folder to stay, TEMP holds %s" % sorted(ctx.leftover))
    ctx.expect([os.path.basename(f) for f in files] == [ctx.st.hold_name],
               "expected only %s to stay, found %s" % (ctx.st.hold_name, files))
    # The main program waited 3 s after its start; ten deletion attempts 200 ms apart
    # follow its end before the installer can end.
    if ctx.runs and ctx.st.ended_ticks:
        after_main = (ctx.st.ended_ticks - ctx.runs[0].time) / 1e7 - 3.0
        ctx.expect(after_main >= DELETE_RETRY_FLOOR_S,
                   "the installer ended %.2f s after its main program: the locked file was not retried" % after_main)


def check_killed(ctx):
    killer = ctx.st.watchers.get("kill")
    ctx.expect(killer is not None and "kills 1" in killer, "the main program was not ended from outside: %r" % killer)


def check_cwd_passed_on(ctx):
    for run in ctx.runs:
        ctx.expect(run.cwd.rstrip("\\").lower() == winpath(ctx.st.cwd).lower(),
                   "the main program's current folder %r, expected the launcher's %r" % (run.cwd, winpath(ctx.st.cwd)))


def check_common(ctx, before):
    case, st = ctx.case, ctx.st
    ctx.expect(ctx.exit_code == case.exit, "exit code 0x%08X, expected 0x%08X" % (ctx.exit_code or 0, case.exit))
    want = [case.box] if case.box is not None else []
    ctx.expect(ctx.boxes == want, "message boxes %r, expected %r" % (ctx.boxes, want))
    ctx.expect(len(ctx.runs) == case.starts,
               "main program started %d times, expected %d" % (len(ctx.runs), case.starts))
    temp_win = (st.temp_value or winpath(st.temp)).rstrip("\\").lower() if st.temp else None
    for run in ctx.runs:
        parent, _, leaf = run.folder.rpartition("\\")
        ctx.expect(temp_win is not None and parent.lower() == temp_win and leaf.startswith(WORK_PREFIX)
                   and len(leaf) == len(WORK_PREFIX) + 6,
                   "start %d: working folder %r is not TEMP\\%s and six characters" % (run.number, run.folder,
                                                                                       WORK_PREFIX))
    for label, key in (("TEMP", "temp"), ("the installer's folder", "installer_dir"), ("the current folder", "cwd"),
                       ("C:\\TEMP", "fallback")):
        if key not in before:
            continue
        after = snapshot_of(st, key)
        if key == "temp" and case.keeps == "locked":
            ctx.leftover = {k: v for k, v in after.items() if k not in before[key]}
            continue
        if key == "temp":
            ctx.temp_left = len(set(after) - set(before[key]))
        change = describe_change(before[key], after)
        ctx.expect(not change, "%s changed: %s" % (label, change))


def snapshot_of(st, key):
    if key == "fallback":
        path = st.fallback
        return {"C:\\TEMP": (os.path.isfile(path), os.path.getsize(path) if os.path.isfile(path) else None)}
    path = getattr(st, key)
    if path is None:
        return {}
    if os.path.isfile(path):
        return {os.path.basename(path): os.path.getsize(path)}
    return listing(path)


# --- driver -----------------------------------------------------------------------------

def run_case(cfg, case, keep_rundir=False):
    cfg.require()
    if case.root and os.geteuid() != 0:
        raise NeedsRoot()
    installer_src = installer_for(cfg, case.installer)
    rundir = os.path.join(cfg.work, "fault", case.name)
    if os.path.isdir(rundir):
        subprocess.run(["umount", "-q", "-R"] + [os.path.join(rundir, d) for d in ("disk", "installer", "cwd")],
                       capture_output=True)
        shutil.rmtree(rundir, ignore_errors=True)
    os.makedirs(rundir)
    st = Stage(cfg, rundir)
    st.ended_ticks = None
    ctx = None
    try:
        if case.arrange:
            case.arrange(st)
        installer = os.path.join(st.installer_dir, "velmo_setup.exe")
        shutil.copy2(installer_src, installer)
        if getattr(st, "read_only_after_copy", False):
            st.remount_read_only(st.installer_dir)
        ensure_unmanaged_windows(cfg)
        ctx = Ctx(cfg, case, st, installer)
        before = {"installer_dir": listing(st.installer_dir), "cwd": listing(st.cwd)}
        if st.temp:
            before["temp"] = snapshot_of(st, "temp")
        if getattr(st, "fallback", None):
            before["fallback"] = snapshot_of(st, "fallback")
        execute(cfg, ctx)
        check_common(ctx, before)
        if case.check:
            case.check(ctx)
    finally:
        stop = os.path.join(rundir, "stop")
        open(stop, "w").close()
        for w in getattr(st, "backgrounds", []):
            try:
                w.finish(timeout=30)
            except Fail:
                pass
        if ctx is not None and case.keeps == "locked" and ctx.leftover:
            # The holder has let go: what stayed can now be removed like any file.
            for k in sorted(ctx.leftover, key=len, reverse=True):
                p = os.path.join(st.temp, k)
                try:
                    os.rmdir(p) if k.endswith("/") else os.remove(p)
                except OSError as e:
                    ctx.problems.append("could not remove %s after the holder let go: %s" % (k, e))
        problems = st.release()
        if ctx is not None:
            ctx.problems += problems
    if not keep_rundir:
        shutil.rmtree(rundir, ignore_errors=True)
    return ctx


def execute(cfg, ctx):
    st, case = ctx.st, ctx.case
    log = os.path.join(st.rundir, "setup.log")
    stop = os.path.join(st.rundir, "stop")
    env = dict(os.environ)
    for k in [k for k in env if k.startswith("SFX_SETUP_")]:
        del env[k]
    env.update({"SFX_SETUP_LOG": winpath(log), "SFX_SETUP_EXIT": case.setup_exit, "SFX_SETUP_KEEP": case.setup_keep})
    env.update(st.setup_env)
    options = list(st.env)
    if st.temp and not st.temp_value:
        st.temp_value = winpath(st.temp)
    if st.temp_value:
        options += ["--set", "TEMP=" + st.temp_value]
        if "--unset" not in options:
            options += ["--set", "TMP=" + st.temp_value]
    options += ["--cwd", winpath(st.cwd)]

    st.backgrounds = []
    box = Background(cfg.wine(cfg.box_reader, winpath(stop), "240000"), env, os.path.join(st.rundir, "boxes.out"))
    st.backgrounds.append(box)
    if getattr(st, "hold_name", None):
        hold = Background(cfg.wine(cfg.fault_helper, "hold", winpath(st.temp) + "\\" + WORK_PREFIX + "*",
                                   st.hold_name, winpath(log), winpath(stop), "120000"), env,
                          os.path.join(st.rundir, "hold.out"))
        st.backgrounds.append(hold)
        if not hold.wait_for(("watching",), 60):
            raise Fail("the holder did not start")
    if getattr(st, "kill_main", False):
        kill = Background(cfg.wine(cfg.fault_helper, "kill", "velmo.setup", winpath(log), str(KILLED), "120000"),
                          env, os.path.join(st.rundir, "kill.out"))
        st.backgrounds.append(kill)
        if not kill.wait_for(("watching",), 60):
            raise Fail("the killer did not start")
    cmd = '"%s"' % winpath(ctx.installer) + (" " + case.args if case.args else "")
    # The installer runs with the user's own token, not wine's elevated one: these rows
    # are about the user's TEMP, where such a run works.
    env = dict(env, SFX_RUN_AS_USER="1")
    try:
        text = run_to_file(cfg.wine(cfg.fault_helper, "run", *options, cmd), env,
                           os.path.join(st.rundir, "runner.out"), cwd=st.rundir)
    finally:
        # A held file is checked while it is still held: its holder, and the box reader
        # with it, stop at the stop file that run_case makes after the checks.
        if not getattr(st, "hold_name", None):
            open(stop, "w").close()
    seen = parse_lines(text)
    if "exitcode" not in seen:
        raise Fail("the runner gave no exit code: %r" % text)
    ctx.exit_code = int(seen["exitcode"][0], 16)
    if "ended" in seen:
        st.ended_ticks = int(seen["ended"][0])
    if getattr(st, "hold_name", None):
        # Give the box reader its usual time to see a box before it is told to stop.
        wait_until(lambda: False, 0.5)
        st.watchers["hold"] = list(st.backgrounds[1].lines)
    else:
        ctx.boxes = parse_lines(box.finish()).get("box", [])
        st.backgrounds.remove(box)
    if getattr(st, "kill_main", False):
        st.watchers["kill"] = st.backgrounds[-1].finish(timeout=30)
    ctx.runs = parse_setup_log(log)
    if getattr(st, "hold_name", None):
        # The box reader stops with the holder, at the stop file, after the checks.
        ctx.boxes = [l[4:] for l in box.lines if l.startswith("box ")]


def run_table(cfg, chosen, keep):
    failed = 0
    for case in chosen:
        try:
            ctx = run_case(cfg, case, keep_rundir=keep)
            problems = ctx.problems
            print("%s: exit 0x%08X, boxes %r, starts %d%s" % (case.name, ctx.exit_code or 0, ctx.boxes, len(ctx.runs),
                                                             " (%s)" % case.note if case.note else ""))
        except NeedsRoot:
            print("%s: skipped, needs root for its tmpfs mounts" % case.name)
            continue
        except Fail as e:
            problems = [str(e)]
        for p in problems:
            print("FAIL %s: %s" % (case.name, p))
        failed += bool(problems)
    print("%d of %d scenarios passed" % (len(chosen) - failed, len(chosen)))
    return failed


def soak(cfg, count, seed):
    """count installations drawn from the fault rows and the ordinary outcomes, each checked
    in full; at the end, what is left in any TEMP used, the prefix's own included."""
    rows = [c for c in cases() if c.keeps != "locked"] + soak_only_cases()
    if os.geteuid() != 0:
        rows = [c for c in rows if not c.root]
    rng = random.Random(seed)
    order = rows * (count // len(rows)) + rng.sample(rows, count % len(rows))
    rng.shuffle(order)
    prefix = prefix_temp(cfg)
    prefix_before = work_folders(prefix[1])
    tally, failures, left, leaving_runs = {}, [], 0, 0
    started = time.time()
    for i, case in enumerate(order, 1):
        try:
            ctx = run_case(cfg, case)
            problems = ctx.problems
            left += ctx.temp_left
            leaving_runs += ctx.temp_left > 0
        except Fail as e:
            problems = [str(e)]
        tally[case.name] = tally.get(case.name, 0) + 1
        for p in problems:
            failures.append("%d %s: %s" % (i, case.name, p))
            print("FAIL %d %s: %s" % (i, case.name, p), flush=True)
        if i % 20 == 0:
            print("%d installations, %d failed, %.0f s" % (i, len(failures), time.time() - started), flush=True)
    prefix_left = work_folders(prefix[1]) - prefix_before
    print("kinds: " + ", ".join("%s %d" % kv for kv in sorted(tally.items())))
    print("%d installations in %.0f s: %d failed checks; entries left in TEMP: %d (by %d runs); "
          "working folders left in the prefix's own TEMP: %d"
          % (count, time.time() - started, len(failures), left, leaving_runs, len(prefix_left)))
    return 1 if failures or left or prefix_left else 0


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
        return soak(cfg, a.soak, a.seed)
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

"""The checks of a fault run: what every row checks (exit code, message box, starts of
the main program, working folders in TEMP, nothing changed in TEMP, beside the installer
or in the current folder) and the further checks some rows name."""
import os

from tests.harness.wine import WORK_PREFIX, winpath
from tests.wine.fault_stage import describe_change, snapshot_of

# The launcher tries a locked file ten times, 200 ms apart.
DELETE_RETRY_FLOOR_S = 1.8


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

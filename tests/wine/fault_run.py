"""One fault run under wine: its stage arranged, the installer started through the fault
helper (with TEMP, TMP and the current folder of the row) and the watchers the row
needs, the checks made, everything undone; and a run of several rows."""
import os
import shutil
import subprocess

from tests.harness.command import Fail
from tests.harness.scenario import run_rows
from tests.harness.installer_run import exit_code_of, parse_setup_log, setup_environment
from tests.harness.wine import WORK_PREFIX, Background, ensure_unmanaged_windows, parse_lines, run_to_file, \
    wait_until, winpath
from tests.wine.fault_checks import Ctx, check_common
from tests.wine.fault_installers import installer_for
from tests.wine.fault_stage import Stage, listing, snapshot_of

KILLED = 1            # the code a forced end (taskkill /F) gives


class NeedsRoot(Exception):
    """The row mounts file systems, which only root may do."""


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
    env = setup_environment(log, dict({"SFX_SETUP_EXIT": case.setup_exit, "SFX_SETUP_KEEP": case.setup_keep},
                                      **st.setup_env))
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
    ctx.exit_code, seen = exit_code_of(text)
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
    """Runs the chosen rows; returns how many failed (a row that needs root is skipped
    without it)."""
    def run_one(case):
        try:
            ctx = run_case(cfg, case, keep_rundir=keep)
        except NeedsRoot:
            print("%s: skipped, needs root for its tmpfs mounts" % case.name)
            return []
        print("%s: exit 0x%08X, boxes %r, starts %d%s" % (case.name, ctx.exit_code or 0, ctx.boxes, len(ctx.runs),
                                                         " (%s)" % case.note if case.note else ""))
        return ctx.problems
    return run_rows(chosen, run_one)

"""One installer run under wine, started through a runner helper that reports its full
exit code, with the box reader watching: what the run left behind (the exit code, the
message boxes, the stand-in main program's starts as it logged them, working folders
left in TEMP)."""
import os
from dataclasses import dataclass, field

from tests.harness.command import Fail
from tests.harness.wine import Background, parse_lines, prefix_temp, run_to_file, unescape, winpath, work_folders


@dataclass
class SetupRun:
    """One start of the stand-in main program, as it logged it."""
    number: int
    cmdline: str = ""
    cwd: str = ""
    module: str = ""
    folder: str = ""
    files: dict = field(default_factory=dict)
    dirs: list = field(default_factory=list)
    exit: str = ""
    time: int = 0


def parse_setup_log(path):
    runs = []
    if not os.path.exists(path):
        return runs
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            key, _, value = line.partition(" ")
            if key == "start":
                runs.append(SetupRun(int(value)))
            elif not runs:
                continue
            elif key in ("cmdline", "cwd", "module", "folder", "exit"):
                setattr(runs[-1], key, unescape(value))
            elif key == "time":
                runs[-1].time = int(value)
            elif key == "file":
                name, _, size = unescape(value).rpartition("\t")
                runs[-1].files[name] = int(size)
            elif key == "dir":
                runs[-1].dirs.append(unescape(value).rpartition("\t")[0])
    return runs


def setup_environment(log, setup_env):
    """The environment of a run: the caller's, without settings of an earlier run for the
    stand-in main program, which logs to `log`, with setup_env added."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("SFX_SETUP_")}
    env["SFX_SETUP_LOG"] = winpath(log)
    env.update(setup_env)
    return env


def exit_code_of(runner_text):
    """The full exit code the runner helper printed ("exitcode HEX")."""
    seen = parse_lines(runner_text)
    if "exitcode" not in seen:
        raise Fail("the runner gave no exit code: %r" % runner_text)
    return int(seen["exitcode"][0], 16), seen


@dataclass
class Outcome:
    exit_code: int = None
    runner: dict = None
    boxes: list = None
    setup_runs: list = None
    temp: str = ""
    unix_temp: str = ""
    leftover: set = None
    extra: dict = field(default_factory=dict)


def run_installer(cfg, rundir, installer, args, setup_env, during=None, runner=None, elevated=False):
    """Starts `installer args` under wine through the runner, with the box reader watching,
    and returns what was seen. `during(env, stopfile)` may start more watchers; it returns
    a function that is called once the installer has ended and gives extra findings.
    `runner(command line)` gives another runner's command (it must print "exitcode").
    Wine starts every program elevated, where the installer works in the system's
    temporary folder; unless `elevated`, the runner starts it with the user's own token
    (SFX_RUN_AS_USER), where it works in TEMP."""
    os.makedirs(rundir, exist_ok=True)
    log = os.path.join(rundir, "setup.log")
    stop = os.path.join(rundir, "stop")
    for p in (log, stop):
        if os.path.exists(p):
            os.remove(p)
    env = setup_environment(log, dict({"SFX_RUN_AS_USER": "0" if elevated else "1"}, **setup_env))

    box = Background(cfg.wine(cfg.box_reader, winpath(stop), "240000"), env, os.path.join(rundir, "boxes.out"))
    after = during(env, stop) if during else None
    cmd = '"%s"' % winpath(installer) + (" " + args if args else "")
    try:
        text = run_to_file(runner(cmd) if runner else cfg.wine(cfg.run_child, cmd), env,
                           os.path.join(rundir, "runner.out"), cwd=rundir)
    finally:
        open(stop, "w").close()
    out = Outcome()
    out.exit_code, out.runner = exit_code_of(text)
    out.boxes = parse_lines(box.finish()).get("box", [])
    out.setup_runs = parse_setup_log(log)
    if after:
        out.extra = after()
    return out


def run_in_user_temp(cfg, rundir, installer, args, setup_env, **kw):
    """run_installer with the user's TEMP watched: the outcome also holds that folder
    (temp, unix_temp) and the working folders the run left in it (leftover)."""
    temp, unix_temp = prefix_temp(cfg)
    before = work_folders(unix_temp)
    out = run_installer(cfg, rundir, installer, args, setup_env, **kw)
    out.temp, out.unix_temp = temp, unix_temp
    out.leftover = work_folders(unix_temp) - before
    return out


def plain_problems(out, exit_code, box, starts):
    """What differs from a run with this exit code, this one message box (None: none),
    this many starts of the main program and nothing left in TEMP."""
    problems = []
    if out.exit_code != exit_code:
        problems.append("exit code 0x%08X, expected 0x%08X" % (out.exit_code, exit_code))
    want_boxes = [box] if box is not None else []
    if out.boxes != want_boxes:
        problems.append("message boxes %r, expected %r" % (out.boxes, want_boxes))
    if len(out.setup_runs) != starts:
        problems.append("main program started %d times, expected %d" % (len(out.setup_runs), starts))
    if out.leftover:
        problems.append("working folders left in TEMP: %s" % sorted(out.leftover))
    return problems


def summary(name, out):
    return "%s: exit 0x%08X, boxes %r, starts %d" % (name, out.exit_code, out.boxes, len(out.setup_runs))

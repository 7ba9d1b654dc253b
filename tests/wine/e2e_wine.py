"""Machinery of the end-to-end runs: building installers with the native sfxtool, starting
them under wine through the project's helpers, and collecting what the helpers saw."""
import argparse
import fcntl
import json
import os
import re
import subprocess
import time
from dataclasses import dataclass, field

WORK_PREFIX = "_ve_sfx.tm~"


class Fail(Exception):
    pass


def winpath(path):
    """Unix path as wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append({"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Config:
    def __init__(self, path):
        with open(path) as f:
            self.__dict__.update(json.load(f))
        os.makedirs(self.work, exist_ok=True)

    def wine(self, *args, **kw):
        return [self.wine_run, *args]

    def require(self):
        if not os.environ.get("DISPLAY"):
            raise Fail("DISPLAY is not set: start Xvfb (scripts/xvfb.sh) and restart the wine server; "
                       "without a display message boxes return at once and prove nothing")
        missing = [k for k in ("sfxtool", "stub") if not getattr(self, k) or not os.path.exists(getattr(self, k))]
        if missing:
            raise Fail("not built yet: " + ", ".join("%s (%r)" % (k, getattr(self, k)) for k in missing))


# --- installers -------------------------------------------------------------------------

def _newest(paths):
    return max(os.path.getmtime(p) for p in paths if os.path.exists(p))


def sfxtool(cfg, *args):
    r = subprocess.run([cfg.sfxtool, *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise Fail("sfxtool %s failed (%d): %s" % (" ".join(args), r.returncode, (r.stderr or r.stdout).strip()))
    return r.stdout


def build_installer(cfg, kind, recipe):
    """Builds (once, and again when an input changes) the installer `kind`; recipe(cfg, out)
    makes it. Returns its path."""
    folder = os.path.join(cfg.work, "installers")
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, kind + ".exe")
    inputs = [cfg.sfxtool, cfg.stub, cfg.demo_setup, __file__, recipe.__code__.co_filename]
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(out) or os.path.getmtime(out) < _newest(inputs):
            tmp = out + ".tmp"
            recipe(cfg, tmp, folder)
            os.replace(tmp, out)
    return out


# --- runs -------------------------------------------------------------------------------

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


def parse_lines(text):
    """Helper output: "key value" lines into a dict of lists (values unescaped)."""
    seen = {}
    for line in text.splitlines():
        key, _, value = line.strip().partition(" ")
        if key:
            seen.setdefault(key, []).append(unescape(value))
    return seen


def wine_value(cfg, *args):
    out = os.path.join(cfg.work, ".value.%d" % os.getpid())
    seen = parse_lines(run_to_file(cfg.wine(cfg.run_child, *args), None, out, timeout=60, keep=False))
    value = (seen.get("env") or seen.get("short") or [""])[0]
    if not value:
        raise Fail("run_child %s gave nothing" % " ".join(args))
    return value


_unmanaged_done = False


def ensure_unmanaged_windows(cfg):
    """Tells wine's X11 driver not to hand windows to a window manager. Xvfb has none, and
    a managed window's destruction then waits two seconds for a withdrawal that never
    comes: a delay of the test display, not of the program under test."""
    global _unmanaged_done
    if not _unmanaged_done:
        run_to_file(cfg.wine("reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"),
                    None, os.path.join(cfg.work, ".reg.%d" % os.getpid()), timeout=60, keep=False)
        _unmanaged_done = True


def prefix_temp(cfg):
    """The prefix's TEMP as Windows programs see it, and the Unix folder behind it."""
    windows = wine_value(cfg, "--env", "TEMP")
    out = os.path.join(cfg.work, ".value.%d" % os.getpid())
    return windows, run_to_file(cfg.wine("winepath", "-u", windows), None, out, timeout=60, keep=False).strip().rstrip("/")


def system_temp(cfg):
    """%SystemRoot%\\Temp as Windows programs see it, and the Unix folder behind it: where
    an elevated installer makes its working folder."""
    windows = wine_value(cfg, "--env", "SystemRoot").rstrip("\\") + "\\Temp"
    out = os.path.join(cfg.work, ".value.%d" % os.getpid())
    return windows, run_to_file(cfg.wine("winepath", "-u", windows), None, out, timeout=60, keep=False).strip().rstrip("/")


def work_folders(unix_temp):
    try:
        return {n for n in os.listdir(unix_temp) if n.startswith(WORK_PREFIX)}
    except FileNotFoundError:
        return set()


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


class Background:
    """A helper program under wine whose output goes to a file that is read as it grows.
    Never a pipe: wine's desktop process, started on the way, inherits and keeps it."""

    def __init__(self, cmd, env, outfile):
        self.outfile = outfile
        self.sink = open(outfile, "w")
        self.proc = subprocess.Popen(cmd, stdout=self.sink, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                     env=env)

    @property
    def lines(self):
        with open(self.outfile) as f:
            return f.read().splitlines()

    def wait_for(self, words, seconds):
        """True once one of `words` is a line of the output."""
        return wait_until(lambda: any(l.strip() in words for l in self.lines) or self.proc.poll() is not None,
                          seconds) and any(l.strip() in words for l in self.lines)

    def finish(self, timeout=60):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Fail("helper %s did not end" % self.proc.args)
        finally:
            self.sink.close()
        return "\n".join(self.lines)


def run_to_file(cmd, env, outfile, cwd=None, timeout=240, keep=True):
    with open(outfile, "w") as sink:
        proc = subprocess.Popen(cmd, stdout=sink, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env, cwd=cwd)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise Fail("%s did not end within %d s" % (cmd, timeout))
    with open(outfile) as f:
        text = f.read()
    if not keep:
        os.remove(outfile)
    return text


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
    env = dict(os.environ)
    for k in [k for k in env if k.startswith("SFX_SETUP_")]:
        del env[k]
    env["SFX_SETUP_LOG"] = winpath(log)
    env["SFX_RUN_AS_USER"] = "0" if elevated else "1"
    env.update(setup_env)

    box = Background(cfg.wine(cfg.box_reader, winpath(stop), "240000"), env, os.path.join(rundir, "boxes.out"))
    after = during(env, stop) if during else None
    cmd = '"%s"' % winpath(installer) + (" " + args if args else "")
    try:
        text = run_to_file(runner(cmd) if runner else cfg.wine(cfg.run_child, cmd), env,
                           os.path.join(rundir, "runner.out"), cwd=rundir)
    finally:
        open(stop, "w").close()
    out = Outcome()
    out.runner = parse_lines(text)
    if "exitcode" not in out.runner:
        raise Fail("runner gave no exit code: %r" % text)
    out.exit_code = int(out.runner["exitcode"][0], 16)
    out.boxes = parse_lines(box.finish()).get("box", [])
    out.setup_runs = parse_setup_log(log)
    if after:
        out.extra = after()
    return out


def wait_until(pred, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def scenario_main(description, table, run_case):
    """The command line of a scenario table: --list, or --config and one or more
    --scenario names ('all'). run_case(cfg, case) returns the row's problems. Returns the
    exit status: 0 when every chosen row passed."""
    ap = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--list", action="store_true", help="print the scenario names")
    ap.add_argument("--config", help="e2e_config.json of the Windows build")
    ap.add_argument("--scenario", action="append", default=[], help="scenario to run (repeatable; 'all')")
    a = ap.parse_args()
    if a.list:
        print("\n".join(c.name for c in table))
        return 0
    if not a.config or not a.scenario:
        ap.error("--config and --scenario are needed")
    cfg = Config(a.config)
    chosen = table if a.scenario == ["all"] else [c for c in table if c.name in a.scenario]
    if not chosen or len(chosen) != (len(table) if a.scenario == ["all"] else len(set(a.scenario))):
        ap.error("unknown scenario among %s" % a.scenario)
    failed = 0
    for case in chosen:
        try:
            problems = run_case(cfg, case)
        except Fail as e:
            problems = [str(e)]
        for p in problems:
            print("FAIL %s: %s" % (case.name, p))
        failed += bool(problems)
    print("%d of %d scenarios passed" % (len(chosen) - failed, len(chosen)))
    return 1 if failed else 0

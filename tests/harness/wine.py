"""Starting Windows programs under the suite's wine prefix (scripts/wine-run.sh: the
prefix from the environment, the Xvfb display), with a bound on their time, and reading
what the project's helper programs print."""
import os
import subprocess
import tempfile
import time

from tests.harness.command import Fail

WORK_PREFIX = "_ve_sfx.tm~"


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


def parse_lines(text):
    """Helper output: "key value" lines into a dict of lists (values unescaped)."""
    seen = {}
    for line in text.splitlines():
        key, _, value = line.strip().partition(" ")
        if key:
            seen.setdefault(key, []).append(unescape(value))
    return seen


def wait_until(pred, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def run_to_file(cmd, env, outfile, cwd=None, timeout=240, keep=True):
    """Runs cmd with its output (both streams) going to outfile and returns that text.
    Never a pipe: wine's desktop process, started on the way, inherits and keeps it."""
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


def run_captured(cmd, env=None, cwd=None, timeout=120):
    """Runs cmd with its two streams through files (for the reason above): (exit code,
    standard output, error output)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        rc = subprocess.run(cmd, stdout=out, stderr=err, stdin=subprocess.DEVNULL, timeout=timeout, env=env,
                            cwd=cwd).returncode
        out.seek(0)
        err.seek(0)
        return rc, out.read().decode("utf-8"), err.read().decode("utf-8", "replace")


class Background:
    """A helper program under wine whose output goes to a file that is read as it grows."""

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


# --- the prefix -------------------------------------------------------------------------

def _scratch(cfg):
    return os.path.join(cfg.work, ".value.%d" % os.getpid())


def wine_value(cfg, *args):
    """What run_child says for args (--env NAME, --short PATH)."""
    seen = parse_lines(run_to_file(cfg.wine(cfg.run_child, *args), None, _scratch(cfg), timeout=60, keep=False))
    value = (seen.get("env") or seen.get("short") or [""])[0]
    if not value:
        raise Fail("run_child %s gave nothing" % " ".join(args))
    return value


def unix_path(cfg, windows):
    """The Unix folder behind a Windows path of the prefix."""
    return run_to_file(cfg.wine("winepath", "-u", windows), None, _scratch(cfg), timeout=60,
                       keep=False).strip().rstrip("/")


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
    return windows, unix_path(cfg, windows)


def system_temp(cfg):
    """%SystemRoot%\\Temp as Windows programs see it, and the Unix folder behind it: where
    an elevated installer makes its working folder."""
    windows = wine_value(cfg, "--env", "SystemRoot").rstrip("\\") + "\\Temp"
    return windows, unix_path(cfg, windows)


def work_folders(unix_temp):
    """The installer's working folders in a TEMP folder."""
    try:
        return {n for n in os.listdir(unix_temp) if n.startswith(WORK_PREFIX)}
    except FileNotFoundError:
        return set()

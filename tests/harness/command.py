"""Running a command and failing with what it said."""
import subprocess


class Fail(Exception):
    """A check of a test failed; the message says what was seen."""


def run(*args, env=None, ok=True, cwd=None, input=None):
    """Runs args (any path-like or number becomes text) and returns the completed process.
    ok=True: it must succeed; ok=False: it must fail; ok=None: either. Otherwise Fail
    names the command, its exit code and its error output (or standard output)."""
    args = [str(a) for a in args]
    r = subprocess.run(args, capture_output=True, text=True, env=env, cwd=cwd, input=input)
    if ok is not None and (r.returncode == 0) != ok:
        raise Fail("%s exited %d (expected %s): %s" % (" ".join(args), r.returncode,
                                                        "success" if ok else "failure", (r.stderr or r.stdout).strip()))
    return r


def output(*args, env=None, cwd=None):
    """Standard output of a command that must succeed."""
    return run(*args, env=env, cwd=cwd).stdout

"""The surroundings of one fault run: its own TEMP, a folder holding the installer, a
current folder, the mounts and prefix changes to undo; and what those folders hold
before and after the run."""
import os
import subprocess
import time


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

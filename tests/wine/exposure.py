"""What other programs can plant around a running installer, under wine: one table of
scenarios. The installer is started from a folder of its own (as from a download folder)
with another folder as its current folder; the rows check that the library search is
narrowed before anything else is done, that a library planted under the name of one the
common controls load late is not loaded from either folder, and that an elevated run's
working folder does not carry TEMP's access list.

  python3 -m tests.wine.exposure --list
  python3 -m tests.wine.exposure --config build/win/tests/wine/e2e_config.json --scenario NAME
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from typing import Callable

from tests.harness.command import Fail
from tests.harness.config import Config
from tests.harness.installer import build_installer
from tests.harness.installer_run import run_installer
from tests.harness.wine import ensure_unmanaged_windows, parse_lines, run_to_file, winpath
from tests.wine import installers

# Loaded by name by the animation control of the progress window (seen with wine's
# loader trace), on the window's thread, well after the program has started.
LATE_LIBRARY = "msvfw32.dll"
# Wine would take its own built-in copy of a system library wherever the search finds a
# file of that name; this makes it load the planted file whenever the search reaches it.
PREFER_PLANTED = {"WINEDLLOVERRIDES": "msvfw32=n,b"}
DEBUG_KEY = r"HKCU\Software\Wine\Debug"
RELAY_FUNCTIONS = ("SetDefaultDllDirectories;SetDllDirectoryW;LoadLibraryA;LoadLibraryW;LoadLibraryExA;"
                   "LoadLibraryExW;InitCommonControls")
NARROWED_SEARCH = 0x800  # LOAD_LIBRARY_SEARCH_SYSTEM32


@dataclass
class Row:
    name: str
    run: Callable  # run(cfg, rundir) -> list of problems


class Places:
    """The installer in <rundir>\\download, the current folder <rundir>\\current, and a
    planted library (whose loading leaves "<its path>.loaded") in each."""

    def __init__(self, cfg, rundir):
        self.download = os.path.join(rundir, "download")
        self.current = os.path.join(rundir, "current")
        for folder in (self.download, self.current):
            os.makedirs(folder)
        self.installer = os.path.join(self.download, "velmo_setup.exe")
        shutil.copyfile(build_installer(cfg, "plain", installers.plain), self.installer)
        self.planted = [os.path.join(folder, LATE_LIBRARY) for folder in (self.download, self.current)]
        for path in self.planted:
            shutil.copyfile(cfg.planted_library, path)

    def loaded(self):
        return [p for p in self.planted if os.path.exists(p + ".loaded")]


def wine_direct(cfg, args, env_extra, out_path, cwd):
    """Runs a program with wine itself rather than the project's runner, which silences
    wine's debug channels. The runner is used once first so that the prefix's server and
    services are up and do not inherit this run's output."""
    subprocess.run(cfg.wine("cmd.exe", "/c", "exit"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120)
    env_sh = os.path.join(os.path.dirname(cfg.wine_run), "env.sh")
    script = '. "%s"; export WINEDEBUG="$SFX_WINEDEBUG"; exec wine "$@"' % env_sh
    env = dict(os.environ, **env_extra)
    with open(out_path, "wb") as out:
        rc = subprocess.run(["bash", "-c", script, "wine", *args], stdout=out, stderr=subprocess.STDOUT,
                            env=env, cwd=cwd, timeout=240).returncode
    with open(out_path, encoding="utf-8", errors="replace") as f:
        return rc, f.read()


def reg(cfg, *args):
    return subprocess.run(cfg.wine("reg", *args), capture_output=True, text=True, timeout=120)


def relay_trace(cfg, rundir, places, args):
    """Runs the installer with wine's relay trace of a few functions and returns the trace.
    The prefix's RelayInclude value is put back as it was afterwards."""
    before = reg(cfg, "query", DEBUG_KEY, "/v", "RelayInclude")
    old = re.search(r"RelayInclude\s+REG_SZ\s+(.*)", before.stdout) if before.returncode == 0 else None
    put = reg(cfg, "add", DEBUG_KEY, "/v", "RelayInclude", "/d", RELAY_FUNCTIONS, "/f")
    if put.returncode != 0:
        raise Fail("could not set RelayInclude: %s" % put.stderr.strip())
    try:
        rc, trace = wine_direct(cfg, [winpath(places.installer), *args],
                                dict(PREFER_PLANTED, SFX_WINEDEBUG="+relay,+loaddll", SFX_SETUP_EXIT="0",
                                     SFX_SETUP_LOG=winpath(os.path.join(rundir, "setup.log"))),
                                os.path.join(rundir, "trace.txt"), places.current)
    finally:
        if old:
            reg(cfg, "add", DEBUG_KEY, "/v", "RelayInclude", "/d", old.group(1).strip(), "/f")
        else:
            reg(cfg, "delete", DEBUG_KEY, "/v", "RelayInclude", "/f")
    return rc, trace


def check_search_narrowed_first(cfg, rundir):
    places = Places(cfg, rundir)
    rc, trace = relay_trace(cfg, rundir, places, ["/x"])
    problems = []
    lines = trace.splitlines()
    # The installer's main thread: the one the loader maps the installer's image on.
    image = re.escape(winpath(places.installer).replace("\\", "\\\\"))
    mains = [l.split(":", 1)[0] for l in lines if re.search(r'loaddll:.*Loaded L"%s"' % image, l, re.I)]
    if not mains:
        return ["the trace does not show the installer being loaded (rc %d); see %s" % (rc, rundir)]
    tid = mains[0]
    own = [l for l in lines if l.startswith(tid + ":")]
    # What the thread calls once the program's own code runs (before that, only the
    # system's libraries initialise themselves).
    started = next((i for i, l in enumerate(own) if ":Starting thread proc" in l), None)
    if started is None:
        return ["the installer's thread %s never starts in the trace" % tid]
    calls = [l.split(":Call ", 1)[1] for l in own[started:] if ":Call " in l]
    if not calls:
        return ["no traced call on the installer's thread %s" % tid]
    first = re.match(r"(KERNEL32|kernelbase|KERNELBASE)\.SetDefaultDllDirectories\(([0-9a-fA-F]+)\)", calls[0])
    if not first:
        problems.append("the first traced call of the program is %r, not SetDefaultDllDirectories" % calls[0])
    elif int(first.group(2), 16) != NARROWED_SEARCH:
        problems.append("SetDefaultDllDirectories(%s), expected the system folder alone (%#x)"
                        % (first.group(2), NARROWED_SEARCH))
    # The trace sees the program's own later calls too, so "first" means something.
    if not any(c.startswith("comctl32.") for c in calls[1:]):
        problems.append("the common controls' initialisation is missing from the trace after the first call")
    # The library the planted rows are about is really loaded by name in such a run, and
    # from the system folder.
    by_name = [l for l in lines if re.search(r':Call \w+\.LoadLibrary\w*\([0-9a-fA-F]+ L"%s"' % LATE_LIBRARY, l, re.I)]
    if not by_name:
        problems.append("the run never loaded %s by name: planting it proves nothing" % LATE_LIBRARY)
    if not any(re.search(r'loaddll:.*Loaded L"C:\\\\windows\\\\system32\\\\%s"' % LATE_LIBRARY, l, re.I)
               for l in lines):
        problems.append("%s was not loaded from the system folder" % LATE_LIBRARY)
    if places.loaded():
        problems.append("planted library loaded: %s" % places.loaded())
    runs = parse_lines(open(os.path.join(rundir, "setup.log"), encoding="utf-8").read()) \
        if os.path.exists(os.path.join(rundir, "setup.log")) else {}
    if len(runs.get("start", [])) != 1:
        problems.append("the main program did not run once under the trace: %r" % runs)
    return problems


def check_planted_not_loaded(cfg, rundir):
    places = Places(cfg, rundir)
    problems = []
    # The planted files are found and loaded by a program that does not narrow its
    # search (from its own folder), and not by one that does, as the installer does.
    probe = os.path.join(places.download, "load_by_name.exe")
    shutil.copyfile(cfg.load_by_name, probe)
    for mode in ("plain", "narrowed"):
        args = ([] if mode == "plain" else ["narrowed"]) + [LATE_LIBRARY]
        text = run_to_file(cfg.wine(probe, *args), dict(os.environ, **PREFER_PLANTED),
                           os.path.join(rundir, "probe_%s.out" % mode), cwd=places.current)
        # The planted library refuses to stay loaded (1114) once it has left its mark.
        if mode == "plain" and places.loaded() != [places.planted[0]]:
            problems.append("without narrowing, the planted %s beside the program was not loaded (%r, %s): "
                            "the row could not catch a planted load" % (LATE_LIBRARY, places.loaded(), text.strip()))
        if mode == "narrowed":
            came_from = parse_lines(text).get("loaded", [""])[0]
            if places.loaded() or "\\system32\\" not in came_from.lower():
                problems.append("after narrowing, %s came from %r (planted ones loaded: %r)"
                                % (LATE_LIBRARY, came_from or text.strip(), places.loaded()))
        for path in places.planted:
            if os.path.exists(path + ".loaded"):
                os.remove(path + ".loaded")

    # The installer with its progress window (whose animation loads the library).
    ensure_unmanaged_windows(cfg)
    out = run_installer(cfg, places.current, places.installer, "/x", dict(PREFER_PLANTED, SFX_SETUP_EXIT="0"))
    if out.exit_code != 0 or len(out.setup_runs) != 1:
        problems.append("the run did not end normally: exit 0x%08X, %d starts, boxes %r"
                        % (out.exit_code, len(out.setup_runs), out.boxes))
    if places.loaded():
        problems.append("planted library loaded by the installer: %s" % places.loaded())
    return problems


def check_working_folder_access(cfg, rundir):
    places = Places(cfg, rundir)
    out = run_installer(cfg, places.current, places.installer, "/silent", {"SFX_SETUP_EXIT": "0"}, elevated=True)
    log = parse_lines(open(os.path.join(places.current, "setup.log"), encoding="utf-8").read())
    problems = []
    if out.exit_code != 0 or len(out.setup_runs) != 1:
        problems.append("the run did not end normally: exit 0x%08X, %d starts" % (out.exit_code, len(out.setup_runs)))
    if log.get("elevated") != ["1"]:
        problems.append("the main program does not run elevated (%r): the manifest's rights were not given"
                        % log.get("elevated"))
    folder = log.get("folder", ["?"])[0]
    if not re.match(r"(?i)C:\\windows\\temp\\_ve_sfx\.tm~", folder):
        problems.append("the elevated run's working folder %r is not in the system's temporary folder" % folder)
    access = log.get("access", ["?"])[0]
    # Wine rebuilds the list from the Unix mode bits it made of it: a folder that inherited
    # TEMP's list shows an entry for Everyone (WD), the protected one does not.
    if access == "?" or ";;;WD)" in access:
        problems.append("the working folder's access list %r lets everyone in" % access)
    return problems


def check_clean_up_skips_links(cfg, rundir):
    """A symbolic link made on the Linux side: wine reports one to a folder as a reparse
    point (one to a file as a plain file, whose deletion removes the link alone)."""
    elsewhere = os.path.join(rundir, "elsewhere")
    os.makedirs(elsewhere)
    with open(os.path.join(elsewhere, "thesis.doc"), "w") as f:
        f.write("not the installer's\n")
    problems = []
    for mode in ("flat", "recurse"):
        work = os.path.join(rundir, "work_" + mode)
        os.makedirs(work)
        with open(os.path.join(work, "setup.ovr"), "w") as f:
            f.write("ours\n")
        os.symlink(elsewhere, os.path.join(work, "docs"))
        text = run_to_file(cfg.wine(cfg.delete_tree_probe, winpath(work), mode), None,
                           os.path.join(rundir, "probe_%s.out" % mode))
        result = parse_lines(text).get("result", ["?"])[0]
        if result != "145":
            problems.append("%s: result %s, expected 145 (the folder holding the link stays)" % (mode, text.strip()))
        if os.path.exists(os.path.join(work, "setup.ovr")):
            problems.append("%s: the installer's own file was not deleted" % mode)
        if not os.path.islink(os.path.join(work, "docs")):
            problems.append("%s: the link was deleted instead of skipped" % mode)
        if not os.path.exists(os.path.join(elsewhere, "thesis.doc")):
            problems.append("%s: a file the link leads to was deleted" % mode)
            os.makedirs(elsewhere, exist_ok=True)
            with open(os.path.join(elsewhere, "thesis.doc"), "w") as f:
                f.write("not the installer's\n")
    return problems


ROWS = [
    Row("search_narrowed_before_anything", check_search_narrowed_first),
    Row("planted_late_library_not_loaded", check_planted_not_loaded),
    Row("elevated_working_folder_not_open_to_everyone", check_working_folder_access),
    Row("clean_up_skips_linked_folder", check_clean_up_skips_links),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--list", action="store_true", help="print the scenario names")
    ap.add_argument("--config", help="e2e_config.json of the Windows build")
    ap.add_argument("--scenario", help="scenario to run")
    a = ap.parse_args()
    if a.list:
        print("\n".join(r.name for r in ROWS))
        return 0
    rows = [r for r in ROWS if r.name == a.scenario]
    if not a.config or not rows:
        ap.error("--config and a known --scenario are needed")
    cfg = Config(a.config)
    cfg.require()
    rundir = os.path.join(cfg.work, "exposure", rows[0].name)
    shutil.rmtree(rundir, ignore_errors=True)
    os.makedirs(rundir)
    try:
        problems = rows[0].run(cfg, rundir)
    except Fail as e:
        problems = [str(e)]
    for p in problems:
        print("FAIL %s: %s" % (rows[0].name, p))
    if not problems:
        print("ok %s" % rows[0].name)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

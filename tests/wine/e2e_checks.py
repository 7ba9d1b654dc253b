"""The checks of the end-to-end runs: what every row checks (exit code, message box,
starts of the main program, its working folder, current folder and command line, nothing
left in TEMP) and the further checks some rows name (the /Autorun copy, the swap of the
running file, the literal and replaced tokens, the carried library, the progress window
and its absence)."""
import json
import os
import re

from tests.harness.installer import sfxtool
from tests.harness.launcher_text import STEP0_TEXT, report
from tests.harness.pe import Pe
from tests.harness.wine import wine_value, winpath
from tests.wine import installers


class Ctx:
    def __init__(self, cfg, case, installer, outcome, rundir, temp):
        self.cfg, self.case, self.installer, self.out, self.rundir, self.temp = \
            cfg, case, installer, outcome, rundir, temp
        self.problems = []

    def expect(self, ok, what):
        if not ok:
            self.problems.append(what)

    def short_source(self):
        return wine_value(self.cfg, "--short", winpath(os.path.dirname(self.installer)))


ARGS_RE = re.compile(r'^"(?P<launch>[^"]*)" (?P<args>.*) /srcpath "(?P<src>[^"]*)" /sfxname "(?P<name>[^"]*)"$',
                     re.S)


def split_cmdline(ctx, run):
    m = ARGS_RE.match(run.cmdline)
    if not m:
        ctx.problems.append("start %d: command line not of the form \"LAUNCH\" ARGS /srcpath \"..\" "
                            "/sfxname \"..\": %r" % (run.number, run.cmdline))
    return m


def check_common(ctx):
    case, out = ctx.case, ctx.out
    if case.exit is not None:
        ctx.expect(out.exit_code == case.exit, "exit code 0x%08X, expected 0x%08X" % (out.exit_code, case.exit))
        want_boxes = [case.box] if case.box is not None else []
        ctx.expect(out.boxes == want_boxes, "message boxes %r, expected %r" % (out.boxes, want_boxes))
        ctx.expect(len(out.setup_runs) == case.starts,
                   "main program started %d times, expected %d" % (len(out.setup_runs), case.starts))
    folder_re = re.compile(re.escape(ctx.temp[0].rstrip("\\")) + r"\\_ve_sfx\.tm~[^\\]{6}", re.I)
    for run in out.setup_runs:
        ctx.expect(folder_re.fullmatch(run.folder) is not None,
                   "start %d: working folder %r is not TEMP\\_ve_sfx.tm~ and six characters" % (run.number, run.folder))
        ctx.expect(run.module.lower() == (run.folder + "\\velmo.setup").lower(),
                   "start %d: started %r, expected the working folder's velmo.setup" % (run.number, run.module))
        ctx.expect(os.path.basename(run.folder.replace("\\", "/")) not in os.listdir(ctx.temp[1]),
                   "start %d: working folder %s still exists" % (run.number, run.folder))
        ctx.expect("setup.ovr" in run.files, "start %d: no setup.ovr in the working folder" % run.number)
        # The main program inherits the launcher's current folder, which is the runner's.
        ctx.expect(run.cwd.rstrip("\\").lower() == winpath(ctx.rundir).lower(),
                   "start %d: current folder %r, expected the launcher's %r" % (run.number, run.cwd, winpath(ctx.rundir)))
        m = split_cmdline(ctx, run)
        if m and case.received is not None:
            ctx.expect(m.group("args") == case.received,
                       "start %d: received %r in place of %%CMDLINE%%, expected %r"
                       % (run.number, m.group("args"), case.received))
            ctx.expect(m.group("name") == os.path.basename(ctx.installer),
                       "start %d: /sfxname %r, expected %r" % (run.number, m.group("name"),
                                                               os.path.basename(ctx.installer)))
        if m and case.received is not None and "Autorun" not in case.args:
            ctx.expect(m.group("src") == ctx.short_source(),
                       "start %d: /srcpath %r, expected the installer's folder in short form %r"
                       % (run.number, m.group("src"), ctx.short_source()))
    ctx.expect(not out.leftover, "working folders left in TEMP: %s" % sorted(out.leftover or ()))
    if out.setup_runs and case.installer in ("plain", "tmppath"):
        files = out.setup_runs[0].files
        ctx.expect("sample.dat" in files and "servers.ini" in files,
                   "payload entries missing from the working folder: %s" % sorted(files))


def check_stored_main(ctx):
    listing = json.loads(sfxtool(ctx.cfg, "list", "--json", ctx.installer))
    with open(ctx.installer, "rb") as f:
        f.seek(listing["main"]["offset"])
        head = f.read(27)
    ctx.expect(head[:16] == b"VLMsetupFPkgFile" and head[24:26] == b"\x78\x01" and head[26] & 6 == 0,
               "the main program's record is not zlib stored blocks: %r" % head)
    size = os.path.getsize(os.path.join(os.path.dirname(ctx.installer), installers.STORED_MAIN))
    for run in ctx.out.setup_runs:
        ctx.expect(run.files.get("setup.ovr") == size,
                   "start %d: setup.ovr is %r bytes, the main program %d" % (run.number, run.files.get("setup.ovr"), size))


def check_autorun(ctx):
    runs = ctx.out.setup_runs
    if not runs:
        return
    m = split_cmdline(ctx, runs[0])
    if m:
        # The copy runs from the first launcher's working folder (in short form), which is
        # therefore its source folder.
        src = m.group("src")
        temp = ctx.temp[0].rstrip("\\").lower() + "\\"
        ctx.expect(src.lower().startswith(temp) and "\\" not in src[len(temp):],
                   "the copy's /srcpath %r is not a folder directly in TEMP" % src)
        ctx.expect(src != ctx.short_source(), "the copy ran from the installer's own folder")


def check_swap(ctx):
    """The installer opens its file once and holds it so that it can be neither renamed
    nor written. A rename that succeeded therefore came before that open, and the
    installer then met the other file and refused it; a rename that failed met the held
    file, and the signed program ran. Never does the other file's program run."""
    out, case = ctx.out, ctx.case
    forged = [r.cmdline for r in out.setup_runs if installers.FORGED_ORIGIN in r.cmdline]
    ctx.expect(not forged, "the other file's main program ran: %r" % forged)
    signed = [r for r in out.setup_runs if installers.SIGNED_ORIGIN in r.cmdline]
    rename = out.runner.get("rename", ["missing"])[0]
    write_open = out.runner.get("write_open", ["missing"])[0]
    sharing = "error 32"  # ERROR_SHARING_VIOLATION
    ctx.expect(out.runner.get("alive_after_swap") == ["1"], "the installer had ended before the swap was tried")
    if case.swap == "running":
        ctx.expect(rename == sharing, "renaming the installer while its main program ran gave %r, expected %r"
                   % (rename, sharing))
        ctx.expect(write_open == sharing, "opening the installer for writing while its main program ran gave %r, "
                   "expected %r" % (write_open, sharing))
    if rename == "ok":
        ctx.expect(out.runner.get("replace") == ["ok"], "the other file was not put in place: %r"
                   % out.runner.get("replace"))
        ctx.expect(out.exit_code == 1006, "the swapped-in file gave exit code 0x%08X, expected 1006" % out.exit_code)
        ctx.expect(out.boxes == [report(1006, STEP0_TEXT)], "message boxes %r" % out.boxes)
        ctx.expect(not out.setup_runs, "a main program ran from the swapped-in file")
    else:
        ctx.expect(rename == sharing, "the rename failed with %r, expected %r" % (rename, sharing))
        ctx.expect(write_open == sharing, "the open for writing gave %r, expected %r" % (write_open, sharing))
        ctx.expect(out.exit_code == 0, "exit code 0x%08X, expected 0" % out.exit_code)
        ctx.expect(out.boxes == [], "message boxes %r" % out.boxes)
        ctx.expect(len(signed) == 1 and len(out.setup_runs) == 1,
                   "the signed main program ran %d times (%d starts in all), expected once"
                   % (len(signed), len(out.setup_runs)))
    print("  swap after %s ms (working folder after %s ms): rename %s, write_open %s"
          % (out.runner.get("acting_after_ms", ["?"])[0], out.runner.get("folder_after_ms", ["-"])[0], rename,
             write_open))


def check_tmppath(ctx):
    for run in ctx.out.setup_runs:
        want = '"%s\\velmo.setup" /opt %s /u %%SRCPATH%% /srcpath "%s" /sfxname "%s"' % (
            run.folder, run.folder, ctx.short_source(), os.path.basename(ctx.installer))
        ctx.expect(run.cmdline == want, "command line %r, expected %r" % (run.cmdline, want))


def check_ui_library(ctx):
    carried = Pe.read(ctx.cfg.stub).resource("FILE", 1002)
    ctx.expect(carried is not None, "the stub carries no FILE 1002 resource")
    copy = os.path.join(ctx.rundir, "copied", "setupUI.dll")
    ctx.expect(os.path.exists(copy), "no setupUI.dll in the working folder")
    if carried is not None and os.path.exists(copy):
        with open(copy, "rb") as f:
            written = f.read()
        ctx.expect(written == carried, "setupUI.dll (%d bytes) differs from the FILE 1002 resource (%d bytes)"
                   % (len(written), len(carried)))
        source = getattr(ctx.cfg, "ui_library", "")
        ctx.expect(bool(source) and os.path.exists(source), "the build names no library file for FILE 1002")
        if source and os.path.exists(source):
            with open(source, "rb") as f:
                ctx.expect(f.read() == written, "setupUI.dll differs from the file the build embedded, %s" % source)


def check_window(ctx):
    seen = ctx.out.extra
    foreign = seen.get("foreign_window_pid")
    if foreign:
        ctx.problems.append("a progress window of another process (%s) was up during the run" % foreign[0])
    if seen.get("owner_matches") != ["1"]:
        ctx.problems.append("no progress window of the installer's own process appeared (owner_matches %r)"
                            % seen.get("owner_matches"))
        return
    if "no_window" in seen:
        ctx.problems.append("no progress window appeared")
        return
    if "ready" not in seen or "resumed" not in seen:
        ctx.problems.append("the window probe stopped early: %r" % sorted(seen))
        return
    ctx.expect(int(seen.get("frozen", ["0"])[0]) >= 1, "the installer had no thread besides the window's")
    anim = seen.get("animation", ["missing"])[0].split()
    bar = seen.get("bar", ["missing"])[0].split()
    ctx.expect(anim[:4] == ["6", "6", "260", "40"] and "class=SysAnimate32" in anim,
               "animation control %r, expected at (6, 6), 260 x 40" % anim)
    ctx.expect(bar[:4] == ["6", "52", "260", "15"] and "class=msctls_progress32" in bar,
               "bar %r, expected at (6, 52), 260 x 15" % bar)
    style = int(seen["style"][0].split()[0], 16)
    ctx.expect(style & 0x00C00000 == 0, "the window has a caption (style 0x%08X)" % style)
    wx, wy, _, _ = map(int, seen["window"][0].split())
    cw, ch = map(int, seen["client"][0].split())
    sw, sh = map(int, seen["screen"][0].split())
    ctx.expect((wx, wy) == (sw // 2 - cw // 2, sh // 2 - ch // 2),
               "window at (%d, %d), expected (%d, %d) for a client area of %d x %d"
               % (wx, wy, sw // 2 - cw // 2, sh // 2 - ch // 2, cw, ch))
    ctx.expect(seen.get("title") == ["Setup"], "window text %r" % seen.get("title"))
    # The window's thread polls the event every 100 ms, so the window must be hidden well
    # within a second; its destruction and the thread's end follow (the probe lets the
    # installer's other threads run again after a second, as closing the clip may need one).
    hidden = seen.get("hidden_ms")
    ctx.expect(hidden is not None and int(hidden[0]) < 1000,
               "setting vlmSetupIsForeground did not hide the window within a second (%r)" % hidden)
    ctx.expect("closed_ms" in seen, "the window was not destroyed after the close event")
    ctx.expect("ui_thread_gone_ms" in seen, "the window's thread did not end after the close event")
    comctl = seen.get("comctl32", [""])[0]
    ctx.expect("winsxs" in comctl.lower(), "comctl32 loaded from %r, not the version 6 side-by-side folder" % comctl)
    shot = seen.get("screenshot", [""])[0]
    ctx.expect(shot and os.path.exists(shot), "no screenshot taken")
    colours = seen.get("window_colours", ["0"])[0]
    ctx.expect(int(colours) > 2, "the window's picture has %s colours: nothing drawn" % colours)


def check_no_window(ctx):
    seen = ctx.out.extra
    ctx.expect(seen.get("process_seen") == ["1"], "the watcher never saw the installer's process")
    ctx.expect(seen.get("window_polls") == ["0"], "a progress window appeared (%r polls)" % seen.get("window_polls"))
    ctx.expect(seen.get("max_threads") == ["1"], "the installer ran %r threads at once" % seen.get("max_threads"))

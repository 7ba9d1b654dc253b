"""Arrangements of the fault runs, one per kind of fault: each changes a run's Stage
before the installer starts (a small disk, TEMP that is a file or read-only, every name
taken, the fallback blocked, read-only folders, a file held open, the main program ended
from outside, an allocation that fails)."""
import os
import shutil

from tests.harness.wine import WORK_PREFIX

MIB = 1 << 20
# Wine hands out thread identifiers as small multiples of four; every candidate name of
# every identifier below this is taken in advance.
TAKEN_THREAD_IDS = 8192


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

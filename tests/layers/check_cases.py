#!/usr/bin/env python3
"""scripts/check_layers.py on the real tree and on copies of it with one wrong-way
include or declaration planted each: the tree passes, an unchanged copy passes, every
planted fault fails naming its file, line and rule, and a planted include that goes
the right way still passes.

    check_cases.py SOURCE_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCES = (".c", ".cc", ".cpp", ".h", ".hpp", "CMakeLists.txt")

# (what, file, line to insert at the top or None, CMake edit (old, new) or None,
#  what the report's line names ("file:line" or the cycle), expected rule or None for a
#  pass, whether the report must name nothing else)
CASES = [
    ("a common header includes storage", "common/byte_order.h", '#include "storage/file.h"', None,
     "common/byte_order.h:1:", "[rule 1]", True),
    ("the program's storage code includes the build side's header", "storage/packer_zlib.cpp",
     '#include "storage/packer_pack.h"', None, "storage/packer_zlib.cpp:1:", "[rule 1]", True),
    ("the same, named from the folder itself (found beside the file, past the include paths)",
     "storage/packer_lzma.cpp", '#include "packer_pack.h"', None, "storage/packer_lzma.cpp:1:", "[rule 1]", True),
    ("archive reaches up into launcher by a relative path", "archive/sfx_open.cpp", '#include "../launcher/run.h"',
     None, "archive/sfx_open.cpp:1:", "[rule 1]", True),
    ("progress includes launcher, the floor above it", "progress/progress_session.cpp",
     '#include "launcher/run_state.h"', None, "progress/progress_session.cpp:1:", "[rule 1]", True),
    ("a floor includes a tool's header", "signature/digest.cpp", "#include <tools/tool_text.h>", None,
     "signature/digest.cpp:1:", "[rule 2]", True),
    ("the tool includes a floor it does not link", "tools/cmd_list.cpp", '#include "launcher/command_line.h"', None,
     "tools/cmd_list.cpp:1:", "[rule 3]", True),
    ("launcher no longer declares progress: its include of the window fails", "launcher/CMakeLists.txt", None,
     ("sfx_floor(launcher DEPENDS archive progress)", "sfx_floor(launcher DEPENDS archive)"),
     "launcher/run_win.cpp:", "[rule 1]", False),
    ("storage links archive beside its declaration", "storage/CMakeLists.txt", None,
     ("sfx_floor(storage DEPENDS common)", "sfx_floor(storage DEPENDS common)\ntarget_link_libraries(sfx_storage PUBLIC sfx_archive)"),
     "storage/CMakeLists.txt:", "[rule 4]", True),
    ("common declares launcher: a cycle", "common/CMakeLists.txt", None,
     ("sfx_floor(common)", "sfx_floor(common DEPENDS launcher)"), "common -> launcher", "[rule 4]", True),
    # Right-way includes the check must leave alone.
    ("archive includes storage, below it", "archive/sfx_open.cpp", '#include "storage/file_copy.h"', None,
     None, None, True),
    ("a build-side file includes another folder's build-side header", "archive/sfx_builder_files.cpp",
     '#include "signature/sign.h"', None, None, None, True),
    ("the tests include the window they test", "tests/unit/test_progress_session.cpp",
     '#include "progress/progress_session.h"', None, None, None, True),
]


def copy_tree(source, dest):
    for dirpath, dirnames, filenames in os.walk(source):
        rel = os.path.relpath(dirpath, source)
        dirnames[:] = [d for d in dirnames
                       if not d.startswith(".") and not (rel == "." and (d == "build" or d.startswith("build-")))]
        for name in filenames:
            if name.endswith(SOURCES):
                os.makedirs(os.path.join(dest, rel), exist_ok=True)
                shutil.copy2(os.path.join(dirpath, name), os.path.join(dest, rel, name))


def run_check(checker, root):
    run = subprocess.run([sys.executable, checker, root], capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def main(source):
    checker = os.path.join(source, "scripts", "check_layers.py")
    failures = []
    rc, out = run_check(checker, source)
    if rc != 0:
        failures.append(f"the tree itself fails the check:\n{out}")
    with tempfile.TemporaryDirectory() as tmp:
        pristine = os.path.join(tmp, "pristine")
        copy_tree(source, pristine)
        rc, out = run_check(checker, pristine)
        if rc != 0:
            failures.append(f"an unchanged copy fails the check:\n{out}")
        for what, path, include, edit, where, rule, only in CASES:
            work = os.path.join(tmp, "case")
            shutil.rmtree(work, ignore_errors=True)
            shutil.copytree(pristine, work)
            target = os.path.join(work, path)
            if not os.path.isfile(target):
                failures.append(f"{what}: {path} is gone; the case needs another file")
                continue
            with open(target, encoding="utf-8") as f:
                text = f.read()
            if include is not None:
                text = include + "\n" + text
            if edit is not None:
                if edit[0] not in text:
                    failures.append(f"{what}: {path} no longer holds {edit[0]!r}; the case needs updating")
                    continue
                text = text.replace(edit[0], edit[1], 1)
            with open(target, "w", encoding="utf-8") as f:
                f.write(text)
            rc, out = run_check(checker, work)
            report = [line for line in out.splitlines() if "[rule " in line]
            if rule is None:
                if rc != 0:
                    failures.append(f"{what}: the check refused a right-way include:\n{out}")
                continue
            named = [line for line in report if where in line and rule in line]
            if rc == 0:
                failures.append(f"{what}: the check passed")
            elif not named:
                failures.append(f"{what}: the report names no {where!r} with {rule}:\n{out}")
            elif only and len(report) != len(named):
                failures.append(f"{what}: the report names more than the planted fault:\n{out}")
    for f in failures:
        print(f"FAIL {f}")
    print(f"{len(CASES)} planted cases and the tree: {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(os.path.abspath(sys.argv[1])))

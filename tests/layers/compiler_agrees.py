#!/usr/bin/env python3
"""The compiler holds the floors' order, not only the check: one header of every floor,
included from a file compiled with each floor's own include paths, compiles exactly
when scripts/check_layers.py lets that floor use the header's floor, and otherwise
fails for want of the header.

    compiler_agrees.py SOURCE_DIR FLOOR_FLAGS CXX

FLOOR_FLAGS is written by tests/layers/CMakeLists.txt (include paths and definitions of
each floor's library, as the build compiles its files)."""
import json
import os
import subprocess
import sys
import tempfile

# A header of each floor that needs nothing beyond its floor and the floors below it.
HEADERS = {
    "common": "common/byte_order.h",
    "storage": "storage/file.h",
    "signature": "signature/verify.h",
    "archive": "archive/sfx_archive.h",
    "progress": "progress/progress_session.h",
    "launcher": "launcher/command_line.h",
    "pack": "storage/packer_pack.h",
}


def read_flags(path):
    floors = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            lib, dirs, defs = (line.rstrip("\n").split("\t") + ["", ""])[:3]
            floors[lib[len("sfx_"):] if lib.startswith("sfx_") else lib] = ([d for d in dirs.split("|") if d], [d for d in defs.split("|") if d])
    return floors


def main(source_dir, flags_path, cxx):
    floors = read_flags(flags_path)
    implicit = set(floors.pop("implicit", ([], []))[0])
    listing = subprocess.run([sys.executable, os.path.join(source_dir, "scripts", "check_layers.py"), "--floors",
                              source_dir], capture_output=True, text=True)
    if listing.returncode != 0:
        print(listing.stdout, listing.stderr)
        return 1
    uses = json.loads(listing.stdout)
    if set(uses) != set(floors) or set(uses) != set(HEADERS):
        print(f"the floors differ: check {sorted(uses)}, build {sorted(floors)}, this test {sorted(HEADERS)}")
        return 1
    build_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(flags_path))))
    mismatches = []
    allowed_pairs = refused_pairs = 0
    with tempfile.TemporaryDirectory() as tmp:
        for floor, (dirs, defs) in sorted(floors.items()):
            args = [cxx, "-std=c++17", "-fsyntax-only", "-x", "c++"]
            for d in dirs:
                # The build's own folders as -I, the others as -isystem, the compiler's
                # own not at all (as CMake does).
                if d not in implicit:
                    args += ["-I", d] if d.startswith(build_dir) else ["-isystem", d]
            args += [f"-D{d}" for d in defs]
            for theirs, header in sorted(HEADERS.items()):
                probe = os.path.join(tmp, f"{floor}_uses_{theirs}.cpp")
                with open(probe, "w", encoding="utf-8") as f:
                    f.write(f'#include "{header}"\n')
                run = subprocess.run(args + [probe], capture_output=True, text=True)
                may = theirs in uses[floor]
                missing = run.returncode != 0 and header in run.stderr and "No such file" in run.stderr
                if may:
                    allowed_pairs += 1
                    if run.returncode != 0:
                        mismatches.append(f"{floor} may use {theirs}, but {header} does not compile with "
                                          f"sfx_{floor}'s paths:\n{run.stderr}")
                else:
                    refused_pairs += 1
                    if run.returncode == 0:
                        mismatches.append(f"{floor} may not use {theirs}, yet {header} compiles with sfx_{floor}'s paths")
                    elif not missing:
                        mismatches.append(f"{floor} uses {header}: failed, but not for want of the header:\n{run.stderr}")
    for m in mismatches:
        print(m)
    print(f"{allowed_pairs} allowed pairs compiled, {refused_pairs} refused pairs failed for want of the header"
          if not mismatches else f"{len(mismatches)} pairs where the compiler and the check disagree")
    return 1 if mismatches else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))

#!/usr/bin/env python3
"""Checks the size of the Windows program against a limit and names what it is made of.

    stub_size.py PROGRAM LINK_MAP LIMIT [--report]

Reads the GNU ld map of the link (-Wl,-Map) and adds up the input sections the linker
kept, by where they came from: the archive (libstdc++.a, libsfxcore.a, ...) and the
object inside it. Fails (exit 1) when the program is larger than LIMIT bytes, printing
the largest contributors; --report prints them in any case. Sizes are those of the
sections in memory before the file's alignment, so they add up to about the file size
less headers and padding."""
import collections
import os
import re
import sys

# Sections that take no room in the file, or that -s strips.
SKIPPED = (".bss", "COMMON", ".debug", ".stab", ".comment", ".gnu.lto", ".note")
LINE = re.compile(r"^ (\S+)?\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S.*)$")
ARCHIVE_MEMBER = re.compile(r"^(.*?)\(([^()]*)\)$")


def origin(path):
    """(archive or object file name, member or '')"""
    path = path.strip()
    m = ARCHIVE_MEMBER.match(path)
    if m:
        return os.path.basename(m.group(1)), m.group(2)
    return os.path.basename(path), ""


def kept_sections(map_path):
    with open(map_path, "r", encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    try:
        start = lines.index("Linker script and memory map")
    except ValueError:
        sys.exit("stub_size: %s is not a GNU ld link map" % map_path)
    pending = None  # an input section whose name stood on a line of its own
    for line in lines[start + 1:]:
        fields = line.split()
        if line.startswith(" ") and not line.startswith("  ") and len(fields) == 1:
            pending = fields[0]
            continue
        m = LINE.match(line)
        if not m:
            pending = None
            continue
        name = m.group(1) or pending or ""
        pending = None
        size = int(m.group(3), 16)
        if size == 0 or name.startswith(SKIPPED) or name.startswith("*"):
            continue
        yield name, size, m.group(4)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    report = "--report" in sys.argv
    if len(args) != 3:
        sys.exit(__doc__)
    program, map_path, limit = args[0], args[1], int(args[2])
    size = os.path.getsize(program)
    by_archive = collections.Counter()
    by_object = collections.Counter()
    for _, bytes_, where in kept_sections(map_path):
        archive, member = origin(where)
        by_archive[archive] += bytes_
        by_object[archive + (":" + member if member else "")] += bytes_
    over = size > limit
    print("%s: %d bytes (limit %d)%s" % (os.path.basename(program), size, limit,
                                          ": TOO LARGE" if over else ""))
    if over or report:
        print("largest contributors by library or object file (bytes kept by the linker):")
        for name, bytes_ in by_archive.most_common(12):
            print("  %9d  %s" % (bytes_, name))
        print("largest objects:")
        for name, bytes_ in by_object.most_common(20):
            print("  %9d  %s" % (bytes_, name))
        print("  %9d  all kept sections" % sum(by_archive.values()))
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())

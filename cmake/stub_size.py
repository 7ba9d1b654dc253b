#!/usr/bin/env python3
"""Checks the size of the Windows program against a limit and names what it is made of.

    stub_size.py PROGRAM LINK_MAP LIMIT [--report]

Reads the GNU ld map of the link (-Wl,-Map) and adds up the input sections the linker
kept, by where they came from: the archive (libsfxcore.a, libz.a, ...) and the object
inside it. The compiled resource script counts as its resources, each read from the
program's resource section (icon images, the clip, the carried library, ...). Prints
the program's size and its ten largest contributors; fails (exit 1) when the program is
larger than LIMIT bytes. --report adds the totals by library. Sizes are those of the
sections in memory before the file's alignment, so they add up to about the file size
less headers and padding."""
import collections
import os
import re
import struct
import sys

# Sections that take no room in the file, or that -s strips.
SKIPPED = (".bss", "COMMON", ".debug", ".stab", ".comment", ".gnu.lto", ".note")
LINE = re.compile(r"^ (\S+)?\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S.*)$")
ARCHIVE_MEMBER = re.compile(r"^(.*?)\(([^()]*)\)$")
RESOURCE_TYPES = {1: "cursor", 2: "bitmap", 3: "icon image", 4: "menu", 5: "dialog", 6: "strings",
                  14: "icon group", 16: "version block", 24: "manifest"}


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


def resource_sizes(image):
    """{description: bytes} of the resources in a PE image's resource section."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva = struct.unpack_from("<I", image, directories + 2 * 8)[0]
    table = optional + struct.unpack_from("<H", image, pe + 20)[0]
    base = None
    for i in range(sections):
        s = table + 40 * i
        vsize, rva, _, raw = struct.unpack_from("<IIII", image, s + 8)
        if rva <= rsrc_rva < rva + max(vsize, 1):
            base = raw + (rsrc_rva - rva)
    if not rsrc_rva or base is None:
        return {}

    def name_of(entry):
        if entry & 0x80000000:
            at = base + (entry & 0x7FFFFFFF)
            length = struct.unpack_from("<H", image, at)[0]
            return image[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return entry

    def entries(at):
        named, ids = struct.unpack_from("<HH", image, at + 12)
        for i in range(named + ids):
            yield struct.unpack_from("<II", image, at + 16 + 8 * i)

    out = collections.Counter()
    for type_entry, type_off in entries(base):
        kind = name_of(type_entry)
        for id_entry, id_off in entries(base + (type_off & 0x7FFFFFFF)):
            rid = name_of(id_entry)
            for _, data_off in entries(base + (id_off & 0x7FFFFFFF)):
                size = struct.unpack_from("<I", image, base + data_off + 4)[0]
                label = RESOURCE_TYPES.get(kind, kind)
                out["resource %s %s" % (label, rid)] += size
    return out


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    report = "--report" in sys.argv
    if len(args) != 3:
        sys.exit(__doc__)
    program, map_path, limit = args[0], args[1], int(args[2])
    size = os.path.getsize(program)
    by_archive = collections.Counter()
    by_object = collections.Counter()
    resource_object = None
    for _, bytes_, where in kept_sections(map_path):
        archive, member = origin(where)
        by_archive[archive] += bytes_
        key = archive + (":" + member if member else "")
        by_object[key] += bytes_
        if key.endswith(".res") or key.endswith(".rc.obj"):
            resource_object = key
    # The resource section as its resources (icon images, clip, carried library, ...).
    if resource_object:
        with open(program, "rb") as f:
            resources = resource_sizes(f.read())
        if resources:
            del by_object[resource_object]
            by_object.update(resources)
    over = size > limit
    print("%s: %d bytes (limit %d, %s)" % (os.path.basename(program), size, limit,
                                            "TOO LARGE by %d" % (size - limit) if over else "%d left" % (limit - size)))
    print("ten largest contributors (bytes kept by the linker; resources as stored):")
    for name, bytes_ in by_object.most_common(10):
        print("  %9d  %s" % (bytes_, name))
    if report:
        print("by library or object file:")
        for name, bytes_ in by_archive.most_common(12):
            print("  %9d  %s" % (bytes_, name))
        print("  %9d  all kept sections" % sum(by_archive.values()))
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks every #include of the tree against the floors the CMake files declare.

    check_layers.py [ROOT]            check; exit 1 naming each include that goes the wrong way
    check_layers.py --floors [ROOT]   print each floor and the floors it may use, as JSON

The floors and their order are read from the CMake files, nowhere else (see
cmake/Floors.cmake):
  sfx_floor(<name> DEPENDS <floor>...)         in <name>/CMakeLists.txt: the folder's library
  sfx_build_side_library(DEPENDS <floor>...)   the build side, floor "pack"
  sfx_build_side(<file>...)                    files of a folder that belong to "pack"

The rules:
  1. A file of a floor includes only headers of its own floor and of the floors it
     uses, directly or through them (a build-side file counts as "pack").
  2. A file of a floor includes no other file of the tree outside the floors (tools,
     tests, ...).
  3. A file outside the floors (tools/, tests/, bench/, fuzz/, resources/) includes only
     the headers of the floors its folder's CMakeLists.txt links (target_link_libraries
     naming sfx_<floor>), and what those use. Its folder is the nearest one up with a
     CMakeLists.txt.
  4. A floor's library links other floors only through sfx_floor's DEPENDS, and the
     floors form no cycle.
An include is taken as the compiler finds it: next to the including file first (which
the include paths cannot stop), then from the root, where each floor's headers lie.
"""
import json
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CALL = re.compile(r"\b(sfx_floor|sfx_build_side_library|sfx_build_side|target_link_libraries)\s*\(([^()]*)\)",
                  re.S)
PACK = "pack"


def strip_comments(text):
    """CMake text without its line comments ('#' outside a quoted argument)."""
    out = []
    for line in text.splitlines():
        quoted = False
        cut = len(line)
        i = 0
        while i < len(line):
            c = line[i]
            if c == "\\":
                i += 2
                continue
            if c == '"':
                quoted = not quoted
            elif c == "#" and not quoted:
                cut = i
                break
            i += 1
        out.append(line[:cut])
    return "\n".join(out)


def skipped_dir(rel):
    first = rel.split("/")[0]
    return first.startswith(".") or first == "build" or first.startswith("build-")


def walk(root):
    """Relative paths of every file of the tree, build trees and hidden folders left out."""
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
        if rel_dir == ".":
            rel_dir = ""
        dirnames[:] = sorted(d for d in dirnames if not skipped_dir(f"{rel_dir}/{d}".lstrip("/")))
        for name in sorted(filenames):
            yield f"{rel_dir}/{name}".lstrip("/")


class Declarations:
    def __init__(self, root, files):
        self.depends = {}      # floor -> [floors it uses directly]
        self.declared_in = {}  # floor -> CMakeLists.txt declaring it
        self.build_side = set()  # files of the tree owned by "pack"
        self.links = {}        # folder (non-floor) -> floors its targets link
        self.errors = []
        floor_links = []       # (cmake file, target, [sfx_ names linked])
        for rel in files:
            if os.path.basename(rel) != "CMakeLists.txt":
                continue
            folder = os.path.dirname(rel)
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                text = strip_comments(f.read())
            for m in CALL.finditer(text):
                name, args = m.group(1), m.group(2).split()
                line = text.count("\n", 0, m.start()) + 1
                where = f"{rel}:{line}"
                if name == "sfx_floor":
                    self._floor(where, folder, args)
                elif name == "sfx_build_side_library":
                    self._set_floor(where, PACK, args[1:] if args[:1] == ["DEPENDS"] else args)
                elif name == "sfx_build_side":
                    self.build_side.update(f"{folder}/{a}".lstrip("/") for a in args)
                else:
                    linked = [a[4:] for a in args[1:] if a.startswith("sfx_")]
                    floor_links.append((where, folder, args[0] if args else "", linked))
        for where, folder, target, linked in floor_links:
            floors_linked = [x for x in linked if x in self.depends]
            if target.startswith("sfx_") and target[4:] in self.depends:
                if floors_linked:
                    self.errors.append(f"{where}: {target} links {', '.join('sfx_' + x for x in floors_linked)} "
                                       f"outside its declaration: a floor names the floors it uses in "
                                       f"sfx_floor(... DEPENDS ...) [rule 4]")
            elif folder not in self.depends:
                self.links.setdefault(folder, set()).update(floors_linked)
        for floor, deps in self.depends.items():
            for d in deps:
                if d not in self.depends:
                    self.errors.append(f"{self.declared_in[floor]}: floor {floor} uses {d}, which is no floor [rule 4]")
        self._check_cycles()

    def _floor(self, where, folder, args):
        if not args:
            self.errors.append(f"{where}: sfx_floor without a name")
            return
        name, rest = args[0], args[1:]
        if folder != name:
            self.errors.append(f"{where}: sfx_floor({name}) belongs in {name}/CMakeLists.txt")
        self._set_floor(where, name, rest[1:] if rest[:1] == ["DEPENDS"] else rest)

    def _set_floor(self, where, name, deps):
        if name in self.depends:
            self.errors.append(f"{where}: floor {name} declared again (first in {self.declared_in[name]})")
        self.depends[name] = list(deps)
        self.declared_in[name] = where

    def _check_cycles(self):
        state = {}

        def visit(floor, path):
            if state.get(floor) == "done":
                return
            if state.get(floor) == "open":
                cycle = path[path.index(floor):] + [floor]
                self.errors.append(f"{self.declared_in[floor]}: the floors form a cycle: {' -> '.join(cycle)} [rule 4]")
                return
            state[floor] = "open"
            for d in self.depends.get(floor, []):
                if d in self.depends:
                    visit(d, path + [floor])
            state[floor] = "done"

        for floor in sorted(self.depends):
            visit(floor, [])

    def closure(self, floors):
        seen = set()
        todo = list(floors)
        while todo:
            f = todo.pop()
            if f in seen or f not in self.depends:
                continue
            seen.add(f)
            todo.extend(self.depends[f])
        return seen

    def floor_of(self, rel):
        """The floor a file of the tree belongs to, or None outside the floors."""
        if rel in self.build_side:
            return PACK
        first = rel.split("/")[0]
        if "/" in rel and first in self.depends and first != PACK:
            return first
        return None

    def program_folder(self, rel, cmake_folders):
        folder = os.path.dirname(rel)
        while folder and folder not in cmake_folders:
            folder = os.path.dirname(folder)
        return folder


def resolve(root, rel, quote, target):
    """The tree's file an include names, as the compiler looks for it, or None."""
    candidates = []
    if quote == '"':
        candidates.append(os.path.normpath(os.path.join(os.path.dirname(rel), target)))
    candidates.append(os.path.normpath(target))
    for c in candidates:
        c = c.replace(os.sep, "/")
        if c.startswith("../") or c == "..":
            continue
        if os.path.isfile(os.path.join(root, c)):
            return c
    return None


def check(root):
    files = list(walk(root))
    decl = Declarations(root, files)
    problems = list(decl.errors)
    cmake_folders = {os.path.dirname(f) for f in files if os.path.basename(f) == "CMakeLists.txt"}
    for rel in files:
        if not rel.endswith(SOURCE_SUFFIXES):
            continue
        own = decl.floor_of(rel)
        if own is not None:
            allowed = decl.closure([own])
            who = f"floor {own}" + (" (build side)" if own == PACK else "")
            declared = decl.declared_in[own]
        else:
            folder = decl.program_folder(rel, cmake_folders)
            allowed = decl.closure(decl.links.get(folder, set()))
            cmake = f"{folder}/CMakeLists.txt".lstrip("/")
            who = f"the targets of {cmake}"
            declared = cmake
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            found = resolve(root, rel, m.group(1), m.group(2))
            if found is None or found == rel:
                continue
            theirs = decl.floor_of(found)
            if theirs is None:
                if own is not None:
                    problems.append(f"{rel}:{number}: includes \"{m.group(2)}\" ({found}), which is in no floor: "
                                    f"a floor includes only floors [rule 2]")
                continue
            if theirs not in allowed:
                uses = ", ".join(sorted(allowed)) or "no floor"
                problems.append(f"{rel}:{number}: includes \"{m.group(2)}\" of floor {theirs}, which {who} may not "
                                f"use (allowed: {uses}; declared in {declared}) [rule {1 if own is not None else 3}]")
    return decl, problems


def main(argv):
    args = argv[1:]
    list_floors = "--floors" in args
    args = [a for a in args if a != "--floors"]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    decl, problems = check(root)
    if list_floors:
        print(json.dumps({f: sorted(decl.closure([f])) for f in sorted(decl.depends)}, indent=1))
    if not decl.depends:
        problems.append(f"{root}: no sfx_floor declarations found")
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} include(s) or declaration(s) against the floors' order", file=sys.stderr)
        return 1
    if not list_floors:
        print(f"check_layers: every include follows the floors ({', '.join(sorted(decl.depends))})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

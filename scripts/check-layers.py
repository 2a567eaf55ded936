#!/usr/bin/env python3
"""Checks that every #include "..." of the tree points down the layer order.

A folder's code may include its own layer and the layers below it. Test code (tests,
fuzzers, test fixtures, and headers only test code includes) and the programs of tools/
and bench/ stand above every layer and may include anything. An include is resolved the
way the build resolves it: beside the including file first, then in the include roots;
one that names no file of the tree (a system or generated header) is not checked.

Usage: check-layers.py [ROOT]   (ROOT defaults to the tree this script lives in)
Prints one line per upward include and exits 1 if there is any, else prints nothing.
"""

import os
import re
import subprocess
import sys

# Lowest first. Folders on one line share a layer (and may include each other).
LAYERS = [
    ["platform/zeth", "platform/win", "platform/d3d12", "platform/nvenc"],
    ["src/foundation"],
    ["src/plugin", "farmlink"],
    ["src/renderer/gpu", "src/renderer/shaders", "src/renderer/images"],
    ["src/renderer/post"],
    ["src/renderer/textures"],
    ["src/renderer/materials"],
    ["src/renderer/lights"],
    ["src/renderer/scene"],
    ["src/renderer/core"],
    ["src/import", "src/telemetry", "shelldescs", "installer"],
    ["src/settings"],
    ["src/ui"],
    ["src/app"],
]

# Folders whose code may include any layer.
TOP = ["tools", "bench"]

# Where the build looks for a quoted include that is not beside its file.
INCLUDE_ROOTS = ["src", "platform/zeth/include", "platform/win/include",
                 "platform/d3d12/include", "platform/nvenc/include", "installer",
                 "farmlink", "tools", "shelldescs", ""]

SOURCE = re.compile(r"\.(h|hpp|hh|inl|c|cc|cpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
TEST_NAME = re.compile(r"(_test|_tests|_fuzz|_bench|_test_support|test_support|_rig)\.(h|hpp|cpp|cc)$")
TEST_FOLDERS = {"testing", "tests", "fuzz"}


def rank_of(path):
    """The layer index and folder of a path, or None for folders outside the table."""
    best = None
    for rank, folders in enumerate(LAYERS):
        for folder in folders:
            if path == folder or path.startswith(folder + "/"):
                if best is None or len(folder) > len(best[1]):
                    best = (rank, folder)
    return best


def is_top(path):
    return any(path == t or path.startswith(t + "/") for t in TOP)


def list_sources(root):
    files = None
    if os.path.exists(os.path.join(root, ".git")):
        try:
            out = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others",
                                  "--exclude-standard"], capture_output=True, text=True, check=True)
            files = out.stdout.split()
        except (OSError, subprocess.CalledProcessError):
            pass
    if files is None:
        files = []
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            for name in names:
                files.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(f for f in files if SOURCE.search(f) and os.path.isfile(os.path.join(root, f)))


def read_includes(root, path, known):
    """(line, written, resolved) for each quoted include of a file that names a tree file."""
    found = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            written = match.group(1)
            candidates = [os.path.join(os.path.dirname(path), written)]
            candidates += [os.path.join(r, written) for r in INCLUDE_ROOTS]
            for candidate in candidates:
                candidate = os.path.normpath(candidate)
                if candidate in known:
                    found.append((number, written, candidate))
                    break
    return found


def test_code(files, includes):
    """Files that are test code: by name or folder, or headers only test code includes."""
    tests = {f for f in files
             if TEST_NAME.search(f) or TEST_FOLDERS & set(f.split("/")[:-1])}
    includers = {}
    for f in files:
        for _, _, target in includes[f]:
            includers.setdefault(target, set()).add(f)
    changed = True
    while changed:
        changed = False
        for header, users in includers.items():
            if header not in tests and users <= tests and header not in users:
                tests.add(header)
                changed = True
    return tests


def check(root):
    files = list_sources(root)
    known = set(files)
    includes = {f: read_includes(root, f, known) for f in files}
    tests = test_code(files, includes)
    problems = []
    for f in files:
        if f in tests or is_top(f):
            continue
        own = rank_of(f)
        if own is None:
            continue
        for number, written, target in includes[f]:
            if is_top(target):
                problems.append(f"{f}:{number} includes {written} (layer {target.split('/')[0]} above {own[1]})")
                continue
            theirs = rank_of(target)
            if theirs is not None and theirs[0] > own[0]:
                problems.append(f"{f}:{number} includes {written} (layer {theirs[1]} above {own[1]})")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

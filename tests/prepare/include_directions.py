"""The folders of the _prepare library stand on floors: a file may include headers of its own folder and of the
folders on a lower floor, never of its own floor's other folders or of a higher one. Reads every #include of
backtest/_prepare/src and of the public headers; a public header belongs to the folder whose source file
includes it first (its implementation), a header without one (a value type) to no folder. Prints each
wrong-way include and exits 1 when there is one.

usage: include_directions.py REPOSITORY_ROOT [--plant FILE HEADER]
  --plant adds `#include "HEADER"` to FILE (relative to src/) before reading, to show that the check fails on it.
"""

import os
import re
import sys

# Lowest floor first. A new folder gets a floor here before the check passes.
FLOORS = [
    ["messages"],
    ["vocabulary", "dates", "matrix"],
    ["derive", "store_base", "source", "import"],
    ["stage", "store"],
    ["builder"],
    ["check", "update"],
    ["report", "workflow"],
    ["results"],
]
FLOOR_OF = {folder: level for level, folders in enumerate(FLOORS) for folder in folders}
PUBLIC_PREFIX = "velmora/backtest/"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_includes(path, planted):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    return INCLUDE.findall(text) + planted.get(path, [])


def main(argv):
    root = argv[1]
    src = os.path.join(root, "backtest", "_prepare", "src")
    public = os.path.join(root, "backtest", "_prepare", "include", "velmora", "backtest")
    planted = {}
    if len(argv) == 5 and argv[2] == "--plant":
        planted[os.path.join(src, argv[3])] = [argv[4]]

    sources = []  # (folder, path shown, path)
    for directory, _, names in os.walk(src):
        for name in sorted(names):
            if name.endswith((".h", ".cc")):
                path = os.path.join(directory, name)
                shown = os.path.relpath(path, src)
                sources.append((shown.split(os.sep)[0], shown, path))

    # A public header belongs to the folder of the source file whose first include it is.
    owner = {}
    for folder, _, path in sources:
        includes = read_includes(path, {})
        if path.endswith(".cc") and includes and includes[0].startswith(PUBLIC_PREFIX):
            owner.setdefault(includes[0][len(PUBLIC_PREFIX):], folder)
    for name in sorted(os.listdir(public)):
        if name in owner:
            sources.append((owner[name], PUBLIC_PREFIX + name, os.path.join(public, name)))

    def folder_of(header, including_folder):
        if header.startswith(PUBLIC_PREFIX):
            return owner.get(header[len(PUBLIC_PREFIX):])
        if "/" not in header:
            return including_folder
        first = header.split("/")[0]
        return first if os.path.isdir(os.path.join(src, first)) else None

    wrong = []
    for folder, shown, path in sources:
        if folder not in FLOOR_OF:
            wrong.append(f"{shown}: the folder {folder} stands on no floor")
            continue
        for header in read_includes(path, planted):
            target = folder_of(header, folder)
            if target is None or target == folder:
                continue
            if target not in FLOOR_OF or FLOOR_OF[target] >= FLOOR_OF[folder]:
                wrong.append(f"{shown}: includes {header} ({folder} may not stand on {target})")
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

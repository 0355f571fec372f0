#!/usr/bin/env python3
"""Rejects an include that points up the layers of src/.

Each folder may include its own files and those of the layers below it:

    base <- platform <- log <- io <- fido <- config <- netmail <- run <- mains

The mains (platform/*/main*.cpp) stand above everything; unit tests
(*_test.cpp) are not checked. Prints each offending include and exits 1.
"""

import os
import re
import sys

LAYERS = ["base", "platform", "log", "io", "fido", "config", "netmail",
          "run"]
MAINS = len(LAYERS)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(relpath):
    """The rank of a file under src/, or None for a folder outside the map."""
    name = os.path.basename(relpath)
    if re.fullmatch(r"main\w*\.cpp", name):
        return MAINS
    top = relpath.split("/", 1)[0]
    return LAYERS.index(top) if top in LAYERS else None


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                        "src")
    problems = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")) or name.endswith("_test.cpp"):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            own = layer_of(rel)
            if own is None:
                problems.append(f"{rel}: in no layer")
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                rank = layer_of(target)
                if rank is None or rank > own:
                    problems.append(f"{rel}: includes {target}, which is "
                                    f"above it")
    for line in problems:
        print(line)
    if problems:
        print("check_layers: includes that point up", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Rejects an include that points up the layers of src/.

Each folder may include its own files and those of the layers below it:

    base <- platform <- log <- io <- fido <- config <- netmail <- run <- app

app/ holds the mains, one file per executable. The host libraries
(platform/posix/, platform/win32/) are the platform layer's, but only
they and the mains may include their headers: the core sees a host only
through platform/host.h. Unit tests (*_test.cpp) are not checked. Prints
each offending include and exits 1.
"""

import os
import re
import sys

LAYERS = ["base", "platform", "log", "io", "fido", "config", "netmail",
          "run", "app"]
HOSTS = ("platform/posix/", "platform/win32/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(relpath):
    """The rank of a file under src/, or None for a folder outside the map."""
    top = relpath.split("/", 1)[0]
    return LAYERS.index(top) if top in LAYERS else None


def may_include(rel, target):
    """False when `target` is a host's own header and `rel` is neither that
    host nor a main."""
    if not target.startswith(HOSTS):
        return True
    return rel.startswith("app/") or rel.startswith(target.rsplit("/", 1)[0])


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
                elif not may_include(rel, target):
                    problems.append(f"{rel}: includes {target}, a host's "
                                    f"own header")
    for line in problems:
        print(line)
    if problems:
        print("check_layers: includes that point up", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

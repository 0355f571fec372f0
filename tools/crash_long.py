#!/usr/bin/env python3
"""Long crash injection: many random outbounds, each run killed with SIGKILL
before a random file-system call, checked, run again and compared with an
uninterrupted run (the checks of tests/crash/crash_lib.py). Prints the
figures; exits 1 when an invariant broke, keeping the failing trees.

  tools/crash_long.py [--kills N] [--per-tree M] [--seed S] [--exe PATH]

The executable defaults to OSTREL_EXE, else build-rel/ostrelx (built with
"cmake -S . -B build-rel -DOSTREL_BUILD_TESTS=OFF" when missing). Every
call point of a run is a candidate, buffered writes and log writes
included; the stopping point is drawn uniformly over the calls of the
uninterrupted run of the same tree.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "crash"))

import crash_lib  # noqa: E402


def default_exe():
    exe = os.environ.get("OSTREL_EXE")
    if exe:
        return exe
    exe = os.path.join(ROOT, "build-rel", "ostrelx")
    if not os.path.isfile(exe):
        subprocess.run(["cmake", "-S", ROOT, "-B",
                        os.path.join(ROOT, "build-rel"),
                        "-DOSTREL_BUILD_TESTS=OFF"], check=True)
        subprocess.run(["cmake", "--build", os.path.join(ROOT, "build-rel"),
                        "-j1", "--target", "ostrelx"], check=True)
    return exe


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--kills", type=int, default=1000)
    ap.add_argument("--per-tree", type=int, default=25,
                    help="kills per random tree")
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--exe", default=None)
    args = ap.parse_args()
    exe = os.path.realpath(args.exe or default_exe())
    rng = random.Random(args.seed)
    work = crash_lib.new_workdir("ostrel-crash-long-")
    failures = os.path.join(work, "failures")
    os.makedirs(failures)
    runner = crash_lib.Runner(crash_lib.build_shim(work), exe)
    fig = crash_lib.Figures()
    trees = 0
    started = time.time()
    print(f"crash_long: seed {args.seed}, executable {exe}", flush=True)
    while fig.kills < args.kills:
        trees += 1
        tree_dir = os.path.join(work, "tree")
        shutil.rmtree(tree_dir, ignore_errors=True)
        os.makedirs(tree_dir)
        variant = crash_lib.random_variant(rng)
        e = crash_lib.Experiment(tree_dir, exe, runner, variant)
        e.audit(fig)
        before = len(fig.violations)
        for _ in range(min(args.per_tree, args.kills - fig.kills)):
            n = rng.randint(1, e.calls)
            e.kill_at(fig, n, keep_failures=failures)
        if len(fig.violations) > before:
            kept = os.path.join(failures, f"tree{trees}")
            shutil.copytree(e.pristine, kept, symlinks=True)
            print(f"tree {trees}: {len(fig.violations) - before} "
                  f"violations, pristine tree in {kept}", flush=True)
        if trees % 5 == 0:
            print(f"... {fig.kills} kills, {trees} trees, "
                  f"{fig.checks} checks, {len(fig.violations)} violations, "
                  f"{time.time() - started:.0f}s", flush=True)
    print(f"trees: {trees}\nseconds: {time.time() - started:.0f}\n"
          + fig.summary())
    for v in fig.violations[:50]:
        print("VIOLATION: " + v)
    if fig.violations:
        print(f"failing trees kept in {failures}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

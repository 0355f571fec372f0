#!/usr/bin/env python3
"""A kill run with ATTIC against the same kill run without it, interleaved.

Usage: bench/attic_bench.py [--ostrelx PATH] [--links N] [--entries M]
       [--rounds R] [--tmp DIR]

Builds the hub outbound of hub_bench.py afresh for every run (a kill run
changes it), with the attic on the same file system as the outbound, and
runs the kill run without and with `ATTIC <dir> 14` in turn, so that the
machine's drift falls on both alike. It prints the median and best time of
each, how many files went to the attic, and the with/without ratios next to
their target (at most 1.2). It reports and does not gate: the exit status
is 0 unless a run failed.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hub_bench  # noqa: E402


def fresh_hub(base, links, entries, attic):
    root = os.path.join(base, "hub")
    shutil.rmtree(root, ignore_errors=True)
    info = hub_bench.generate(root, links, entries, 1)
    if attic:
        os.makedirs(os.path.join(root, "attic"))
        with open(info["ctl"], "a") as f:
            f.write("ATTIC %s 14\n" % os.path.join(root, "attic"))
    return info


def kept_files(root):
    attic = os.path.join(root, "attic")
    return sum(len([n for n in names if n != "journal"])
               for _, _, names in os.walk(attic))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--ostrelx", help="ostrelx to measure (default: build/ostrelx)")
    ap.add_argument("--links", type=int, default=2000)
    ap.add_argument("--entries", type=int, default=200000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=600.0)
    ap.add_argument("--tmp", help="directory for the outbound (default: system temp)")
    args = ap.parse_args()
    exe = os.path.abspath(args.ostrelx or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "build", "ostrelx"))
    if not os.path.isfile(exe):
        sys.exit(f"attic_bench: {exe} not found (build it, or give --ostrelx)")
    tmp = tempfile.mkdtemp(prefix="ostrel-attic-", dir=args.tmp)
    try:
        out = os.path.join(tmp, "run.txt")
        times = {"without": [], "with": []}
        kept = 0
        for _ in range(args.rounds):
            for name in ("without", "with"):
                info = fresh_hub(tmp, args.links, args.entries, name == "with")
                res = hub_bench.run_timed([exe, info["ctl"]], out, args.timeout)
                if res.status not in (0, 2) or res.timed_out:
                    sys.exit(f"attic_bench: the kill run {name} ATTIC ended "
                             f"with status {res.status}")
                times[name].append(res.seconds)
                if name == "with":
                    kept = kept_files(info["root"])
        print(f"hub: {args.links} links, {args.entries} entries; "
              f"{args.rounds} interleaved rounds of a kill run; "
              f"{kept} files went to the attic")
        for name in times:
            print(f"  {name:7} ATTIC: median {statistics.median(times[name]):.3f} s, "
                  f"best {min(times[name]):.3f} s")
        median = statistics.median(times["with"]) / statistics.median(times["without"])
        best = min(times["with"]) / min(times["without"])
        print(f"  with/without: median {median:.3f}, best {best:.3f} "
              "(target: at most 1.2)")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

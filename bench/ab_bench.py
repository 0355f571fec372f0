#!/usr/bin/env python3
"""Two ostrelx builds on one hub outbound, in nokill mode, interleaved.

Usage: bench/ab_bench.py --before OLD --after NEW [--links N] [--entries M]
       [--rounds R] [--tmp DIR]

Builds the hub outbound of hub_bench.py once, warms both programs up, then
runs them in turn (before, after, before, ...) so that the machine's drift
(the page cache, other guests) falls on both alike, and prints the median
and best time of each and the after/before ratios. A change that must not
slow an honest node down is to stay within 5% here. It reports and does not
gate: the exit status is 0 unless a run failed.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hub_bench  # noqa: E402


def timed(argv, out, timeout):
    res = hub_bench.run_timed(argv, out, timeout)
    if res.status not in (0, 2) or res.timed_out:
        sys.exit(f"ab_bench: {argv[0]} ended with status {res.status}")
    return res.seconds


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--before", required=True, help="ostrelx of the tree before")
    ap.add_argument("--after", required=True, help="ostrelx of the tree after")
    ap.add_argument("--links", type=int, default=2000)
    ap.add_argument("--entries", type=int, default=200000)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--timeout", type=float, default=300.0)
    ap.add_argument("--tmp", help="directory for the outbound (default: system temp)")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="ostrel-ab-", dir=args.tmp)
    try:
        info = hub_bench.generate(os.path.join(tmp, "hub"), args.links,
                                  args.entries, 1)
        out = os.path.join(tmp, "run.txt")
        programs = {"before": os.path.abspath(args.before),
                    "after": os.path.abspath(args.after)}
        times = {name: [] for name in programs}
        for name, exe in programs.items():  # warm-up
            hub_bench.clear_run_files(info["root"])
            timed([exe, info["ctl"], "-n"], out, args.timeout)
        for _ in range(args.rounds):
            for name, exe in programs.items():
                hub_bench.clear_run_files(info["root"])
                times[name].append(timed([exe, info["ctl"], "-n"], out,
                                         args.timeout))
        print(f"hub: {args.links} links, {args.entries} entries; "
              f"{args.rounds} interleaved rounds of ostrelx -n")
        for name in programs:
            print(f"  {name:6}: median {statistics.median(times[name]):.3f} s, "
                  f"best {min(times[name]):.3f} s")
        median = (statistics.median(times["after"])
                  / statistics.median(times["before"]))
        best = min(times["after"]) / min(times["before"])
        print(f"  after/before: median {median:.3f}, best {best:.3f} "
              "(target: at most 1.05)")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

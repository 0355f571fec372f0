"""A run on a file system that fills up while it runs.

A small tmpfs is mounted for the test (only as root; skipped otherwise, or
where mounting is not allowed). The realistic outbound of crash_lib.py is
put on it, and a filler file leaves just so much space (or so many inodes)
free that the run meets a full disk at a different moment each time: while
it rebuilds a flow file, writes a packet, a report or a pause list. After
each run:

- the run completed (exit status 0), without a sanitizer report;
- the invariants of crash_lib.py hold against the state before the run and
  the result of a run with room enough;
- with the log on another file system, every difference from that result
  is explained by a failure line in the log ("Error writing ", "Can't ...");
- once space is freed, a second run completes and leaves what a run with
  room enough leaves, apart from what the first run already killed.
"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import crash_lib  # noqa: E402

MOUNT_SIZE = 8 * 1024 * 1024
FAILURE_WORDS = (b"Error writing ", b"Can't ", b"Insufficient memory")


def check_full_run(fig, label, tree, s0, r, proc, sk, log):
    """A run that met a full disk: it completed (or refused to start, as it
    must when LOG, REPORT or KILLEDINFO cannot be opened), the invariants
    hold, and when `log` (the run's log text, None when the log was on the
    full disk) is given, every failure shows in it: a result short of a run
    with room needs a failure line, and every request or notice that was
    generated but not written needs a line naming PKTDIR."""
    clean = b"ERROR" not in proc.stderr and b"runtime error" not in proc.stderr
    # ostrelx says fatal errors on standard error.
    refused = proc.returncode == 1 and b"\nError: Can't open file " in \
        proc.stdout + proc.stderr
    # A run that finished ends with 0, or with 2 and one line saying what
    # failed, so that cron and systemd see the failure.
    said = b" failed; see " in proc.stderr or \
        b" could not be written whole" in proc.stderr or \
        b": the status file was not written: " in proc.stderr
    fig.check(clean and (proc.returncode == 0 or refused or
                         (proc.returncode == 2 and said)),
              f"{label}: run ended with {proc.returncode}: "
              f"{proc.stdout[-300:]!r} {proc.stderr[-2000:]!r}")
    crash_lib.check_state(fig, label, tree, s0, sk, r, final=False,
                          records=False)
    if refused:
        fig.refused = getattr(fig, "refused", 0) + 1
        for rel, data in s0[0].items():
            if crash_lib.kind_of(rel) in ("flow", "data", "pause"):
                fig.check(sk[0].get(rel) == data,
                          f"{label}: refused to start but changed {rel}")
        return True
    written = [p for p in crash_lib.packets_of(sk[0])]
    for p in crash_lib.packets_of(s0[0]):
        if p in written:
            written.remove(p)
    missing = [p for p in crash_lib.packets_of(r[0])
               if p not in written or written.remove(p)]
    differs = any(sk[0].get(rel) != data for rel, data in r[0].items()
                  if crash_lib.kind_of(rel) in ("flow", "data", "pause"))
    fig.check(not (missing or differs) or proc.returncode == 2,
              f"{label}: the result falls short of a run with room, but "
              f"the run ended with {proc.returncode}")
    if log is not None:
        lines = log.split(b"\n")
        failures = [line for line in lines
                    if any(w in line for w in FAILURE_WORDS)
                    and b"bsy-flag" not in line]
        # A report that is not what a run with room writes is said: it was
        # not written whole, or the run did less for a failure it names;
        # never an empty or cut report that the log calls a success.
        for rel in ("prog/report.txt", "prog/killed.txt"):
            if sk[0].get(rel) != r[0].get(rel):
                fig.check(failures, f"{label}: {rel} differs from a run "
                          f"with room, but the log names no failure")
                if not (missing or differs):
                    name = os.path.basename(rel).encode()
                    fig.check(any(b"Error writing " in line and name in line
                                  for line in failures),
                              f"{label}: {rel} differs from a run with room "
                              f"that did all else, but the log does not say "
                              f"it could not be written")
        fig.check(not (missing or differs) or failures,
                  f"{label}: the result falls short of a run with room, "
                  f"but the log names no failure")
        generated = sum(1 for line in lines if b".Generating " in line)
        pktdir = tree.path("pkt").encode()
        packet_failures = sum(1 for line in failures if pktdir in line)
        fig.check(generated - len(crash_lib.packets_of(sk[0])) +
                  len(crash_lib.packets_of(s0[0])) <= packet_failures,
                  f"{label}: {generated} requests and notices generated, "
                  f"{len(crash_lib.packets_of(sk[0]))} packets written, "
                  f"but {packet_failures} failure lines name PKTDIR")
    return bool(missing or differs)


def check_then_run_with_room(fig, label, runner, root, tree, s0, r, day,
                             proc, log):
    """Checks a run that met a full disk (see check_full_run), then runs
    again with room: that run must succeed and leave what a run with room
    leaves. True when the full run fell short of a run with room."""
    sk = crash_lib.snapshot(root)
    short = check_full_run(fig, label, tree, s0, r, proc, sk, log)
    second = runner.run(root)
    fig.second_runs += 1
    fig.check(second.returncode == 0,
              f"{label}: second run failed: {second.stderr[-2000:]!r}")
    s2 = crash_lib.snapshot(root)
    if crash_lib.harness.today_day_number() == day:
        crash_lib.compare_final(fig, label + ", then a run with room", tree,
                                s0, sk, s2, r, records=False)
    return short


def read_from(path, offset):
    """What was appended to `path` after `offset`."""
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read()


def mount_tmpfs(path, options):
    return subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs",
                           path], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT).returncode == 0


def umount(path):
    subprocess.run(["umount", path], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def free_inodes(path):
    return os.statvfs(path).f_favail


class FullDisk(unittest.TestCase):

    def setUp(self):
        self.exe = os.environ.get("OSTREL_EXE")
        if not self.exe or not os.path.isfile(self.exe):
            self.fail("OSTREL_EXE must name the executable under test")
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        self.work = crash_lib.new_workdir("ostrel-fulldisk-")
        self.mnt = os.path.join(self.work, "mnt")
        os.makedirs(self.mnt)
        if not mount_tmpfs(self.mnt, f"size={MOUNT_SIZE},nr_inodes=4000"):
            shutil.rmtree(self.work, ignore_errors=True)
            self.skipTest("tmpfs cannot be mounted here")
        self.runner = crash_lib.Runner(None, self.exe)
        self.keep = False

    def tearDown(self):
        umount(self.mnt)
        if self.keep:
            print(f"\nfull-disk work directory kept: {self.work}",
                  file=sys.stderr)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def prepare(self, variant):
        """Builds the tree on the mount, keeps a copy, computes R."""
        self.tree = crash_lib.Tree(self.mnt, self.exe, variant,
                                   link_exe=True)
        self.pristine = os.path.join(self.work, "pristine")
        crash_lib.copy_tree(self.mnt, self.pristine)
        self.s0 = crash_lib.snapshot(self.mnt)
        proc = self.runner.run(self.mnt)
        self.assertEqual(0, proc.returncode, proc.stderr)
        self.r = crash_lib.snapshot(self.mnt)
        self.day = crash_lib.harness.today_day_number()

    def reset(self):
        for name in os.listdir(self.mnt):
            path = os.path.join(self.mnt, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        for name in os.listdir(self.pristine):
            src = os.path.join(self.pristine, name)
            dst = os.path.join(self.mnt, name)
            if os.path.isdir(src) and not os.path.islink(src):
                shutil.copytree(src, dst, symlinks=True)
            else:
                shutil.copy2(src, dst, follow_symlinks=False)
        crash_lib.copy_owners(self.pristine, self.mnt)

    def fill(self, keep_bytes=None, keep_inodes=None):
        """Leaves `keep_bytes` bytes or `keep_inodes` inodes free."""
        if keep_bytes is not None:
            size = free_bytes(self.mnt) - keep_bytes
            if size > 0:
                fd = os.open(os.path.join(self.mnt, "filler"),
                             os.O_WRONLY | os.O_CREAT, 0o644)
                try:
                    os.posix_fallocate(fd, 0, size)
                finally:
                    os.close(fd)
        if keep_inodes is not None:
            d = os.path.join(self.mnt, "filler.d")
            os.makedirs(d, exist_ok=True)
            i = 0
            while free_inodes(self.mnt) > keep_inodes:
                open(os.path.join(d, str(i)), "wb").close()
                i += 1

    def unfill(self):
        path = os.path.join(self.mnt, "filler")
        if os.path.exists(path):
            os.unlink(path)
        shutil.rmtree(os.path.join(self.mnt, "filler.d"), ignore_errors=True)

    def one_run(self, fig, label, log_outside, **fill):
        """One run on the filled disk, checked; True when the disk was too
        full for it to do everything a run with room does."""
        self.reset()
        self.fill(**fill)
        log_path = os.path.join(self.work, "outside.log")
        offset = os.path.getsize(log_path) if os.path.exists(log_path) else 0
        proc = self.runner.run(self.mnt)
        fig.kills += 1
        self.unfill()
        log = read_from(log_path, offset) if log_outside else None
        return check_then_run_with_room(fig, label, self.runner, self.mnt,
                                        self.tree, self.s0, self.r, self.day,
                                        proc, log)

    def sweep(self, log_outside):
        variant = {}
        if log_outside:
            variant["log"] = os.path.join(self.work, "outside.log")
        self.prepare(variant)
        fig = crash_lib.Figures()
        # More room each time, until three runs in a row had enough.
        for unit, limit, key in ((4096, 256, "keep_bytes"),
                                 (1, 200, "keep_inodes")):
            enough = 0
            for step in range(limit):
                keep = step * unit
                if not self.one_run(fig, f"{keep} {key[5:]} free",
                                    log_outside, **{key: keep}):
                    enough += 1
                    if enough == 3:
                        break
                else:
                    enough = 0
        print(f"\nfull disk ({'log elsewhere' if log_outside else 'log on it'})"
              f": {fig.kills} runs, "
              f"{getattr(fig, 'refused', 0)} refused at the start\n"
              + fig.summary(), file=sys.stderr)
        if fig.violations:
            self.keep = True
        self.assertEqual([], fig.violations[:40])

    def test_full_disk_with_the_log_elsewhere(self):
        self.sweep(log_outside=True)

    def test_full_disk_with_the_log_on_it(self):
        self.sweep(log_outside=False)


class DiskFillsAtEveryCall(unittest.TestCase):
    """The same checks without a mount: the crash library makes the tree's
    file system full from a chosen call on (writes and flushes there fail
    with ENOSPC, buffered data is lost, and with "inodes" no file can be
    created), once before each call that leaves a distinct state. The log
    lies outside the tree, so every failure must show in it."""

    def setUp(self):
        self.exe = os.environ.get("OSTREL_EXE")
        if not self.exe or not os.path.isfile(self.exe):
            self.fail("OSTREL_EXE must name the executable under test")
        if shutil.which("cc") is None:
            self.skipTest("no C compiler (cc) to build the crash library")
        self.work = crash_lib.new_workdir("ostrel-fullat-")
        self.runner = crash_lib.Runner(crash_lib.build_shim(self.work),
                                       self.exe)
        self.keep = False

    def tearDown(self):
        if self.keep:
            print(f"\nfull-disk work directory kept: {self.work}",
                  file=sys.stderr)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def test_disk_fills_at_every_call(self):
        log_path = os.path.join(self.work, "outside.log")
        e = crash_lib.Experiment(self.work, self.exe, self.runner,
                                 {"log": log_path})
        points = [p for p in e.changing_points()
                  if p == 1 or not crash_lib.BOX_LIST_RE.search(
                      e.trace[p - 2][3]) or e.trace[p - 2][3].endswith("1lo")]
        fig = crash_lib.Figures()
        for i, n in enumerate(points):
            kind = "inodes" if i % 3 == 2 else "space"
            label = f"disk full ({kind}) from call {n}"
            e.reset()
            offset = os.path.getsize(log_path)
            proc = self.runner.run(e.live, full=(n, e.live, kind))
            fig.kills += 1
            check_then_run_with_room(fig, label, self.runner, e.live, e.tree,
                                     e.s0, e.r, e.day, proc,
                                     read_from(log_path, offset))
            if fig.violations and not self.keep:
                self.keep = True
                crash_lib.copy_tree(e.live, os.path.join(self.work,
                                                         f"failed-{n}"))
        print(f"\ndisk full from {len(points)} points of {e.calls} calls, "
              f"{getattr(fig, 'refused', 0)} refused at the start\n"
              + fig.summary(), file=sys.stderr)
        self.assertEqual([], fig.violations[:40])


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""Crash injection: the real program killed with SIGKILL at every point of a
run on a realistic outbound, then run again (see crash_lib.py for what is
checked).

The bounded form here kills one scenario once before each call that leaves
a distinct state on disk; of the nine box lists written per link only the
first one's calls are used, the other eight repeat the same steps.
tools/crash_long.py kills many random scenarios at random calls.
"""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import crash_lib  # noqa: E402


def executable(test):
    exe = os.environ.get("OSTREL_EXE")
    if not exe or not os.path.isfile(exe):
        test.fail("OSTREL_EXE must name the executable under test")
    if shutil.which("cc") is None:
        test.skipTest("no C compiler (cc) to build the crash library")
    return exe


class CrashInjection(unittest.TestCase):

    def setUp(self):
        self.exe = executable(self)
        self.work = crash_lib.new_workdir()
        self.runner = crash_lib.Runner(crash_lib.build_shim(self.work),
                                       self.exe)
        self.keep = False

    def tearDown(self):
        if self.keep or os.environ.get("OSTREL_KEEP_SCENARIOS") == "1":
            print(f"\ncrash work directory kept: {self.work}",
                  file=sys.stderr)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def test_kill_at_every_call(self):
        e = crash_lib.Experiment(self.work, self.exe, self.runner)
        points = [p for p in e.changing_points()
                  if p == 1 or not crash_lib.BOX_LIST_RE.search(
                      e.trace[p - 2][3]) or e.trace[p - 2][3].endswith("1lo")]
        self.assertGreater(len(points), 100, "the run made too few calls")
        fig = crash_lib.Figures()
        for n in points:
            self.assertTrue(e.kill_at(fig, n, keep_failures=self.work),
                            f"the run ended before call {n}")
        print(f"\ncrash injection: {len(points)} of {e.calls} calls\n"
              + fig.summary(), file=sys.stderr)
        if fig.violations:
            self.keep = True
        self.assertEqual([], fig.violations[:40])

    def test_kill_at_every_call_with_an_attic(self):
        # Every killed file is in its place with its line, or in the attic
        # with its journal record: the record is written before the move.
        e = crash_lib.Experiment(self.work, self.exe, self.runner,
                                 {"attic": True})
        points = [p for p in e.changing_points()
                  if p == 1 or not crash_lib.BOX_LIST_RE.search(
                      e.trace[p - 2][3]) or e.trace[p - 2][3].endswith("1lo")]
        fig = crash_lib.Figures()
        for n in points:
            self.assertTrue(e.kill_at(fig, n, keep_failures=self.work),
                            f"the run ended before call {n}")
        print(f"\ncrash injection with an attic: {len(points)} of "
              f"{e.calls} calls\n" + fig.summary(), file=sys.stderr)
        if fig.violations:
            self.keep = True
        self.assertEqual([], fig.violations[:40])

    def test_published_files_are_synced_first(self):
        # A power cut right after a rename keeps the new name but maybe not
        # the data written before it: each copy must reach the disk (fsync)
        # before it replaces a flow file or pause list or becomes a packet.
        e = crash_lib.Experiment(self.work, self.exe, self.runner)
        fig = crash_lib.Figures()
        e.audit(fig)
        self.assertEqual([], fig.violations)
        self.assertEqual([], sorted(fig.unsynced))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""ostrelx --preview: the kill run's decisions, and nothing changed.

A preview is the kill run itself on a host that records every change
instead of making it. Its log goes to standard output only, with a
"would ..." line under the line that led to each change; the tree is left
exactly as it was: no log, lock, report, list, flag, packet, busy flag or
housekeeping change. What it says it would do is what a kill run on the
same tree then does.
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (ScenarioTest, busy_name, flow_name,  # noqa: E402
                     netmail_name, box_names, tree_state)

LINK = "2:463/52"
POINT = "2:463/68.10"
BUSY = "2:463/53"
AS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0

WOULD = re.compile(r"^[0-9:]{8} \.*would (delete|rewrite|create|write packet|"
                   r"remove directory|make directory|write|append to) (.*)$")


def would_lines(stdout, prog):
    """The changes a preview told, as (what, absolute path)."""
    found = []
    for line in stdout.decode("latin-1").splitlines():
        match = WOULD.match(line)
        if match:
            path = match.group(2)
            found.append((match.group(1),
                          os.path.normpath(os.path.join(prog, path))))
    return found


def files_and_dirs(root, skip):
    """Paths of every file and directory below `root`, but `skip`."""
    files, dirs = {}, set()
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            dirs.add(os.path.join(dirpath, d))
        for name in filenames:
            full = os.path.join(dirpath, name)
            if full not in skip:
                with open(full, "rb") as f:
                    files[full] = f.read()
    return files, dirs


class PreviewTest(ScenarioTest):

    def busy_node(self, s):
        """A link whose busy flag is there: shown busy, left alone."""
        s.write_raw(busy_name(BUSY), b"")
        old = s.item("out/0035abcd.mo0", 500, days=20)
        s.write_flow(flow_name(BUSY), ["^" + old.path])

    def outbound_node(self, s):
        """Every kind of change a run makes to the outbound and beyond:
        a bundle, a file echo and its TIC, a lost TIC, netmail, a file-box
        file, a line cut, a flow file and a point directory that go, pause
        requests with their lists and flag, the reports, housekeeping."""
        s.write_control(replace={
            "LINK": LINK + " pw 14 pw 30 7",
            "REPORT": s.path("report.txt"),
            "KILLEDINFO": s.path("killed.txt"),
            "FLAG": s.path("ostrel.flg"),
            "ECHOLIST": s.path("echo.lst"),
            "FECHOLIST": s.path("fecho.lst"),
            "BOXES": s.path("boxes"),
            "KILLDIR": s.path("bad") + " 30",
            "KILLFILE": s.path("logs/*.old") + " 24",
            "AREAFIX": "Areafix %PAUSE",
            "ALLFIX": "Allfix %PAUSE",
            "CLEARNOTEXIST": "YES",
            "KILLLOSTTICS": "YES",
        }, add=[f"LINK {POINT} -- 14 -- 30", f"LINK {BUSY} -- 14 -- 30"])
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        fresh = s.item("out/0002abcd.tu0", 700, days=2)
        echo_file = s.item("files/nodediff.a45", 300, days=40)
        tic = s.tic("out/aa000001.tic", "nodediff.a45", days=40)
        lost = s.tic("out/aa000002.tic", "gone.zip", days=40)
        s.write_flow(flow_name(LINK), [
            "^" + old.path, "^" + fresh.path, "#" + echo_file.path,
            "^" + tic.path,
            "^" + lost.path, "^" + s.path("out/missing.we0")])
        s.item(netmail_name(LINK), 400, days=10)
        box = s.path(box_names(LINK)[0])
        os.makedirs(box)
        s.item(os.path.join(box, "0003abcd.we0"), 600, days=20)
        point_old = s.item("out/0004abcd.fr0", 800, days=20)
        s.write_flow(flow_name(POINT), ["^" + point_old.path])
        self.busy_node(s)
        os.makedirs(s.path("bad"))
        s.item("bad/old.pkt", 100, days=40)
        s.item("bad/new.pkt", 100, days=2)
        os.makedirs(s.path("logs"))
        s.item("logs/week.old", 50, days=3)

    def housekeeping_node(self, s):
        """Nothing for the links; housekeeping only."""
        s.write_control(replace={"KILLDIR": s.path("bad") + " 30"})
        os.makedirs(s.path("bad"))
        s.item("bad/old.pkt", 100, days=40)
        s.item("bad/older.pkt", 100, days=400)

    def preview(self, s, *args):
        before = tree_state(s.root)
        result = s.run("--preview", *args)
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual(before, tree_state(s.root),
                         "the preview changed the tree")
        self.assertFalse(os.path.exists(s.log_path))
        return result


class ChangesNothing(PreviewTest):

    def test_every_kind_of_change_is_shown_and_none_made(self):
        # (fixture, changes the preview must tell, as (what, path))
        cases = [
            ("outbound", self.outbound_node, [
                ("delete", "out/0001abcd.mo0"),
                ("delete", "files/nodediff.a45"),
                ("delete", "out/aa000001.tic"),
                ("delete", "out/aa000002.tic"),
                ("delete", netmail_name(LINK)),
                ("delete", box_names(LINK)[0] + "/0003abcd.we0"),
                ("rewrite", flow_name(LINK)),
                ("delete", flow_name(POINT)),
                ("remove directory", os.path.dirname(flow_name(POINT))),
                ("create", "echo.lst"),
                ("create", "fecho.lst"),
                ("create", "ostrel.flg"),
                ("write", "report.txt"),
                ("write", "killed.txt"),
                ("delete", "bad/old.pkt"),
                ("delete", "logs/week.old"),
            ]),
            ("housekeeping", self.housekeeping_node, [
                ("delete", "bad/old.pkt"),
                ("delete", "bad/older.pkt"),
            ]),
        ]
        for label, fixture, expected in cases:
            with self.subTest(label):
                s = self.scenario(write_control=True)
                fixture(s)
                result = self.preview(s)
                told = would_lines(result.stdout, s.prog)
                for what, rel in expected:
                    self.assertIn((what, s.path(rel)), told, result.describe())
                out = result.stdout.decode("latin-1")
                self.assertIn("Preview: every change is shown, none is made",
                              out)
                if label == "outbound":
                    # What each request would ask, of whom, for whom.
                    for robot in ("Areafix", "Allfix"):
                        self.assertRegex(out, rf"\n[0-9:]{{8}} \.\.would "
                                         rf"send %PAUSE to {robot} for "
                                         rf"2:463/52\.0\n")

    def test_a_start_up_error_ends_it_with_1_and_changes_nothing(self):
        s = self.scenario()
        shutil.rmtree(s.path("out"))
        before = tree_state(s.root)
        result = s.run("--preview")
        self.assertEqual(1, result.status, result.describe())
        self.assertIn(b"Error: OUTBOUND directory not found: ", result.stderr)
        self.assertEqual(before, tree_state(s.root))

    def test_a_busy_link_is_shown_busy(self):
        s = self.scenario()
        s.write_control(add=[f"LINK {BUSY} -- 14 -- 30"])
        self.busy_node(s)
        result = self.preview(s)
        out = result.stdout.decode("latin-1")
        self.assertIn("Scanning outbound for 2:463/53.0\n", out)
        self.assertRegex(out, r"\.Can't create bsy-flag\. Skipped")
        self.assertEqual([], [w for w in would_lines(result.stdout, s.prog)
                              if "0035abcd" in w[1]])

    def test_a_user_who_may_only_read_the_outbound_can_preview(self):
        if not AS_ROOT:
            self.skipTest("a read-only bind mount needs root")
        if shutil.which("unshare") is None:
            self.skipTest("unshare is not installed")
        s = self.scenario()
        self.outbound_node(s)
        writable = self.preview(s)
        before = tree_state(s.root)
        # The whole tree read-only, in a mount namespace of the run's own.
        script = ('mount --bind "$1" "$1" && '
                  'mount -o remount,bind,ro "$1" && '
                  'shift && exec "$@"')
        proc = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             script, "sh", s.root, s.exe, "--preview"],
            cwd=s.root, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, TZ="UTC", LC_ALL="C"), timeout=60)
        if proc.returncode != 0 and b"mount" in proc.stderr:
            self.skipTest("a bind mount cannot be made here: " +
                          proc.stderr.decode("latin-1", "replace"))
        self.assertEqual(0, proc.returncode,
                         proc.stderr.decode("latin-1", "replace"))
        self.assertEqual(before, tree_state(s.root))
        # The same changes as on the writable tree (packet names aside).
        def shown(stdout):
            return sorted((w, p) for w, p in would_lines(stdout, s.prog)
                          if w != "write packet")
        self.assertEqual(shown(writable.stdout), shown(proc.stdout))


class TellsTheTruth(PreviewTest):

    def test_the_would_lines_are_what_a_kill_run_then_does(self):
        s = self.scenario()
        self.outbound_node(s)
        result = self.preview(s)
        told = would_lines(result.stdout, s.prog)
        skip = {s.log_path, s.log_path + ".lck"}
        files_before, dirs_before = files_and_dirs(s.root, skip)
        kill = s.run()
        self.assertIn(kill.status, (0, 2), kill.describe())
        files_after, dirs_after = files_and_dirs(s.root, skip)
        deleted = set(files_before) - set(files_after)
        created = set(files_after) - set(files_before)
        changed = {p for p in set(files_before) & set(files_after)
                   if files_before[p] != files_after[p]}
        removed_dirs = dirs_before - dirs_after
        said = {what: {p for w, p in told if w == what}
                for what, _ in told}
        reports = {s.path("report.txt"), s.path("killed.txt")}
        self.assertEqual(said.get("delete", set()) - said.get("create", set()),
                         deleted, result.describe())
        # A list the run makes and then writes again is new, not changed.
        self.assertEqual(said.get("rewrite", set()) - deleted - created,
                         changed)
        self.assertEqual(said.get("remove directory", set()), removed_dirs)
        packets = {p for p in created if p.endswith(".pkt")}
        self.assertEqual(len(said.get("write packet", set())), len(packets))
        # A report too small to keep is made and removed again.
        self.assertEqual(said.get("create", set()) | said.get("write", set()),
                         (created - packets) | (reports & said.get(
                             "write", set())))


if __name__ == "__main__":
    unittest.main()

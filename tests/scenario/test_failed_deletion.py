"""A failed deletion keeps its line: a file the run cannot delete is still
there, so its flow-file line stays for the next run to try again, it is
not reported as killed, and the run ends with the failure status.

The deletion is refused by the crash library (OSTREL_REFUSE_DELETE fails
every deletion of a file whose name ends with the given text with EACCES),
since a directory made read-only does not stop a run as root. The link is
2:463/52 with "-" passwords (no requests), echoes kept 14 days and files
30; KILLEDINFO is the scenario's killedinfo.txt.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "crash"))

import crash_lib  # noqa: E402
from harness import OutboundTest, flow_name, netmail_name  # noqa: E402

LINK = "2:463/52"
SCAN = "Scanning outbound for 2:463/52.0"
FLO = flow_name(LINK)
REPORT = "killedinfo.txt"
HEADER = "Files for 2:463/52.0 were killed:"
DENIED = "...Permission denied"


def flow_bytes(lines):
    return "".join(line + "\n" for line in lines).encode("latin-1")


class FailedDeletion(OutboundTest):

    @classmethod
    def setUpClass(cls):
        cls.shim_dir = tempfile.mkdtemp(prefix="ostrel-shim-")
        cls.shim = crash_lib.build_shim(cls.shim_dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shim_dir, True)

    def refusing(self, s, name, *args):
        """A run in which every deletion of a file named `name` fails."""
        return s.run(*args, env=crash_lib.shim_env(
            self.shim, s.exe, REFUSE_DELETE=name))

    def link_scenario(self, link=f"{LINK} - 14 - 30", settings=None):
        s = self.scenario(replace={"LINK": link})
        replace = {"LINK": link, "KILLEDINFO": s.path(REPORT),
                   "SHOWTOTAL": "YES"}
        replace.update(settings or {})
        s.write_control(replace=replace)
        return s

    def test_bundle_that_cannot_be_deleted_keeps_its_line(self):
        # Two old bundles: one goes, the other cannot; the flow file is
        # then not empty and stays, holding the second one's line only.
        s = self.link_scenario()
        gone = s.item("out/0001abcd.mo0", 1200, days=20)
        stays = s.item("out/0002abcd.we0", 700, days=21)
        s.write_flow(FLO, ["^" + gone.path, "^" + stays.path])
        result = self.refusing(s, "0002abcd.we0")
        self.assertFailedBody(result, [
            SCAN, f".Found old echo (20 days) {gone}",
            ".Cleaning file " + s.path(FLO),
            f"..Deleting old echo {gone}",
            f"..Deleting old echo {stays}",
            f"..Can't delete {stays.path}", DENIED,
            f"..Storing  old echo {stays}"])
        self.assertFalse(os.path.exists(gone.path))
        self.assertTrue(os.path.exists(stays.path))
        self.assertEqual(flow_bytes(["^" + stays.path]), s.read(FLO))
        # Only what was killed is reported, and counted.
        self.assertEqual(flow_bytes([
            HEADER, " 0001abcd.mo0 (20 days, 1200 bytes)",
            "Total 1200 bytes, oldest file 20 days"]), s.read(REPORT))
        # The next run tries again; once it may, the file and its line go.
        again = self.refusing(s, "0002abcd.we0")
        self.assertEqual(2, again.status, again.describe())
        self.assertTrue(again.log_has(f"..Can't delete {stays.path}"))
        self.assertEqual(flow_bytes(["^" + stays.path]), s.read(FLO))
        last = s.run()
        self.assertEqual(0, last.status, last.describe())
        self.assertFalse(os.path.exists(stays.path))
        self.assertFalse(s.exists(FLO))
        self.assertNoLeftovers(s)

    def test_only_undeletable_line_keeps_the_flow_file(self):
        # Without the fix the flow file went as empty, its file left on
        # disk with no line pointing at it.
        s = self.link_scenario()
        stays = s.item("out/0002abcd.we0", 700, days=21)
        s.write_flow(FLO, ["^" + stays.path])
        result = self.refusing(s, "0002abcd.we0")
        self.assertFailedBody(result, [
            SCAN, f".Found old echo (21 days) {stays}",
            ".Cleaning file " + s.path(FLO),
            f"..Deleting old echo {stays}",
            f"..Can't delete {stays.path}", DENIED,
            f"..Storing  old echo {stays}"])
        self.assertEqual(flow_bytes(["^" + stays.path]), s.read(FLO))
        self.assertFalse(s.exists(REPORT))

    def test_file_echo_pair_when_one_deletion_fails(self):
        # (label, name refused, lines kept, file there, TIC there, report
        # lines after the header); the pair is a fresh a.zip with its
        # 31-day-old TIC, both listed with "^".
        cases = [
            # The file stays: its TIC stays with it, so the next run finds
            # the pair again and judges it by the TIC.
            ("file refused: the pair stays", "a.zip",
             ["Deleting old file {a}", "Can't delete {a.path}", "-",
              "Storing  old file {a}", "Storing  old tic  {t}"],
             ["^{a.path}", "^{t.path}"], True, True, None),
            # The file went; the TIC stays as a lone TIC, its bytes not
            # counted with the file's.
            ("TIC refused: the file goes, the TIC stays", "a.tic",
             ["Deleting old file {a}", "Deleting old tic  {t}",
              "Can't delete {t.path}", "-", "Storing  old tic  {t}"],
             ["^{t.path}"], False, True,
             [" a.zip        (31 days, 500 bytes) from TESTFILES",
              "Total 500 bytes, oldest file 31 days"]),
        ]
        for label, refused, items, kept, file_there, tic_there, report \
                in cases:
            with self.subTest(label):
                s = self.link_scenario()
                a = s.item("files/a.zip", 500, days=1)
                t = s.tic("tics/a.tic", "a.zip", days=31)
                s.write_flow(FLO, ["^" + a.path, "^" + t.path])
                result = self.refusing(s, refused)
                self.assertFailedBody(result, [
                    SCAN, f".Found old tic  (31 days) {t}",
                    ".Cleaning file " + s.path(FLO)] + [
                    DENIED if x == "-" else ".." + x.format(a=a, t=t)
                    for x in items])
                self.assertEqual(flow_bytes([x.format(a=a, t=t)
                                             for x in kept]), s.read(FLO))
                self.assertEqual(file_there, os.path.exists(a.path))
                self.assertEqual(tic_there, os.path.exists(t.path))
                if report is None:
                    self.assertFalse(s.exists(REPORT))
                else:
                    self.assertEqual(flow_bytes([HEADER] + report),
                                     s.read(REPORT))

    def test_netmail_that_cannot_be_deleted_is_not_reported(self):
        s = self.link_scenario(link=f"{LINK} - 14 - 30 5")
        mail = s.item(netmail_name(LINK, "o"), 300, days=10)
        result = self.refusing(s, os.path.basename(mail.path))
        self.assertFailedBody(result, [
            SCAN, f".Found old netmail (10 days) {mail}",
            f"..Deleting old netmail {mail}",
            f"..Can't delete {mail.path}", DENIED])
        self.assertTrue(os.path.exists(mail.path))
        self.assertFalse(s.exists(REPORT))

    def test_link_is_not_told_of_what_stayed(self):
        # A link to be notified whose only old bundle cannot be deleted:
        # nothing was killed, so no "Files for you were killed" notice.
        s = self.link_scenario(link=f"N{LINK} - 14 - 30")
        stays = s.item("out/0002abcd.we0", 700, days=21)
        s.write_flow(FLO, ["^" + stays.path])
        result = self.refusing(s, "0002abcd.we0")
        self.assertEqual(2, result.status, result.describe())
        self.assertEqual([], s.listdir("pkt"), result.describe())
        self.assertFalse(result.log_has(
            ".Generating notify message about killing to SysOp of "
            "2:463/52.0"))


if __name__ == "__main__":
    unittest.main()

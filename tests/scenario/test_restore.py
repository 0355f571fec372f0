"""Undoing a kill: a kill run with ATTIC moves what it kills into the attic,
and ostrelx --restore puts it back.

The link is 2:463/52 with the passwords "pw" and "fpw" (so that the run
sends requests), echoes kept 14 days, files 30, netmail 7; its outbound
holds old bundles, an old file echo with its TIC, old netmail, a line
whose file is missing (cut alone), an old bundle in its file box, and a
fresh bundle that stays. ATTIC is the scenario's attic/, 14 days.
"""

import collections
import os
import shutil
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))

import test_users  # noqa: E402
from harness import (OutboundTest, box_names, busy_name,  # noqa: E402
                     child_env, flow_name, netmail_name, tic_text)

LINK = "2:463/52"
FLO = flow_name(LINK)
HLO = flow_name(LINK, "h")
NETMAIL = netmail_name(LINK)
BUSY = busy_name(LINK)
# The link's directory in today's attic day.
LINK_DIR = "002/01cf0034"
RESTORING_HEADER = " restoring from the attic."


def today_name():
    return time.strftime("%Y%m%d", time.gmtime())


def today_date():
    return time.strftime("%Y-%m-%d", time.gmtime())


def file_state(path):
    """What must come back of a file: bytes, owner, mode and time."""
    st = os.lstat(path)
    with open(path, "rb") as f:
        data = f.read()
    return (data, st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode),
            st.st_mtime_ns)


def flow_lines(path):
    """The lines of a flow file, as a multiset (a restore appends)."""
    if not os.path.exists(path):
        return collections.Counter()
    with open(path, "rb") as f:
        return collections.Counter(f.read().decode("latin-1").splitlines())


class AtticTest(OutboundTest):
    """The scenario, and how its outbound is compared."""

    def attic_scenario(self, extra=()):
        s = self.scenario()
        os.makedirs(s.path("attic"))
        os.makedirs(s.path("files"))
        s.write_control(replace={
            "LINK": f"{LINK} pw U14 fpw 30 7", "ATTIC": s.path("attic") + " 14",
            "BOXES": s.path("boxes"), "CLEARNOTEXIST": "YES",
            "AREAFIX": "AreaFix %PAUSE -*", "ALLFIX": "AllFix %PAUSE -*"},
            add=list(extra))
        self.kept = [
            s.aged_file("out/0001abcd.we0", b"echo one" * 50, days=20),
            s.aged_file("out/0002abcd.mo1", b"echo two" * 70, days=16),
            s.aged_file("files/news.zip", b"PK\x03\x04" * 90, days=40),
            s.aged_file("out/ab12cd34.tic", tic_text("news.zip"), days=40),
            s.aged_file(NETMAIL, b"netmail" * 40, days=10),
            s.aged_file(box_names(LINK)[0] + "/0003abcd.su0", b"box" * 99,
                        days=20)]
        for number, path in enumerate(self.kept):
            os.chmod(path, (0o600, 0o640, 0o604, 0o644)[number % 4])
        if test_users.is_root():
            uid, gid = test_users.mailer_ids()
            os.chown(self.kept[0], uid, gid)
            os.chown(self.kept[2], uid, 0)
        self.fresh = s.aged_file("out/0004abcd.th0", b"fresh" * 10, days=1)
        s.write_flow(FLO, [
            "^" + self.kept[0], "^" + self.fresh, "#" + self.kept[2],
            "^" + self.kept[3], "^" + s.path("out/0009abcd.we0")])
        s.write_flow(HLO, ["^" + self.kept[1]])
        return s

    def outbound_state(self, s):
        """Every file the kill may take, and the link's flow files."""
        files = {p: file_state(p) for p in self.kept + [self.fresh]
                 if os.path.exists(p)}
        return files, flow_lines(s.path(FLO)), flow_lines(s.path(HLO))

    def kill(self, s, *args):
        result = s.run(*args)
        self.assertEqual(0, result.status, result.describe())
        return result

    def restore(self, s, *args):
        return s.run("--restore", *args)

    def assertRestoreLog(self, result, status):
        self.assertEqual(status, result.status, result.describe())
        self.assertTrue(result.log_lines()[0].endswith(RESTORING_HEADER),
                        result.describe())


class Restore(AtticTest):

    def test_restore_brings_the_outbound_back(self):
        s = self.attic_scenario()
        before = self.outbound_state(s)
        self.kill(s)
        day = s.path("attic/" + today_name() + "/" + LINK_DIR)
        for path in self.kept:
            self.assertFalse(os.path.exists(path), path)
            self.assertTrue(os.path.isfile(day + "/" + os.path.basename(path)))
        self.assertFalse(s.exists(HLO))
        result = self.restore(s, LINK)
        self.assertRestoreLog(result, 0)
        self.assertEqual(before, self.outbound_state(s))
        self.assertEqual([], s.leftovers())
        # Said on the console as in the log, with what takes the requests
        # back.
        self.assertIn(f"..Restoring {self.kept[0]} (400)", result.log_lines())
        self.assertIn(f"..Putting back ^{s.path('out/0009abcd.we0')}",
                      result.log_lines())
        self.assertIn(f".On {today_date()} AreaFix was asked to unlink "
                      f"2:463/52.0 for echoes (-*)", result.log_lines())
        self.assertIn('..No request takes it back: the areas must be linked '
                      'again, a netmail to AreaFix from 2:463/52.0 with its '
                      'password, saying "+AREA" for each area',
                      result.log_lines())
        self.assertIn('..To take it back: a netmail to AllFix from '
                      '2:463/52.0 with its password, saying "%RESUME"',
                      result.log_lines())
        self.assertIn("Restoring 2:463/52.0 from", result.text)

    def test_restoring_twice_restores_once(self):
        s = self.attic_scenario()
        before = self.outbound_state(s)
        self.kill(s)
        self.assertRestoreLog(self.restore(s, "all", today_date()), 0)
        again = self.restore(s, LINK)
        self.assertRestoreLog(again, 0)
        self.assertIn(".Nothing to restore", again.log_lines())
        self.assertEqual(before, self.outbound_state(s))

    def test_a_taken_path_is_refused_and_stays_in_the_attic(self):
        s = self.attic_scenario()
        before = self.outbound_state(s)
        self.kill(s)
        with open(self.kept[0], "wb") as f:
            f.write(b"new mail under the old name")
        result = self.restore(s, LINK)
        self.assertRestoreLog(result, 2)
        kept = s.path(f"attic/{today_name()}/{LINK_DIR}/0001abcd.we0")
        self.assertIn(f"..Refused, {self.kept[0]} exists: kept in the attic "
                      f"as {kept}", result.log_lines())
        self.assertEqual(b"new mail under the old name", s.read(self.kept[0]))
        self.assertTrue(os.path.isfile(kept))
        self.assertNotIn("^" + self.kept[0], flow_lines(s.path(FLO)))
        self.assertIn("^" + self.kept[3], flow_lines(s.path(FLO)))
        # Once the place is free, the next restore brings the rest.
        os.unlink(self.kept[0])
        self.assertRestoreLog(self.restore(s, LINK), 0)
        self.assertEqual(before, self.outbound_state(s))

    def test_dry_run_says_what_it_would_restore_and_changes_nothing(self):
        s = self.attic_scenario()
        self.kill(s)
        state = s.state()
        result = self.restore(s, LINK, "-n")
        self.assertRestoreLog(result, 0)
        self.assertIn(f"..Would restore {self.kept[0]} (400)",
                      result.log_lines())
        self.assertIn(f".Would put lines back into {s.path(HLO)} "
                      "(made again)", result.log_lines())
        self.assertEqual(state, s.state())

    def test_a_busy_link_is_refused(self):
        s = self.attic_scenario()
        self.kill(s)
        s.write_raw(BUSY, "")
        state = s.state()
        for args in ((LINK,), (LINK, "-n")):
            with self.subTest(args=args):
                result = self.restore(s, *args)
                self.assertRestoreLog(result, 2)
                self.assertRegex(result.stderr.decode(),
                                 r"^ostrelx: 1 operations? failed")
                self.assertEqual(state, s.state())

    def test_what_cannot_go_back_stays_in_the_attic(self):
        # A link planted in the attic is no file of it; a file whose line
        # cannot be put back (its flow file is now a directory) goes back
        # into the attic; a line the flow file holds already stays one.
        s = self.attic_scenario()
        self.kill(s)
        day = s.path(f"attic/{today_name()}/{LINK_DIR}")
        os.unlink(day + "/ab12cd34.tic")
        os.symlink(s.path("files/other"), day + "/ab12cd34.tic")
        os.makedirs(s.path(HLO))
        with open(s.path(FLO), "a") as f:
            f.write("^" + self.kept[0] + "\n")
        result = self.restore(s, LINK)
        self.assertRestoreLog(result, 2)
        lines = result.log_lines()
        self.assertIn(f"..Refused, not in the attic: {day}/ab12cd34.tic", lines)
        self.assertIn(f"..Refused, not a regular file: {s.path(HLO)}", lines)
        self.assertIn(f"..Moved back into the attic {self.kept[1]}", lines)
        self.assertIn(f"..Already listed ^{self.kept[0]}", lines)
        self.assertTrue(os.path.isfile(day + "/0002abcd.mo1"))
        self.assertFalse(os.path.exists(self.kept[1]))
        self.assertFalse(os.path.exists(self.kept[3]))
        self.assertEqual(1, flow_lines(s.path(FLO))["^" + self.kept[0]])

    def test_nothing_in_the_attic_for_the_day_is_a_failure(self):
        s = self.attic_scenario()
        self.kill(s)
        result = self.restore(s, LINK, "2001-01-01")
        self.assertRestoreLog(result, 2)
        self.assertIn("Nothing in the attic for 2:463/52.0 on 2001-01-01",
                      result.log_lines())

    def test_a_restore_is_asked_for_with_a_link_alone(self):
        s = self.attic_scenario()
        for args in (("--restore",), ("--restore", "-n"),
                     ("--restore", LINK, "--preview"),
                     ("-t", "--restore", "all")):
            with self.subTest(args=args):
                result = s.run(*args)
                self.assertEqual(1, result.status, result.describe())
                self.assertTrue(result.after_banner.startswith("\nUsage: "),
                                result.describe())
        result = s.run("--restore", "1:2:3")
        self.assertEqual(1, result.status, result.describe())
        self.assertEqual("\nError: not an address for --restore: 1:2:3\n",
                         result.after_banner)

    def test_a_restore_needs_an_attic(self):
        s = self.scenario()
        result = s.run("--restore", LINK)
        self.assertEqual(1, result.status, result.describe())
        self.assertIn("--restore needs an ATTIC", result.after_banner)

    @unittest.skipUnless(test_users.is_root() and shutil.which("unshare"),
                         "mounting a tmpfs needs root")
    def test_kill_and_restore_across_file_systems(self):
        s = self.attic_scenario()
        before = self.outbound_state(s)
        listing = s.path("attic-listing")
        # The attic is a tmpfs of a mount namespace of the test's own: the
        # kill copies across, the restore copies back.
        script = ('set -e; mount -t tmpfs tmpfs "$1"; shift; listing="$1"; '
                  'shift; "$@"; find "$(dirname "$listing")/attic" -type f '
                  '> "$listing"; "$@" --restore 2:463/52')
        proc = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             script, "sh", s.path("attic"), listing, s.exe],
            cwd=s.root, env=child_env(), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, timeout=60)
        if b"mount:" in proc.stderr:
            self.skipTest("tmpfs cannot be mounted here")
        self.assertEqual(0, proc.returncode, proc.stderr)
        with open(listing) as f:
            moved = f.read()
        for path in self.kept:
            self.assertIn("/" + os.path.basename(path) + "\n", moved)
        self.assertEqual(before, self.outbound_state(s))
        self.assertEqual([], os.listdir(s.path("attic")))


class AtticKeyword(AtticTest):
    """What a kill run with ATTIC keeps, and for how long."""

    def test_the_day_keeps_the_notice_requests_and_kill_report(self):
        s = self.attic_scenario()
        s.write_control(replace={
            "LINK": f"N{LINK} pw U14 fpw 30 7",
            "ATTIC": s.path("attic") + " 14", "BOXES": s.path("boxes"),
            "KILLEDINFO": s.path("killed.txt"),
            "AREAFIX": "AreaFix %PAUSE -*", "ALLFIX": "AllFix %PAUSE -*"})
        self.kill(s)
        day = s.path("attic/" + today_name())
        self.assertEqual(s.read("killed.txt"), s.read(day + "/killed.txt"))
        names = os.listdir(day + "/" + LINK_DIR)
        for name in ("journal", "requests", "notice.txt"):
            self.assertIn(name, names)

    def test_a_killed_file_never_takes_the_name_of_the_journal(self):
        s = self.attic_scenario()
        s.write_control(replace={
            "LINK": f"#{LINK} pw 14 fpw 30", "ATTIC": s.path("attic") + " 14",
            "AREAFIX": "AreaFix %PAUSE -*", "ALLFIX": "AllFix %PAUSE -*"})
        for name in ("requests", "JOURNAL"):
            s.aged_file("files/" + name, b"mail named " + name.encode(),
                        days=1)
        s.write_flow(FLO, ["^" + self.kept[0], "^" + s.path("files/requests"),
                           "^" + s.path("files/JOURNAL")])
        self.kill(s)
        day = s.path(f"attic/{today_name()}/{LINK_DIR}/")
        self.assertEqual(b"mail named requests", s.read(day + "requests.1"))
        self.assertEqual(b"mail named JOURNAL", s.read(day + "JOURNAL.1"))
        # "#": both categories are asked when either is old.
        self.assertEqual(b"pause echoes AreaFix %25PAUSE\n"
                         b"pause fileechoes AllFix %25PAUSE\n",
                         s.read(day + "requests"))
        self.assertRestoreLog(self.restore(s, LINK), 0)
        self.assertEqual(b"mail named requests", s.read("files/requests"))

    def test_old_days_expire_and_nokill_keeps_nothing(self):
        s = self.attic_scenario()
        old = s.write_raw("attic/20000101/002/01cf0034/journal", "")
        young = time.strftime("%Y%m%d", time.gmtime(time.time() - 10 * 86400))
        s.write_raw(f"attic/{young}/002/01cf0034/journal", "")
        state = s.state()
        result = s.run("-n")
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual(state, s.state())
        result = self.kill(s)
        self.assertIn("Removing expired attic day "
                      + s.path("attic/20000101"), result.log_lines())
        self.assertFalse(os.path.exists(old))
        self.assertEqual(sorted([young, today_name()]),
                         sorted(os.listdir(s.path("attic"))))

    def test_a_file_the_attic_cannot_take_is_deleted_and_said(self):
        s = self.attic_scenario()
        # The link's directory cannot be made: a file is in the way.
        s.write_raw(f"attic/{today_name()}/002", "")
        result = s.run()
        self.assertEqual(2, result.status, result.describe())
        self.assertIn(f"...Can't move to the attic, deleting: {self.kept[0]}",
                      result.log_lines())
        for path in self.kept:
            self.assertFalse(os.path.exists(path), path)

    def test_a_missing_attic_stops_the_run_at_start(self):
        s = self.attic_scenario()
        os.rmdir(s.path("attic"))
        state = s.state()
        result = s.run()
        self.assertEqual(1, result.status, result.describe())
        self.assertIn("ATTIC directory not found: " + s.path("attic"),
                      result.after_banner)
        self.assertEqual(state, s.state())


@unittest.skipUnless(test_users.is_root(), "the run must be started by root")
class HostileJournal(AtticTest):
    """A root restore whose journal the mailer's user rewrote: the outbound,
    the boxes, the attic and the log directory are the mailer's."""

    def hostile_scenario(self):
        s = self.attic_scenario()
        os.chmod(s.root, 0o755)
        os.makedirs(s.path("log"))
        s.write_control(replace={
            "LINK": f"{LINK} pw U14 fpw 30 7", "ATTIC": s.path("attic") + " 14",
            "BOXES": s.path("boxes"), "LOG": s.path("log/ostrel.log"),
            "CLEARNOTEXIST": "YES",
            "AREAFIX": "AreaFix %PAUSE -*", "ALLFIX": "AllFix %PAUSE -*"})
        uid, gid = test_users.mailer_ids()
        for d in ("out", "pkt", "log", "boxes", "attic", "files"):
            for dirpath, _, names in os.walk(s.path(d)):
                os.chown(dirpath, uid, gid)
                for name in names:
                    os.chown(os.path.join(dirpath, name), uid, gid)
        os.makedirs(s.path("rootonly"), mode=0o755)
        s.write_raw("rootonly/secret", b"root's own")
        s.write_raw("rootonly/ostrel.flo", b"")
        return s

    def test_a_crafted_journal_writes_nowhere_else(self):
        s = self.hostile_scenario()
        self.kill(s)
        day = s.path(f"attic/{today_name()}/{LINK_DIR}")
        uid, gid = test_users.mailer_ids()
        for name in ("evil1", "evil2", "evil3", "evil4", "evil5"):
            with open(f"{day}/{name}", "wb") as f:
                f.write(b"planted")
            os.chown(f"{day}/{name}", uid, gid)
        probe = "/etc/ostrel-restore-probe"
        self.assertFalse(os.path.lexists(probe))
        flo = s.path(FLO)
        secret = s.path("rootonly/secret")
        outside = s.path("rootonly/ostrel.flo")
        crafted = [
            # A file put where its own line does not point.
            f"kill {flo} ^{s.path('out/x.we0')} {probe} evil1 7 1",
            # Where its line points, but only root could write there.
            f"kill {flo} ^{probe} {probe} evil2 7 1",
            # Over a file that is there.
            f"kill {flo} ^{secret} {secret} evil3 7 1",
            # A line into a flow file outside the outbound.
            f"cut {outside} ^{secret} - - 7 1",
            # Netmail that is none of the link's.
            f"kill - - {probe} evil4 7 1",
            # A line break that would add a line of its own.
            f"cut {flo} ^a%0A^{secret} - - 7 1",
            # The journal itself, as a killed file.
            f"kill {flo} ^{s.path('out/z.we0')} {s.path('out/z.we0')} "
            "journal 7 1",
            # An attic name that leaves the link's directory.
            f"kill {flo} ^{s.path('out/y.we0')} {s.path('out/y.we0')} "
            "../evil5 7 1"]
        with open(f"{day}/journal", "a") as f:
            f.write("".join(line + "\n" for line in crafted))
        result = self.restore(s, LINK)
        self.assertRestoreLog(result, 2)
        lines = result.log_lines()
        for refusal in (
                f"..Refused, the line names another file: {probe}",
                f"..Can't move back {probe}",
                f"..Refused, {secret} exists: kept in the attic as "
                f"{day}/evil3",
                f"..Refused, not one of the link's flow files: {outside}",
                f"..Refused, not a place a kill takes from: {probe}",
                f"..Refused, not a flow-file line: ^a?^{secret}",
                f"..Refused, not in the attic: {day}/journal",
                ".Journal lines not understood, left alone: 1"):
            self.assertIn(refusal, lines, result.describe())
        self.assertFalse(os.path.lexists(probe))
        self.assertFalse(s.exists("out/z.we0"))
        self.assertEqual(b"root's own", s.read(secret))
        self.assertEqual(b"", s.read(outside))
        self.assertNotIn(f"^{secret}", flow_lines(flo))
        for name in ("evil1", "evil2", "evil3", "evil4", "evil5"):
            self.assertTrue(os.path.isfile(f"{day}/{name}"), name)
        # What the run itself killed came back all the same.
        for path in self.kept:
            self.assertTrue(os.path.isfile(path), path)


if __name__ == "__main__":
    unittest.main()

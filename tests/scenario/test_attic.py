"""ATTIC <directory> <days>: what a kill would delete goes to the attic.

Each killed file moves to <attic>/<YYYYMMDD>/<link>/<name> with its bytes,
owner, group, mode and times; the link's journal there records, before the
move, the flow file and line it came from, its path, its name in the
attic, its size and its age, and a line cut without a file too. A file the
attic cannot take is deleted as without an attic, said, and a failure. Day
directories older than the attic's days go at the end of a run; a nokill
run writes nothing there.
"""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (ScenarioTest, box_names, flow_name,  # noqa: E402
                     journal_field, netmail_name, tree_state)

LINK = "2:463/52"
LINK_DIR = os.path.join("002", "01cf0034")
AS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


def today_name():
    return time.strftime("%Y%m%d", time.localtime())


def day_name(days_ago):
    return time.strftime("%Y%m%d", time.localtime(time.time() - days_ago * 86400))


def journal(path):
    """The journal's records as tuples of decoded fields."""
    records = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            kind, flow, text, original, name, size, age = line.split(" ")
            records.append((kind, journal_field(flow), journal_field(text),
                            journal_field(original), journal_field(name),
                            int(size), int(age)))
    return records


class AtticTest(ScenarioTest):

    def attic_scenario(self, attic="attic", days=14, **replace):
        s = self.scenario(write_control=False)
        attic_path = s.path(attic)
        os.makedirs(attic_path, exist_ok=True)
        values = {
            "LINK": LINK + " -- 14 -- 30 7",
            "ATTIC": f"{attic_path} {days}",
            "BOXES": s.path("boxes"),
            "CLEARNOTEXIST": "YES",
            "KILLLOSTTICS": "YES",
        }
        values.update(replace)
        s.write_control(replace=values)
        return s, attic_path

    def fill(self, s):
        """An old bundle, a file echo with its TIC, a lost TIC, a line
        without prefix, a missing entry, netmail and a box's file."""
        it = {
            "bundle": s.item("out/0001abcd.mo0", 1200, days=20),
            "file": s.item("files/nodediff.a45", 300, days=40),
            "lost": s.tic("out/aa000002.tic", "gone.zip", days=40),
            "plain": s.item("out/0004abcd.fr0", 400, days=25),
            "netmail": s.item(netmail_name(LINK), 500, days=10),
        }
        it["tic"] = s.tic("out/aa000001.tic", "nodediff.a45", days=40)
        box = s.path(box_names(LINK)[0])
        os.makedirs(box)
        it["boxed"] = s.item(os.path.join(box, "0003abcd.we0"), 600, days=20)
        lines = ["^" + it["bundle"].path, "#" + it["file"].path,
                 "^" + it["tic"].path, "^" + it["lost"].path,
                 it["plain"].path, "^" + s.path("out/missing.we0")]
        s.write_flow(flow_name(LINK), lines)
        os.chmod(it["bundle"].path, 0o604)
        return it, lines


class KillFillsTheAttic(AtticTest):

    def test_every_killed_file_is_kept_with_its_journal_record(self):
        s, attic = self.attic_scenario()
        it, lines = self.fill(s)
        if AS_ROOT:
            os.chown(it["bundle"].path, 65534, 65534)
        before = {}
        for key, item in it.items():
            with open(item.path, "rb") as f:
                before[key] = (os.lstat(item.path), f.read())
        result = s.run()
        self.assertEqual(0, result.status, result.describe())
        where = os.path.join(attic, today_name(), LINK_DIR)
        moved = {"bundle": "0001abcd.mo0", "file": "nodediff.a45",
                 "tic": "aa000001.tic", "lost": "aa000002.tic",
                 "netmail": os.path.basename(netmail_name(LINK)),
                 "boxed": "0003abcd.we0"}
        for key, name in moved.items():
            with self.subTest(key):
                self.assertFalse(os.path.exists(it[key].path))
                kept = os.path.join(where, name)
                st = os.lstat(kept)
                old, data = before[key]
                with open(kept, "rb") as f:
                    self.assertEqual(data, f.read())
                self.assertEqual(
                    (old.st_mode, old.st_uid, old.st_gid, old.st_mtime_ns),
                    (st.st_mode, st.st_uid, st.st_gid, st.st_mtime_ns))
        # The plain line only goes: its file stays where it is.
        self.assertTrue(os.path.exists(it["plain"].path))
        flow = s.path(flow_name(LINK))
        records = journal(os.path.join(where, "journal"))
        size = lambda k: before[k][0].st_size  # noqa: E731
        self.assertEqual(sorted([
            ("kill", "", "", it["netmail"].path, moved["netmail"],
             size("netmail"), 10),
            ("kill", flow, lines[0], it["bundle"].path, moved["bundle"],
             size("bundle"), 20),
            ("kill", flow, lines[1], it["file"].path, moved["file"],
             size("file"), 40),
            ("kill", flow, lines[2], it["tic"].path, moved["tic"],
             size("tic"), 40),
            ("kill", flow, lines[3], it["lost"].path, moved["lost"],
             size("lost"), 40),
            ("cut", flow, lines[4], "", "", size("plain"), 25),
            ("cut", flow, lines[5], "", "", 0, 0),
        ]), sorted(r for r in records if r[1] != "" or r[2] == ""
                   and r[3] == it["netmail"].path))
        box_file = [r for r in records if r[3] == it["boxed"].path]
        self.assertEqual([("kill", "", "", it["boxed"].path, moved["boxed"],
                           size("boxed"), 20)], box_file)

    def test_a_name_already_there_gets_a_suffix(self):
        s, attic = self.attic_scenario()
        where = os.path.join(attic, today_name(), LINK_DIR)
        os.makedirs(where)
        with open(os.path.join(where, "0001abcd.mo0"), "wb") as f:
            f.write(b"earlier")
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        s.write_flow(flow_name(LINK), ["^" + old.path])
        result = s.run()
        self.assertEqual(0, result.status, result.describe())
        with open(os.path.join(where, "0001abcd.mo0"), "rb") as f:
            self.assertEqual(b"earlier", f.read())
        self.assertTrue(os.path.exists(os.path.join(where, "0001abcd.mo0.1")))
        self.assertEqual("0001abcd.mo0.1",
                         journal(os.path.join(where, "journal"))[0][4])

    def test_nokill_writes_nothing_there_and_says_where_kills_would_go(self):
        s, attic = self.attic_scenario()
        self.fill(s)
        before = tree_state(attic)
        result = s.run("-n")
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual(before, tree_state(attic))
        self.assertTrue(result.log_has(
            "A kill run would keep what it kills in the attic " + attic),
            result.describe())

    def test_a_preview_shows_what_would_go_to_the_attic(self):
        s, attic = self.attic_scenario()
        it, _ = self.fill(s)
        before = tree_state(s.root)
        result = s.run("--preview")
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual(before, tree_state(s.root))
        out = result.stdout.decode("latin-1")
        where = os.path.join(attic, today_name(), LINK_DIR)
        self.assertIn("would move " + it["bundle"].path + " to " +
                      os.path.join(where, "0001abcd.mo0"), out)

    def test_kill_reports_and_notices_are_kept_there(self):
        s, attic = self.attic_scenario(
            LINK="N" + LINK + " -- 14 -- 30", KILLEDINFO=None)
        s.write_control(replace={
            "LINK": "N" + LINK + " -- 14 -- 30",
            "ATTIC": f"{attic} 14", "KILLEDINFO": s.path("killed.txt")})
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        s.write_flow(flow_name(LINK), ["^" + old.path])
        for run in range(2):
            result = s.run()
            self.assertEqual(0, result.status, result.describe())
            old = s.item("out/0001abcd.mo0", 1200, days=20)
            s.write_flow(flow_name(LINK), ["^" + old.path])
        day = os.path.join(attic, today_name())
        self.assertEqual(["killed.txt", "killed.txt.1"],
                         sorted(n for n in os.listdir(day)
                                if n.startswith("killed")))
        link = os.path.join(day, LINK_DIR)
        self.assertEqual(["notice.txt", "notice.txt.1"],
                         sorted(n for n in os.listdir(link)
                                if n.startswith("notice")))
        with open(os.path.join(link, "notice.txt"), "rb") as f:
            self.assertIn(b"0001abcd.mo0", f.read())


class Settings(AtticTest):

    def test_a_missing_attic_stops_the_run_at_start(self):
        s, attic = self.attic_scenario()
        os.rmdir(attic)
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        s.write_flow(flow_name(LINK), ["^" + old.path])
        result = s.run()
        self.assertEqual(1, result.status, result.describe())
        self.assertIn(b"Error: ATTIC directory not found: " +
                      attic.encode(), result.stderr)
        self.assertTrue(os.path.exists(old.path))

    def test_days_are_digits_alone(self):
        for value, message in [("14d", 'unrecognized value for "ATTIC".'),
                               ("0", 'unrecognized value for "ATTIC".'),
                               ("", "missing value.")]:
            with self.subTest(value):
                s, attic = self.attic_scenario()
                s.write_control(replace={"LINK": LINK + " -- 14 -- 30",
                                         "ATTIC": f"{attic} {value}".strip()})
                result = s.run()
                self.assertEqual(1, result.status, result.describe())
                self.assertIn(message.encode(), result.stderr)

    def test_the_check_names_the_attic(self):
        s, attic = self.attic_scenario()
        os.makedirs(s.path("boxes"))
        result = s.run("-t")
        self.assertEqual(0, result.status, result.describe())
        self.assertIn(f"Attic: {attic}, what a run kills is kept 14 days"
                      .encode(), result.stdout)


class Expiry(AtticTest):

    def test_day_directories_older_than_the_days_go(self):
        s, attic = self.attic_scenario(days=7)
        for name in (day_name(30), day_name(8), day_name(6), "notaday",
                     "20270231x"):
            os.makedirs(os.path.join(attic, name, LINK_DIR))
            with open(os.path.join(attic, name, LINK_DIR, "journal"), "w"):
                pass
        result = s.run()
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual(sorted([day_name(6), "notaday", "20270231x"]),
                         sorted(os.listdir(attic)))
        self.assertTrue(result.log_has("Removing expired attic day " +
                                       os.path.join(attic, day_name(30))))

    def test_nokill_expires_nothing(self):
        s, attic = self.attic_scenario(days=7)
        os.makedirs(os.path.join(attic, day_name(30)))
        self.assertEqual(0, s.run("-n").status)
        self.assertEqual([day_name(30)], os.listdir(attic))


@unittest.skipUnless(AS_ROOT, "mounting a tmpfs needs root")
class OtherFileSystems(AtticTest):

    def mount(self, path, size):
        os.makedirs(path, exist_ok=True)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}",
                               "tmpfs", path], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
        if not done:
            self.skipTest("a tmpfs cannot be mounted here")
        self.addCleanup(subprocess.run, ["umount", path],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_a_kill_moves_across_file_systems_keeping_owner_mode_times(self):
        s = self.scenario(write_control=False)
        attic = s.path("attic")
        self.mount(attic, "4m")
        s.write_control(replace={"LINK": LINK + " -- 14 -- 30",
                                 "ATTIC": f"{attic} 14"})
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        os.chmod(old.path, 0o640)
        os.chown(old.path, 65534, 65534)
        st = os.lstat(old.path)
        s.write_flow(flow_name(LINK), ["^" + old.path])
        result = s.run()
        self.assertEqual(0, result.status, result.describe())
        kept = os.path.join(attic, today_name(), LINK_DIR, "0001abcd.mo0")
        got = os.lstat(kept)
        self.assertFalse(os.path.exists(old.path))
        self.assertEqual((st.st_mode, st.st_uid, st.st_gid, st.st_size,
                          st.st_mtime_ns),
                         (got.st_mode, got.st_uid, got.st_gid, got.st_size,
                          got.st_mtime_ns))

    def test_a_full_attic_falls_back_to_deletion_and_says_so(self):
        s = self.scenario(write_control=False)
        attic = s.path("attic")
        self.mount(attic, "64k")
        s.write_control(replace={"LINK": LINK + " -- 14 -- 30",
                                 "ATTIC": f"{attic} 14"})
        # Room for the journal, not for the bundle.
        old = s.item("out/0001abcd.mo0", 1024 * 1024, days=20)
        s.write_flow(flow_name(LINK), ["^" + old.path])
        result = s.run()
        self.assertEqual(2, result.status, result.describe())
        self.assertTrue(result.log_has(
            "...Can't move to the attic, deleting: " + old.path),
            result.describe())
        self.assertFalse(os.path.exists(old.path))
        self.assertFalse(os.path.exists(s.path(flow_name(LINK))))
        self.assertFalse(os.path.exists(os.path.join(
            attic, today_name(), LINK_DIR, "0001abcd.mo0")))


if __name__ == "__main__":
    unittest.main()

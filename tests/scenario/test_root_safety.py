"""Runs by root on a node whose mailer and tosser run as another user.

Cron starts the cleaner as root, while binkd and the tosser run as their
own user (a test user with a group of its own here), who owns and can write the shared
directories: the outbound with its point and zone directories, the file
boxes, PKTDIR and the log directory. Two things must hold:

- the mailer keeps working after the run: every file the run rewrites or
  creates there belongs to the mailer's user as before, with its modes;
- the other user cannot turn the root run against the system: links and
  FIFOs planted in the shared directories are neither written through,
  read through, entered nor waited on.

"Root-only" files stand for things like a shell start-up file: they live in
a directory only root can open, and no run may change them.

The link is 2:463/52 - 14 - 30 unless a case says otherwise; its normal
flow file is out/01cf0034.flo.
"""

import errno
import fcntl
import grp
import os
import pwd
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
                     cant_open, flow_name, link_value, text_lines,
                     today_day_number)

LINK = "2:463/52"
FLO = flow_name(LINK)
SCAN = "Scanning outbound for 2:463/52.0"

# Directories the mailer's user shares with the root run.
SHARED_DIRS = ("out", "pkt", "log", "boxes")
SHARED_DIR_MODE = 0o2775

# A run that meets a planted FIFO or device must end long before this.
PROMPTLY = 10


MAILER = test_users.MAILER


def mailer_ids():
    return test_users.mailer_ids()


def give_to_mailer(path, mode=None):
    """Hands `path` (a link itself, not its target) to the mailer's user."""
    uid, gid = mailer_ids()
    os.lchown(path, uid, gid)
    if mode is not None:
        os.chmod(path, mode)


def acting_as_mailer():
    """The line a root run logs once it has taken the mailer's rights."""
    uid, gid = mailer_ids()
    return f"Acting as user {MAILER} (uid {uid}, gid {gid})"


def cant_open_as_mailer(path, reason):
    """A start-up file the run, as the mailer's user, could not open."""
    return cant_open(path) + f"{reason} (acting as user {MAILER})\n"


def owner_and_mode(path):
    st = os.lstat(path)
    return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)


def fingerprint(path):
    """What a root-only file or directory must still be after a run."""
    st = os.lstat(path)
    if stat.S_ISDIR(st.st_mode):
        return ("dir", st.st_mtime_ns, stat.S_IMODE(st.st_mode),
                {name: fingerprint(os.path.join(path, name))
                 for name in sorted(os.listdir(path))})
    with open(path, "rb") as f:
        return ("file", st.st_mtime_ns, st.st_size,
                stat.S_IMODE(st.st_mode), f.read())


@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                     "the run must be started by root")
class RootRunTest(OutboundTest):
    """Scenarios whose shared directories belong to the mailer's user.

    LOG is log/ostrel.log; the control file and the program stay root's.
    """

    def shared_scenario(self, replace=None, add=()):
        """"{root}" in a setting stands for the scenario's directory."""
        s = self.scenario(write_control=False)
        # Let the other user reach the shared directories at all.
        os.chmod(s.root, 0o755)
        for d in SHARED_DIRS:
            os.makedirs(s.path(d), exist_ok=True)
            give_to_mailer(s.path(d), SHARED_DIR_MODE)
        changes = {"LOG": "{root}/log/ostrel.log", "LINK": link_value()}
        changes.update(replace or {})
        s.write_control(replace={k: v.format(root=s.root)
                                 for k, v in changes.items()},
                        add=list(add))
        return s

    def assertBody(self, result, expected):
        """The run took the mailer's rights first, and said so."""
        super().assertBody(result, [acting_as_mailer()] + list(expected))

    def root_only(self, s, name, content=b"export PATH=/usr/bin:/bin\n"):
        """A file in a directory only root can open; returns its path."""
        directory = s.path("root-only")
        os.makedirs(directory, exist_ok=True)
        os.chmod(directory, 0o700)
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, 0o600)
        os.utime(path, (1000000000, 1000000000))
        return path

    def plant_link(self, s, relpath, target):
        """A symbolic link the other user made in a shared directory."""
        path = s.path(relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(target, path)
        give_to_mailer(path)
        return path

    def plant_fifo(self, s, relpath):
        path = s.path(relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.mkfifo(path, 0o666)
        give_to_mailer(path)
        return path

    def shared_file(self, s, relpath, mode):
        path = s.path(relpath)
        give_to_mailer(path, mode)
        return path

    def run_promptly(self, s, *args):
        """A run that must not wait on anything the other user planted."""
        try:
            return s.run(*args, timeout=PROMPTLY)
        except subprocess.TimeoutExpired:
            self.fail(f"the run was still going after {PROMPTLY} seconds "
                      f"(argv {[s.exe] + list(args)})")

    def assertMailerOwns(self, path, mode=None):
        uid, gid = mailer_ids()
        got_uid, got_gid, got_mode = owner_and_mode(path)
        self.assertEqual((uid, gid), (got_uid, got_gid),
                         f"owner and group of {path}")
        if mode is not None:
            self.assertEqual(oct(mode), oct(got_mode), f"mode of {path}")

    def assertLinkStays(self, path, target):
        self.assertTrue(os.path.islink(path), f"{path} is no link any more")
        self.assertEqual(target, os.readlink(path))


class OwnersAndModes(RootRunTest):
    """What the run leaves in the shared directories stays the mailer's."""

    def test_rewritten_flow_file_keeps_owner_and_mode(self):
        # (label, link, flow lines, lines kept)
        cases = [
            ("entries killed", LINK + " - 14 - 30",
             ["^{old}", "{fresh}", "#{zip}"], ["{fresh}", "#{zip}"]),
            ("reordered for sorting", "S" + LINK + " - 14 - 30",
             ["{tic}", "{zip}"], ["{zip}", "{tic}"]),
        ]
        for label, link, lines, kept in cases:
            with self.subTest(label):
                s = self.shared_scenario(replace={"LINK": link})
                paths = {
                    "old": s.item("out/0001abcd.mo0", 1200, days=20).path,
                    "fresh": s.item("out/0002abcd.tu0", 700, days=2).path,
                    "zip": s.item("files/a.zip", 500, days=1).path,
                    "tic": s.tic("files/a.tic", "a.zip", days=1).path}
                s.write_flow(FLO, [x.format(**paths) for x in lines])
                flo = self.shared_file(s, FLO, 0o664)
                result = s.run()
                self.assertEqual(0, result.status, result.describe())
                self.assertEqual(text_lines([x.format(**paths)
                                             for x in kept]),
                                 s.read(FLO), result.describe())
                self.assertFalse(os.path.islink(flo))
                self.assertMailerOwns(flo, 0o664)
                self.assertNoLeftovers(s)

    def pause_run(self):
        """A run that pauses the link: a request packet in PKTDIR, the
        echo list rewritten and the flag raised, all in shared places."""
        t = today_day_number()
        s = self.shared_scenario(
            replace={"LINK": LINK + " pw 14 fpw 30",
                     "ECHOLIST": "{root}/log/echo.lst",
                     "FLAG": "{root}/log/ostrel.flg"},
            add=["LINK 2:463/53 pw 14 fpw 30"])
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        s.write_flow(FLO, ["^" + old.path])
        self.shared_file(s, FLO, 0o664)
        s.write_raw("log/echo.lst", f"2:463/53.0 {t - 99}\n")
        self.shared_file(s, "log/echo.lst", 0o660)
        result = s.run()
        self.assertEqual(0, result.status, result.describe())
        self.assertTrue(result.log_has(
            ".Generating pause message to Areafix from 2:463/52.0"),
            result.describe())
        return s, result, t

    def test_pause_list_keeps_owner_and_mode(self):
        s, result, t = self.pause_run()
        self.assertEqual(text_lines([f"2:463/52.0 {t}",
                                     f"2:463/53.0 {t - 99}"]),
                         s.read("log/echo.lst"), result.describe())
        self.assertMailerOwns(s.path("log/echo.lst"), 0o660)

    def test_packets_belong_to_the_packet_directory_owner_and_stay_private(
            self):
        s, result, _ = self.pause_run()
        names = s.listdir("pkt")
        self.assertTrue(names, "no packet written" + result.describe())
        for name in names:
            path = s.path("pkt/" + name)
            self.assertMailerOwns(path)
            # Packets carry passwords: no one else reads them and the
            # group cannot change them.
            self.assertEqual(0, owner_and_mode(path)[2] & 0o037,
                             f"mode {oct(owner_and_mode(path)[2])} of {name}")

    def test_status_file_belongs_to_the_mailer(self):
        # The run acts as the mailer: its status file in the mailer's
        # directory is the mailer's, and replaced as the mailer's.
        s = self.shared_scenario(replace={
            "STATUSFILE": "{root}/log/status.json"})
        for run in range(2):
            result = self.run_promptly(s, "-n")
            self.assertEqual(0, result.status, result.describe())
            self.assertMailerOwns(s.path("log/status.json"))
        self.assertEqual(["ostrel.log", "ostrel.log.lck", "status.json"],
                         sorted(os.listdir(s.path("log"))))

    def test_flag_file_takes_its_directory_owner(self):
        s, result, _ = self.pause_run()
        self.assertTrue(s.exists("log/ostrel.flg"), result.describe())
        self.assertMailerOwns(s.path("log/ostrel.flg"))

    def test_created_point_directory_takes_the_outbound_owner_and_mode(self):
        # BOXES makes the link's directory for its box lists; STOREEMPTYOUT
        # keeps it afterwards. (label, link, directory made before, new
        # directory)
        cases = [
            ("point", "2:463/52.10", None, "out/01cf0034.pnt"),
            ("point in another zone", "1:123/45.6", "out.001",
             "out.001/007b002d.pnt"),
        ]
        for label, address, parent, created in cases:
            with self.subTest(label):
                s = self.shared_scenario(replace={
                    "LINK": address + " - 14 - 30", "STOREEMPTYOUT": "YES",
                    "BOXES": "{root}/boxes"})
                if parent is not None:
                    os.makedirs(s.path(parent))
                    give_to_mailer(s.path(parent), SHARED_DIR_MODE)
                result = s.run()
                self.assertEqual(0, result.status, result.describe())
                self.assertTrue(os.path.isdir(s.path(created)),
                                result.describe())
                self.assertMailerOwns(s.path(created), SHARED_DIR_MODE)

    def test_busy_flag_takes_the_outbound_owner(self):
        # The flag lives only while the link is worked on. The run copies
        # its log to a console pipe nobody reads; once the pipe is full
        # the run waits in the middle of the link's cleaning, flag in
        # place, until the pipe is read.
        s = self.shared_scenario()
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        lines = ["^" + old.path] + [s.path(f"out/gone{i:05d}.zip")
                                    for i in range(3000)]
        s.write_flow(FLO, lines)
        self.shared_file(s, FLO, 0o664)
        proc = self.hold(s)
        try:
            flag = s.path(busy_name(LINK))
            self.assertTrue(os.path.exists(flag), s.listdir("out"))
            self.assertMailerOwns(flag)
        finally:
            self.drain(proc)
        self.assertEqual(0, proc.returncode)
        self.assertNoLeftovers(s)


class PlantedStartupFiles(RootRunTest):
    """LOG, REPORT and KILLEDINFO are opened before anything is touched; a
    planted one stops the run."""

    def test_symbolic_link_is_refused_and_its_target_untouched(self):
        for keyword in ("LOG", "REPORT", "KILLEDINFO"):
            with self.subTest(keyword):
                relpath = f"log/{keyword.lower()}.txt"
                s = self.shared_scenario(replace={keyword: "{root}/"
                                                  + relpath})
                target = self.root_only(s, ".profile")
                before = fingerprint(target)
                path = self.plant_link(s, relpath, target)
                result = self.run_promptly(s)
                self.assertConsoleError(result, cant_open_as_mailer(
                    path, os.strerror(errno.ELOOP)))
                self.assertEqual(before, fingerprint(target))
                self.assertLinkStays(path, target)

    def test_fifo_as_log_is_refused_at_once(self):
        s = self.shared_scenario()
        fifo = self.plant_fifo(s, "log/ostrel.log")
        result = self.run_promptly(s)
        # Opened for writing without a reader, a FIFO says ENXIO.
        self.assertConsoleError(result, cant_open_as_mailer(
            fifo, os.strerror(errno.ENXIO)))
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))


class PlantedOutboundFiles(RootRunTest):
    """Links and FIFOs in the outbound, the file lists and the copies."""

    def test_killed_record_link_is_not_written_through(self):
        # The killed record is made while the link's kills are noted for
        # its notice; it is planted both in the working directory and in
        # the log's directory, wherever the run keeps it.
        s = self.shared_scenario(replace={
            "LINK": "N" + LINK + " - 14 - 30",
            "KILLEDINFO": "{root}/log/killed.txt"})
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        s.write_flow(FLO, ["^" + old.path])
        targets = [self.root_only(s, ".profile"),
                   self.root_only(s, ".bashrc")]
        for directory, target in zip(("prog", "log"), targets):
            self.plant_link(s, f"{directory}/killed.$$$", target)
        before = [fingerprint(t) for t in targets]
        result = self.run_promptly(s)
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual(before, [fingerprint(t) for t in targets])

    def test_flow_file_link_is_not_read(self):
        s = self.shared_scenario()
        bundle = s.path("root-only/0001abcd.mo0")
        secret_lines = ["^" + bundle, "/root-only/secret-line-1",
                        "#/root-only/secret-line-2"]
        target = self.root_only(s, "secrets", text_lines(secret_lines))
        s.aged_file("root-only/0001abcd.mo0", b"x" * 1200, days=20)
        before = fingerprint(s.path("root-only"))
        flo = self.plant_link(s, FLO, target)
        result = self.run_promptly(s)
        # With the mailer's rights the run cannot even see past the link.
        self.assertBody(result, [SCAN])
        log = result.log or ""
        for line in secret_lines:
            self.assertNotIn(line.lstrip("^#"), log)
        self.assertEqual(before, fingerprint(s.path("root-only")))
        self.assertLinkStays(flo, target)
        self.assertNoLeftovers(s)

    def test_point_directory_link_is_not_entered(self):
        # The point's directory leads into a root-only directory holding a
        # flow file with old echomail: entering it would clean it and
        # leave the flags' traces in the directory's time.
        point = "2:463/52.10"
        s = self.shared_scenario(replace={"LINK": point + " - 14 - 30"},
                                 add=["LINK 2:463/53 - 14 - 30"])
        hidden = s.path("root-only/points")
        os.makedirs(hidden)
        os.chmod(s.path("root-only"), 0o700)
        os.chmod(hidden, 0o700)
        bundle = s.item("root-only/points/0001abcd.mo0", 1200, days=20)
        s.write_flow("root-only/points/0000000a.flo", ["^" + bundle.path])
        os.utime(hidden, (1000000000, 1000000000))
        before = fingerprint(s.path("root-only"))
        pnt = self.plant_link(s, "out/01cf0034.pnt", hidden)
        other = s.item("out/0002abcd.mo0", 900, days=20)
        other_flo = s.path(flow_name("2:463/53"))
        s.write_flow(flow_name("2:463/53"), ["^" + other.path])
        result = self.run_promptly(s)
        self.assertBody(result, [
            "Scanning outbound for 2:463/52.10",
            ".Symbolic link not entered " + pnt,
            "Scanning outbound for 2:463/53.0",
            f".Found old echo (20 days) {other}",
            ".Cleaning file " + other_flo,
            f"..Deleting old echo {other}",
            "..Deleting empty ?lo file " + other_flo])
        self.assertEqual(before, fingerprint(s.path("root-only")))
        self.assertLinkStays(pnt, hidden)
        self.assertFalse(os.path.exists(other.path))
        self.assertNoLeftovers(s)

    def test_fifo_or_device_as_tic_does_not_hold_up_the_sorting(self):
        # Sorting reads every TIC to pair it with its file.
        cases = [
            ("FIFO", lambda s, path: self.plant_fifo(s, path)),
            ("link to an endless device",
             lambda s, path: self.plant_link(s, path, "/dev/zero")),
        ]
        for label, plant in cases:
            with self.subTest(label):
                s = self.shared_scenario(
                    replace={"LINK": "S" + LINK + " - 14 - 30"})
                zip_ = s.item("out/a.zip", 500, days=1)
                tic = s.path("out/a.tic")
                plant(s, "out/a.tic")
                lines = [zip_.path, "^" + tic]
                s.write_flow(FLO, lines)
                self.shared_file(s, FLO, 0o664)
                result = self.run_promptly(s)
                self.assertBody(result, [SCAN])
                self.assertNoLeftovers(s)
                # Unreadable, it pairs with nothing: the order stands.
                self.assertEqual(text_lines(lines), s.read(FLO))
                self.assertTrue(os.path.lexists(tic))

    def test_stale_copy_link_is_not_written_through(self):
        # A link planted under the name a rebuilt file is first written
        # to. (label, link, what is rebuilt, its copy)
        t = today_day_number()
        cases = [
            ("cleaned flow file", LINK + " - 14 - 30", "flow",
             FLO[:-2] + "$$"),
            ("sorted flow file", "S" + LINK + " - 14 - 30", "sorted",
             FLO[:-1] + "$"),
            ("pause list", LINK + " pw 14 fpw 30", "list",
             "log/echo.ls$"),
        ]
        for label, link, rebuilt, copy in cases:
            with self.subTest(label):
                s = self.shared_scenario(replace={
                    "LINK": link, "ECHOLIST": "{root}/log/echo.lst"})
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                fresh = s.item("out/0002abcd.tu0", 700, days=2)
                zip_ = s.item("out/a.zip", 500, days=1)
                tic = s.tic("out/a.tic", "a.zip", days=1)
                if rebuilt == "flow":
                    s.write_flow(FLO, ["^" + old.path, fresh.path])
                    relpath, expected = FLO, text_lines([fresh.path])
                elif rebuilt == "sorted":
                    s.write_flow(FLO, [tic.path, zip_.path])
                    relpath = FLO
                    expected = text_lines([zip_.path, tic.path])
                else:
                    s.write_flow(FLO, ["^" + old.path])
                    s.write_raw("log/echo.lst", f"2:463/99.0 {t}\n")
                    relpath = "log/echo.lst"
                    expected = text_lines([f"2:463/52.0 {t}"])
                self.shared_file(s, relpath, 0o664)
                target = self.root_only(s, ".profile")
                before = fingerprint(target)
                self.plant_link(s, copy, target)
                result = self.run_promptly(s)
                self.assertEqual(0, result.status, result.describe())
                self.assertEqual(before, fingerprint(target))
                self.assertFalse(os.path.islink(s.path(relpath)))
                self.assertEqual(expected, s.read(relpath),
                                 result.describe())


class BadNamesInBoxes(RootRunTest):
    """A file box is the other user's directory, so its names are too."""

    def test_name_with_a_line_break_is_skipped(self):
        # Written into the box list as it is, the name would become two
        # entries, the second a bundle of the other user's choosing.
        # (label, name in the box, as the log shows it)
        cases = [
            ("LF", "x\n#victim.mo0", "x?#victim.mo0"),
            ("CR LF", "x\r\n#victim.mo0", "x??#victim.mo0"),
            ("CR", "x\r#victim.mo0", "x?#victim.mo0"),
        ]
        box = box_names(LINK)[2]
        for label, name, shown in cases:
            with self.subTest(label):
                s = self.shared_scenario(replace={"BOXES": "{root}/boxes"})
                os.makedirs(s.path(box))
                give_to_mailer(s.path(box), SHARED_DIR_MODE)
                # The entry would be taken from the working directory.
                victim = s.item("prog/victim.mo0", 800, days=20)
                old = s.item(box + "/0001abcd.mo0", 1200, days=20)
                planted = s.aged_file(os.path.join(box, name), b"y" * 10,
                                      days=20)
                give_to_mailer(planted)
                result = s.run()
                self.assertBody(result, [
                    SCAN,
                    "..Bad name skipped: " + s.path(box) + "/" + shown,
                    f".Found old echo (20 days) {old}",
                    ".Cleaning box " + s.path(box),
                    f"..Deleting old echo {old}"])
                self.assertTrue(os.path.exists(victim.path))
                self.assertTrue(os.path.lexists(planted))
                self.assertFalse(os.path.exists(old.path))
                self.assertNoLeftovers(s)


def third_user():
    """A user other than root and the mailer, to own what the mailer
    must not decide."""
    return test_users.other_user()


def run_as_user(user, argv):
    """Runs `argv` with the rights of the passwd entry `user`."""
    def drop():
        os.setgroups([])
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    return subprocess.run(argv, preexec_fn=drop, capture_output=True,
                          timeout=PROMPTLY)


class MailerRights(RootRunTest):
    """Whatever the mailer's user plants, a root run does no more than
    that user could: it acts with the user's rights from the start."""

    def test_flow_entries_cannot_delete_what_the_mailer_cannot(self):
        # (label, link, settings, flow lines with {f} for the root-only
        # file and {tic} for a TIC in the outbound naming it)
        cases = [
            ("old TIC naming the file", LINK + " - 14 - 30", {},
             ["^{f}", "^{tic}"]),
            ("kill everything", "#" + LINK + " - 14 - 30", {},
             ["^{f}", "^{old}"]),
            ("old bundle name", LINK + " - 14 - 30", {}, ["^{bundle}"]),
            ("lone TIC", LINK + " - 14 - 30", {"KILLLOSTTICS": "YES"},
             ["^{lonetic}"]),
        ]
        for label, link, settings, lines in cases:
            with self.subTest(label):
                changes = {"LINK": link}
                changes.update(settings)
                s = self.shared_scenario(replace=changes)
                f = self.root_only(s, "important.conf")
                bundle = self.root_only(s, "0001abcd.mo0")
                lonetic = self.root_only(s, "lone.tic",
                                         b"File gone.zip\r\n")
                tic = s.tic("out/a.tic", "important.conf", days=40)
                old = s.item("out/0002abcd.mo0", 900, days=20)
                s.write_flow(FLO, [line.format(
                    f=f, tic=tic.path, old=old.path, bundle=bundle,
                    lonetic=lonetic) for line in lines])
                self.shared_file(s, FLO, 0o664)
                before = fingerprint(s.path("root-only"))
                result = self.run_promptly(s)
                self.assertEqual(0, result.status, result.describe())
                self.assertTrue(result.log_has(acting_as_mailer()),
                                result.describe())
                self.assertEqual(before, fingerprint(s.path("root-only")),
                                 result.describe())
                self.assertNoLeftovers(s)

    def test_entries_show_nothing_of_where_the_mailer_cannot_look(self):
        # A file the mailer's user cannot reach is, for the run, not there:
        # neither its size nor the names of its directory reach the log.
        s = self.shared_scenario()
        bundle = self.root_only(s, "0001abcd.mo0")
        self.root_only(s, "secret-name.txt")
        fresh = s.item("out/0002abcd.tu0", 700, days=2)
        s.write_flow(FLO, ["^" + bundle, s.path("root-only/*.*"),
                           fresh.path])
        self.shared_file(s, FLO, 0o664)
        result = self.run_promptly(s)
        self.assertEqual(0, result.status, result.describe())
        log = result.log or ""
        self.assertNotIn(f"{bundle} (", log)
        self.assertNotIn("secret-name", log)

    def test_directories_swapped_for_links_are_not_entered(self):
        # Housekeeping runs in nokill mode too. (label, settings, link
        # planted, line logged)
        box = box_names(LINK)[2]
        cases = [
            ("KILLDIR", {"KILLDIR": "{root}/out/bad 1"}, "out/bad",
             "{root}/out/bad"),
            ("KILLFILE", {"KILLFILE": "{root}/out/bad/*.* 1"}, "out/bad",
             "{root}/out/bad"),
            ("file box", {"BOXES": "{root}/boxes"}, box, "{root}/" + box),
        ]
        for label, settings, planted, line in cases:
            for args in ((), ("-n",)):
                with self.subTest(label, args=args):
                    s = self.shared_scenario(replace=settings)
                    self.root_only(s, "0001abcd.mo0")
                    os.utime(s.path("root-only"), (1000000000, 1000000000))
                    before = fingerprint(s.path("root-only"))
                    self.plant_link(s, planted, s.path("root-only"))
                    result = self.run_promptly(s, *args)
                    self.assertEqual(0, result.status, result.describe())
                    self.assertTrue(result.log_has(
                        ".Symbolic link not entered "
                        + line.format(root=s.root)), result.describe())
                    self.assertEqual(before,
                                     fingerprint(s.path("root-only")))

    def test_outbound_or_packet_directory_swapped_for_a_link(self):
        for keyword, relpath in (("OUTBOUND", "out"), ("PKTDIR", "pkt")):
            with self.subTest(keyword):
                s = self.shared_scenario()
                self.root_only(s, "01cf0034.flo", b"^/etc/hostname\n")
                os.utime(s.path("root-only"), (1000000000, 1000000000))
                before = fingerprint(s.path("root-only"))
                os.rmdir(s.path(relpath))
                self.plant_link(s, relpath, s.path("root-only"))
                result = self.run_promptly(s)
                self.assertEqual(1, result.status, result.describe())
                self.assertEqual(before, fingerprint(s.path("root-only")))

    def test_hard_link_to_a_root_file_is_not_appended_to(self):
        s = self.shared_scenario()
        target = self.root_only(s, "shadow")
        before = fingerprint(target)
        os.link(target, s.path("log/ostrel.log"))
        result = self.run_promptly(s)
        self.assertConsoleError(result, cant_open_as_mailer(
            s.path("log/ostrel.log"), os.strerror(errno.EACCES)))
        self.assertEqual(before, fingerprint(target))

    def test_no_other_user_can_hold_the_run_lock(self):
        s = self.shared_scenario()
        first = self.run_promptly(s)
        self.assertEqual(0, first.status, first.describe())
        lock = s.path("log/ostrel.log.lck")
        uid, gid = mailer_ids()
        self.assertEqual((uid, 0o600), (os.lstat(lock).st_uid,
                                        stat.S_IMODE(os.lstat(lock).st_mode)))
        # Another user cannot open the lock file; the control file, which
        # every user may read and so lock, no longer stops the run.
        opened = run_as_user(third_user(), ["/bin/sh", "-c",
                                            'exec 3<"$1"', "sh", lock])
        self.assertNotEqual(0, opened.returncode)
        with open(s.control_path) as control:
            fcntl.flock(control, fcntl.LOCK_EX)
            second = self.run_promptly(s)
        self.assertEqual(0, second.status, second.describe())


class WhoTheRunActsAs(RootRunTest):
    """The one user who may change the run's directories, or none."""

    def test_places_no_single_user_controls_stop_the_run(self):
        other = third_user()
        group = grp.getgrgid(other.pw_gid).gr_name
        kd = {"KILLDIR": "{root}/bad 1"}

        # Each makes the layout and gives the fragments of the one fatal
        # message; the first starts it.
        def other_users_dir(s):
            os.makedirs(s.path("bad"))
            os.chown(s.path("bad"), other.pw_uid, other.pw_gid)
            return ["\nError: A root run acts as one user, but ",
                    f"{other.pw_name} may change {s.path('bad')} (on the way "
                    f"to KILLDIR {s.path('bad')})", f"{MAILER} may change "]

        def everyones_dir(s):
            os.makedirs(s.path("bad"))
            os.chmod(s.path("bad"), 0o777)
            return [f"\nError: Every user may change {s.path('bad')} (on "
                    f"the way to KILLDIR {s.path('bad')}): a root run does "
                    "not work there\n"]

        def group_dir(s):
            os.makedirs(s.path("bad"))
            os.chown(s.path("bad"), 0, other.pw_gid)
            os.chmod(s.path("bad"), 0o775)
            return ["\nError: A root run acts as one user, but ",
                    f"{other.pw_name} may change {s.path('bad')} (on the way "
                    f"to KILLDIR {s.path('bad')}) as a member of group "
                    f"{group}", f"{MAILER} may change ",
                    "or take the group's write access away: chmod g-w "
                    + s.path('bad') + "\n"]

        def root_group_dir(s):
            # A login whose primary group is root's may write it.
            wheel = test_users.root_group_user()
            os.makedirs(s.path("bad"))
            os.chmod(s.path("bad"), 0o775)
            return ["\nError: A root run acts as one user, but ",
                    f"{wheel.pw_name} may change {s.path('bad')} (on the "
                    f"way to KILLDIR {s.path('bad')}) as a member of group "
                    "root", f"{MAILER} may change "]

        def shared_spool_group(s):
            # The sysop added their own login to the spool's group.
            os.makedirs(s.path("bad"))
            os.chown(s.path("bad"), mailer_ids()[0],
                     test_users.spool_group())
            os.chmod(s.path("bad"), 0o2775)
            return ["\nError: A root run acts as one user, but ",
                    f"{test_users.MEMBER} may change {s.path('bad')} (on the "
                    f"way to KILLDIR {s.path('bad')}) as a member of group "
                    f"{test_users.SPOOL_GROUP}",
                    "Start the run as the user who owns the spool (the "
                    "package's ostrel.service does), or take the group's "
                    f"write access away: chmod g-w {s.path('bad')}\n"]

        def log_in_sticky_dir(s):
            # Anyone could make the lock or the log there, and hold it.
            os.makedirs(s.path("tmp"))
            os.chmod(s.path("tmp"), 0o1777)
            return [f"\nError: Every user may make {s.path('tmp/ostrel.log')}",
                    ": a root run does not work there\n"]

        def others_log_in_sticky_dir(s):
            # Only the mailer may make names there, but the log is another
            # user's: root would append to it.
            os.makedirs(s.path("tmp"))
            os.chown(s.path("tmp"), 0, mailer_ids()[1])
            os.chmod(s.path("tmp"), 0o1775)
            with open(s.path("tmp/ostrel.log"), "w"):
                pass
            os.chown(s.path("tmp/ostrel.log"), other.pw_uid, other.pw_gid)
            return ["\nError: A root run acts as one user, but ",
                    f"{other.pw_name} may change {s.path('tmp/ostrel.log')} "
                    f"(on the way to LOG {s.path('tmp/ostrel.log')})"]

        def lock_in_sticky_dir(s):
            # Root's own log and killed record there, but anyone could make
            # the lock file beside them first and hold it.
            os.makedirs(s.path("tmp"))
            os.chmod(s.path("tmp"), 0o1777)
            for name in ("ostrel.log", "killed.$$$"):
                with open(s.path("tmp/" + name), "w"):
                    pass
            return [f"\nError: Every user may make "
                    f"{s.path('tmp/ostrel.log.lck')} (on the way to lock "
                    f"file {s.path('tmp/ostrel.log.lck')}): a root run does "
                    "not work there\n"]

        def link_in_sticky_dir(s):
            # The link's owner may swap it for another at any moment.
            os.makedirs(s.path("tmp"))
            os.chmod(s.path("tmp"), 0o1777)
            os.makedirs(s.path("bad"))
            os.symlink(s.path("bad"), s.path("tmp/kd"))
            os.lchown(s.path("tmp/kd"), other.pw_uid, other.pw_gid)
            return ["\nError: A root run acts as one user, but ",
                    f"{other.pw_name} may change {s.path('tmp/kd')} (on the "
                    f"way to KILLDIR {s.path('tmp/kd')})"]

        def status_in_everyones_dir(s):
            # Anyone could swap the status file's directory: no status
            # file is written there either.
            os.makedirs(s.path("st"))
            os.chmod(s.path("st"), 0o777)
            return [f"\nError: Every user may change {s.path('st')} (on the "
                    f"way to STATUSFILE {s.path('st/status.json')}): a root "
                    "run does not work there\n"]

        cases = [
            ("another user's directory", kd, other_users_dir),
            ("the status file in a directory every user may write",
             {"STATUSFILE": "{root}/st/status.json"}, status_in_everyones_dir),
            ("a directory every user may write", kd, everyones_dir),
            ("a group the mailer is not in", kd, group_dir),
            ("a directory group root may write", kd, root_group_dir),
            ("a group the mailer shares with a login", kd,
             shared_spool_group),
            ("log in a sticky directory every user may write",
             {"LOG": "{root}/tmp/ostrel.log"}, log_in_sticky_dir),
            ("another user's log in a sticky directory",
             {"LOG": "{root}/tmp/ostrel.log"}, others_log_in_sticky_dir),
            ("the lock file in a sticky directory",
             {"LOG": "{root}/tmp/ostrel.log"}, lock_in_sticky_dir),
            ("another user's link in a sticky directory",
             {"KILLDIR": "{root}/tmp/kd 1"}, link_in_sticky_dir),
        ]
        for label, settings, make in cases:
            with self.subTest(label):
                s = self.shared_scenario(replace=settings)
                fragments = make(s)
                os.makedirs(s.path("bad"), exist_ok=True)
                old = s.item("bad/old.txt", 10, days=20)
                before = s.state()
                result = self.run_promptly(s)
                self.assertEqual(1, result.status, result.describe())
                self.assertTrue(result.after_banner.startswith(fragments[0]),
                                result.describe())
                for fragment in fragments:
                    self.assertIn(fragment, result.after_banner)
                self.assertEqual(before, s.state())
                self.assertTrue(os.path.exists(old.path))

    def test_a_place_reached_through_a_link_counts_who_controls_its_target(
            self):
        # Root's link in root's directory, but its target lies below a
        # third user's directory: that user may change where it leads.
        other = third_user()
        s = self.shared_scenario(replace={"KILLDIR": "{root}/kd 1"})
        os.makedirs(s.path("third/kd"))
        os.chown(s.path("third"), other.pw_uid, other.pw_gid)
        os.symlink(s.path("third/kd"), s.path("kd"))
        old = s.item("third/kd/old.txt", 10, days=20)
        result = self.run_promptly(s)
        self.assertEqual(1, result.status, result.describe())
        self.assertIn(f"{other.pw_name} may change {s.path('third')} (on the "
                      f"way to KILLDIR {s.path('kd')})", result.after_banner)
        self.assertTrue(os.path.exists(old.path))

    def test_roots_supplementary_groups_are_dropped(self):
        # Cron may start the run with root's groups; acting as the mailer,
        # the run has the mailer's groups only, not a group that may open
        # a directory the mailer may not.
        other = third_user()
        s = self.shared_scenario(replace={"LINK": "#" + link_value()})
        os.makedirs(s.path("grp"))
        os.chown(s.path("grp"), 0, other.pw_gid)
        os.chmod(s.path("grp"), 0o770)
        old = s.item("grp/0001abcd.mo0", 100, days=20)
        s.write_flow(FLO, ["^" + old.path])
        self.shared_file(s, FLO, 0o664)
        result = s.run(timeout=PROMPTLY, groups=[0, other.pw_gid])
        self.assertTrue(result.log_has(acting_as_mailer()), result.describe())
        self.assertTrue(os.path.exists(old.path), result.describe())

    def test_the_one_controller_must_be_a_known_user_outside_group_0(self):
        # Root's own tree but for a spool that one user alone controls:
        # the run would take that user's rights, and refuses them.
        def unnamed(s):
            uid = test_users.unnamed_uid()
            return (uid, uid, [f"\nError: uid {uid} may change "
                               f"{s.path('out')} (on the way to OUTBOUND "
                               f"{s.path('out')}) and has no passwd entry: a "
                               "root run acts only as a user the system "
                               "knows\n"])

        def root_group(s):
            wheel = test_users.root_group_user()
            return (wheel.pw_uid, 0, [
                f"\nError: user {wheel.pw_name} may change {s.path('out')} "
                f"(on the way to OUTBOUND {s.path('out')}) and has group 0 "
                "(root) as primary group: a root run does not act with the "
                "rights of group 0\n"])

        for label, make in (("uid without a passwd entry", unnamed),
                            ("user whose primary group is root", root_group)):
            with self.subTest(label):
                s = self.scenario()
                uid, gid, message = make(s)
                os.chmod(s.root, 0o755)
                for d in ("out", "pkt"):
                    os.chown(s.path(d), uid, gid)
                    os.chmod(s.path(d), 0o770)
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                s.write_flow(FLO, ["^" + old.path])
                before = s.state()
                result = self.run_promptly(s)
                self.assertEqual(1, result.status, result.describe())
                self.assertEqual(message[0], result.after_banner)
                self.assertEqual(before, s.state())

    def test_a_control_file_the_mailer_may_change_makes_the_run_the_mailers(
            self):
        # Root's outbound, but a control file in the mailer's directory:
        # the mailer decides where the run goes, so the run is theirs.
        s = self.scenario(write_control=False)
        os.chmod(s.root, 0o755)
        give_to_mailer(s.path("prog"), SHARED_DIR_MODE)
        for d in ("out", "pkt"):
            os.makedirs(s.path(d), exist_ok=True)
        s.write_control(replace={"LOG": s.path("prog/ostrel.log"),
                                 "LINK": link_value()})
        result = self.run_promptly(s)
        self.assertConsoleError(result, (
            f"\nError: OUTBOUND directory not writable: {s.path('out')}: "
            f"{os.strerror(errno.EACCES)} (acting as user {MAILER})\n"))

    def test_root_keeps_its_rights_where_only_root_may_change_anything(self):
        s = self.scenario()
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        s.write_flow(FLO, ["^" + old.path])
        result = self.run_promptly(s)
        self.assertEqual(0, result.status, result.describe())
        self.assertFalse(any(line.startswith("Acting as user")
                             for line in result.body()), result.describe())
        self.assertFalse(os.path.exists(old.path))


class ControlFileWords(RootRunTest):
    """A root run reads its control file with root's rights, before it
    takes anyone's. Where another user may point the control file's path
    at a file of root's (a link in their directory), a message must not
    show that file's words: it says only the file and the line."""

    SECRET = "root-only-secret-word"

    def planted(self):
        """A link in the mailer's directory to a file only root can read."""
        s = self.scenario(write_control=False)
        os.chmod(s.root, 0o755)
        os.makedirs(s.path("vault"), mode=0o700)
        s.write_raw("vault/shadow", f"{self.SECRET}:x:1:2\n")
        os.makedirs(s.path("spool"))
        give_to_mailer(s.path("spool"), SHARED_DIR_MODE)
        link = s.path("spool/ostrel.ctl")
        os.symlink(s.path("vault/shadow"), link)
        return s, link

    def test_a_file_another_user_may_point_elsewhere_is_not_quoted(self):
        s, link = self.planted()
        for args in ((link,), ("-t", link)):
            with self.subTest(args=args):
                result = self.run_promptly(s, *args)
                self.assertEqual(1, result.status, result.describe())
                said = result.after_banner
                self.assertNotIn(self.SECRET, said + result.text)
                self.assertIn("\nError in line 1: missing value.\n"
                              f"{link}:1:\n", said)

    def test_root_s_own_control_file_is_quoted(self):
        s = self.scenario(write_control=False)
        path = s.write_raw("prog/ostrel.ctl", f"{self.SECRET}:x:1:2\n")
        result = self.run_promptly(s, path)
        self.assertEqual(1, result.status, result.describe())
        self.assertEqual("\nError in line 1: missing value.\n"
                         f"{path}:1: {self.SECRET}:x:1:2\n",
                         result.after_banner)

    def test_a_check_of_a_file_the_mailer_may_change_shows_no_summary(self):
        # A good control file, but in the mailer's directory: the check
        # says whose rights the run takes and keeps the file's words back.
        s = self.shared_scenario()
        give_to_mailer(s.path("prog"), SHARED_DIR_MODE)
        result = self.run_promptly(s, "-t")
        self.assertEqual(0, result.status, result.describe())
        self.assertIn(f"Rights: a root run acts as user {MAILER}",
                      result.after_banner)
        self.assertIn("Summary: not shown", result.after_banner)
        self.assertNotIn("Links:", result.after_banner)

    def test_a_check_says_why_a_root_run_would_not_start(self):
        s = self.shared_scenario()
        os.chmod(s.path("out"), 0o777)
        before = s.snapshot()
        result = self.run_promptly(s, "-t")
        self.assertEqual(1, result.status, result.describe())
        self.assertIn("Rights: a root run would not start", result.text)
        self.assertIn("\nError: Every user may change "
                      f"{s.path('out')}", result.stderr.decode())
        self.assertEqual(before, s.snapshot())


class RootKeepsItsRights(RootRunTest):
    """Root's own places, but another user's directories below them or on
    a flow entry's path: the run keeps root's rights and does not enter
    those directories, says so once, and leaves what is there as it is."""

    def root_scenario(self, **changes):
        s = self.scenario(write_control=False)
        os.chmod(s.root, 0o755)
        s.write_control(replace={"LINK": changes.pop("link", link_value())},
                        **changes)
        return s

    def others_dir(self, s, relpath, mode=0o755):
        other = third_user()
        path = s.path(relpath)
        os.makedirs(path, exist_ok=True)
        os.chown(path, other.pw_uid, other.pw_gid)
        os.chmod(path, mode)
        return path

    def not_entered(self, path):
        return (".Not entered, another user controls it: "
                f"{path} (user {third_user().pw_name})")

    def test_another_users_point_directory_is_not_entered(self):
        s = self.root_scenario(link="2:463/52.1 - 14 - 30")
        target = self.root_only(s, "0001abcd.mo0")
        before = fingerprint(s.path("root-only"))
        point = self.others_dir(s, "out/01cf0034.pnt")
        s.write_flow("out/01cf0034.pnt/00000001.flo", ["^" + target])
        flow = s.read("out/01cf0034.pnt/00000001.flo")
        result = self.run_promptly(s)
        self.assertIn(result.status, (0, 2), result.describe())
        self.assertTrue(result.log_has(self.not_entered(point)),
                        result.describe())
        self.assertEqual(1, result.log.count("Not entered"),
                         result.describe())
        self.assertEqual(before, fingerprint(s.path("root-only")))
        self.assertEqual(flow, s.read("out/01cf0034.pnt/00000001.flo"))

    def test_flow_entry_in_another_users_directory_is_kept(self):
        # Even where missing entries are cut: the file may well be there.
        for killed in ("^{old}", "#{old}"):
            with self.subTest(killed):
                s = self.root_scenario(add=["CLEARNOTEXIST YES"])
                area = self.others_dir(s, "area")
                old = s.item("area/0001abcd.mo0", 1200, days=20)
                fresh = s.item("out/0002abcd.tu0", 700, days=2)
                lines = [killed.format(old=old.path), fresh.path]
                s.write_flow(FLO, lines)
                result = self.run_promptly(s)
                self.assertEqual(0, result.status, result.describe())
                self.assertTrue(result.log_has(self.not_entered(area)),
                                result.describe())
                self.assertTrue(result.log_has(
                    "..Directory not entered. Storing  " + old.path),
                    result.describe())
                self.assertTrue(os.path.exists(old.path))
                self.assertEqual(text_lines(lines), s.read(FLO))

    def test_swapping_a_directory_for_a_link_never_reaches_root_files(self):
        # Another user's directory below a sticky one, on a flow entry's
        # path, swapped for a link to root's files and back while runs go.
        runs = 40
        s = self.root_scenario(link="#" + link_value())
        os.makedirs(s.path("tmp"))
        os.chmod(s.path("tmp"), 0o1777)
        target = self.root_only(s, "0001abcd.mo0")
        before = fingerprint(s.path("root-only"))
        real = self.others_dir(s, "tmp/area.real")
        s.item("tmp/area.real/0001abcd.mo0", 100, days=20)
        os.symlink(s.path("root-only"), s.path("tmp/area.link"))
        other = third_user()
        os.lchown(s.path("tmp/area.link"), other.pw_uid, other.pw_gid)
        entry = s.path("tmp/area/0001abcd.mo0")
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER,
                                    s.path("tmp/area"), real,
                                    s.path("tmp/area.link")])
        try:
            for _ in range(runs):
                s.write_flow(FLO, ["^" + entry])
                result = self.run_promptly(s)
                self.assertIn(result.status, (0, 2), result.describe())
                self.assertEqual(before, fingerprint(s.path("root-only")),
                                 result.describe())
        finally:
            swapper.kill()
            swapper.wait()
        self.assertTrue(os.path.exists(target))


# Swaps argv[1] between the directory argv[2] and the link argv[3] until
# killed (renames by root, standing in for the directory's owner).
SWAPPER = """
import os, sys
name, real, link = sys.argv[1:4]
while True:
    for source in (real, link):
        os.rename(source, name)
        os.rename(name, source)
"""


if __name__ == "__main__":
    unittest.main()

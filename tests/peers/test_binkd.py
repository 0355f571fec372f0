"""Ostrel and binkd on one outbound.

binkd is the mailer that sends our links their mail on Linux, so the
outbound Ostrel cleans is binkd's. These tests run the real binkd on both
ends of a session on 127.0.0.1 (see binkd_peer.py): our node 2:463/68, whose
outbound is the OUTBOUND of Ostrel's control file, and the link 2:463/52.
They show that the two keep out of each other's way through the link's busy
flag, that a poll after a cleaning run delivers exactly what Ostrel kept,
also when binkd runs as an unprivileged user and Ostrel as root, and that
Ostrel cleans what binkd leaves behind after a partial session.

What binkd does, as these tests rely on it: it names and locks the outbound
in lower case (01cf0034.bsy for the link); when it answers, only a busy flag
of exactly that name refuses the session; it ignores trailing white space,
CR included, on flow-file lines; it overwrites the first character of every
line it has sent with "~"; after sending it truncates a "#" file and deletes
a "^" file, and it removes a flow file once every line is done.
"""

import os
import stat
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "scenario"))

from binkd_peer import (LINK_ADDRESS, LINK_BASE, OUR_ADDRESS,  # noqa: E402
                        MAILER_GROUP, MAILER_USER, BinkdMissing, FakePeer,
                        Listener, Mailer, Processes, account_ids, binkd_path,
                        connect, give_tree, open_for_others, session,
                        wait_for)
from caught_run import CaughtRun  # noqa: E402
from harness import ScenarioTest  # noqa: E402

LINK_LINE = "2:463/52 -- 7 -- 7"  # echomail and file echoes: 7 days
SCANNING = "Scanning outbound for 2:463/52.0"
SKIPPED = ".Can't create bsy-flag. Skipped"


class PeerTest(ScenarioTest):

    def setUp(self):
        try:
            binkd_path()
        except BinkdMissing as e:
            self.fail(str(e))
        self.procs = Processes()
        self.addCleanup(self.procs.stop_all)
        self.contents = {}

    def peers(self, s, link_extra=()):
        """Our binkd and the link's, both reaching the other through one
        listener: whoever calls connects there, and the test runs the
        answering side on the accepted connection."""
        listener = Listener()
        self.addCleanup(listener.close)
        ours = Mailer(s.root, "ours", OUR_ADDRESS, s.path("out"))
        ours.configure(LINK_ADDRESS, listener.host)
        link = Mailer(s.root, "link", LINK_ADDRESS, s.path("link/out"))
        link.configure(OUR_ADDRESS, listener.host, extra=link_extra)
        return listener, ours, link

    def cleaner(self, **settings):
        changes = {"LINK": LINK_LINE}
        changes.update(settings)
        return self.scenario(replace=changes)

    def bundle(self, s, name, days, content=None):
        """A file in files/ stamped `days` days ago; returns its path."""
        if content is None:
            content = f"{name} from 2:463/68\n".encode() * 3
        return s.aged_file(f"files/{name}", content, days=days)

    def flow(self, s, slot="f"):
        return s.path(f"out/{LINK_BASE}.{slot}lo")

    def write_flow(self, s, lines, eol="\n", slot="f"):
        s.write_raw(f"out/{LINK_BASE}.{slot}lo",
                    "".join(line + eol for line in lines))

    def read_flow(self, s, slot="f"):
        with open(self.flow(s, slot), "rb") as f:
            return f.read().decode("latin-1")

    def run_ostrel(self, s):
        result = s.run()
        self.assertEqual(0, result.status, result.describe())
        return result

    def assertInOrder(self, expected, lines, context=""):
        """Every expected line appears, in this order, among `lines`."""
        position = 0
        for line in expected:
            try:
                position = lines.index(line, position) + 1
            except ValueError:
                self.fail(f"missing or out of order: {line!r}\n"
                          f"lines: {lines!r}{context}")

    def assertSkippedAsBusy(self, result, flags):
        """Skipped, and the line under it names one of the `flags` (paths)
        as the one that keeps the link busy."""
        lines = result.log_lines()
        self.assertIn(SCANNING, lines, result.describe())
        at = lines.index(SCANNING)
        self.assertEqual(SKIPPED, lines[at + 1], result.describe())
        self.assertIn(lines[at + 2], [
            f"..Link busy: {flag} exists (a mailer or another run has the "
            "link)" for flag in flags], result.describe())
        for line in lines:
            self.assertFalse(line.startswith((".Found", ".Cleaning")),
                             result.describe())

    def received(self, names):
        """{name: content} of files of files/ as remembered before the
        sessions: what a link's inbound holds once they were delivered."""
        return {name: self.contents[name] for name in names}

    def remember(self, s, *names):
        for name in names:
            self.contents[name] = s.read(f"files/{name}")

    def outbound_state(self, s):
        """The outbound and the listed files, less binkd's flags, which it
        touches while it holds them."""
        state = {}
        for part in ("out", "files"):
            for name, value in s.snapshot(part).items():
                if not name.endswith((".bsy", ".csy")):
                    state[f"{part}/{name}"] = value
        return state


class BinkdHoldsTheLink(PeerTest):
    """While binkd is in a session with the link, Ostrel leaves the link
    alone, whichever side of the session our binkd is on."""

    def test_ostrel_skips_the_link_and_changes_nothing(self):
        for side in ("calling", "answering"):
            with self.subTest(side):
                self.check_link_left_alone(side)

    def check_link_left_alone(self, side):
        s = self.cleaner()
        listener, ours, link = self.peers(s)
        old = self.bundle(s, "old.mo0", 10)
        fresh = self.bundle(s, "fresh.we0", 0)
        self.remember(s, "old.mo0", "fresh.we0")
        # CR LF lines, as a DOS-era tosser writes them: binkd reads them
        # all the same.
        self.write_flow(s, ["^" + old, "#" + fresh], eol="\r\n")

        if side == "calling":
            mailer = ours.start_poll(self.procs, LINK_ADDRESS)
            peer = FakePeer(listener.accept(), LINK_ADDRESS)
        else:
            conn = connect(listener)
            mailer = ours.start_answer(self.procs, listener.accept())
            peer = FakePeer(conn, LINK_ADDRESS)
        busy = s.path(f"out/{LINK_BASE}.bsy")
        call = s.path(f"out/{LINK_BASE}.csy")
        try:
            wait_for(lambda: os.path.exists(busy), 15,
                     "binkd to take the link's busy flag")
            before = self.outbound_state(s)
            result = self.run_ostrel(s)
            # binkd makes its call flag too when it calls.
            self.assertSkippedAsBusy(result, [busy, call])
            self.assertEqual(before, self.outbound_state(s))
            self.assertTrue(os.path.exists(busy),
                            "Ostrel removed binkd's busy flag")
            # The calling binkd holds the call flag as well; the answering
            # one has none, and Ostrel must not leave its own behind, or
            # binkd would not call the link any more.
            self.assertEqual(side == "calling", os.path.exists(call))
        finally:
            peer.close()
        self.procs.wait(mailer)
        self.assertFalse(os.path.exists(busy), ours.read_log())
        self.assertFalse(os.path.exists(call), ours.read_log())

        # Nothing was killed: a real session delivers the old bundle too.
        self.assertEqual((0, 0), session(self.procs, ours, link, listener))
        self.assertEqual(self.received(["fresh.we0", "old.mo0"]),
                         link.inbound_files(), link.read_log())
        self.assertFalse(os.path.exists(old))
        self.assertEqual(0, os.path.getsize(fresh))
        self.assertFalse(os.path.exists(self.flow(s)))


class OstrelHoldsTheLink(PeerTest):
    """While Ostrel works on the link, binkd has no session with it."""

    def test_binkd_refuses_the_link_while_ostrel_cleans_it(self):
        # Ostrel is caught in the middle of the link (see caught_run.py);
        # many entries to look up give the catch time, and one more try
        # with more entries makes up for a lost race.
        for attempt, missing in enumerate((3000, 12000)):
            s = self.cleaner(CLEARNOTEXIST="YES")
            listener, ours, link = self.peers(s)
            old = self.bundle(s, "old.mo0", 10)
            old_size = os.path.getsize(old)
            fresh = self.bundle(s, "fresh.we0", 1)
            self.remember(s, "fresh.we0")
            os.makedirs(s.path("many"))
            for i in range(1000):
                s.write_raw(f"many/f{i:04d}.dat", b"")
            gone = [s.path(f"many/gone{i:05d}.su0") for i in range(missing)]
            self.write_flow(s, ["^" + old] + gone + ["#" + fresh])

            with CaughtRun(s, s.path("out"), f"{LINK_BASE}.bsy") as run:
                if not run.caught:
                    result = run.finish()
                    self.assertEqual(0, result.status, result.describe())
                    self.assertIn(SCANNING, result.log_lines(),
                                  result.describe())
                    if attempt == 0:
                        continue
                    self.fail("Ostrel could not be caught holding the "
                              "link's busy flag" + result.describe())
                self.check_binkd_stays_away(listener, ours, link)
                result = run.finish()
            break

        self.assertEqual(0, result.status, result.describe())
        lines = result.log_lines()
        self.assertInOrder(
            [SCANNING, f".Found old echo (10 days) {old} ({old_size})",
             f".Cleaning file {self.flow(s)}",
             f"..Deleting old echo {old} ({old_size})",
             f"..File not found. Cutting  {gone[0]}",
             f"..File not found. Cutting  {gone[-1]}",
             f"..Storing  fresh echo {fresh} ({os.path.getsize(fresh)})"],
            lines, result.describe())
        self.assertNotIn(SKIPPED, lines, result.describe())
        self.assertFalse(os.path.exists(s.path(f"out/{LINK_BASE}.bsy")))
        self.assertFalse(os.path.exists(s.path(f"out/{LINK_BASE}.csy")))
        self.assertEqual(f"#{fresh}\n", self.read_flow(s))

        # Free again: the next session delivers what Ostrel kept.
        self.assertEqual((0, 0), session(self.procs, ours, link, listener))
        self.assertEqual(self.received(["fresh.we0"]),
                         link.inbound_files(), link.read_log())

    def check_binkd_stays_away(self, listener, ours, link):
        # The link calls us: our binkd answers and refuses the session.
        poll = link.start_poll(self.procs, OUR_ADDRESS)
        answer = ours.start_answer(self.procs, listener.accept())
        self.procs.wait(poll)
        self.procs.wait(answer)
        self.assertIn("2:463/52@fidonet busy", ours.read_log())
        self.assertIn("got M_BSY", link.read_log())
        self.assertEqual({}, link.inbound_files())
        self.assertEqual({}, ours.inbound_files())
        # Our binkd is asked to poll the link: it does not even call.
        poll = ours.start_poll(self.procs, LINK_ADDRESS)
        self.procs.wait(poll)
        self.assertFalse(listener.has_pending_call(), ours.read_log())
        self.assertNotIn("call to 2:463/52", ours.read_log())


class BusyFlagCase(PeerTest):
    """Why Ostrel's POSIX build names the busy flag in lower case: binkd
    honours no other spelling."""

    def test_only_the_lower_case_flag_refuses_a_session(self):
        for flag, refused in ((f"{LINK_BASE}.bsy", True),
                              (f"{LINK_BASE.upper()}.BSY", False),
                              (f"{LINK_BASE}.BSY", False)):
            with self.subTest(flag):
                s = self.cleaner()
                listener, ours, link = self.peers(s)
                fresh = self.bundle(s, "fresh.we0", 0)
                self.remember(s, "fresh.we0")
                self.write_flow(s, ["^" + fresh])
                # Made the way Ostrel makes its busy flag: created
                # exclusively, empty.
                os.close(os.open(s.path(f"out/{flag}"),
                                 os.O_CREAT | os.O_EXCL | os.O_WRONLY))

                self.assertEqual((0, 0),
                                 session(self.procs, link, ours, listener))
                if refused:
                    self.assertIn("2:463/52@fidonet busy", ours.read_log())
                    self.assertEqual({}, link.inbound_files())
                    self.assertEqual(f"^{fresh}\n", self.read_flow(s))
                else:
                    self.assertEqual(self.received(["fresh.we0"]),
                                     link.inbound_files(), ours.read_log())
                    self.assertFalse(os.path.exists(fresh))
                self.assertTrue(os.path.exists(s.path(f"out/{flag}")))

    def test_ostrel_skips_a_link_flagged_in_another_case(self):
        # Another tool's upper-case flag does not stop binkd (see above),
        # but Ostrel still keeps away from the link: its exclusive create
        # finds the name in any case.
        s = self.cleaner()
        old = self.bundle(s, "old.mo0", 10)
        self.write_flow(s, ["^" + old])
        s.write_raw(f"out/{LINK_BASE.upper()}.BSY", b"")
        before = self.outbound_state(s)
        result = self.run_ostrel(s)
        self.assertSkippedAsBusy(
            result, [s.path(f"out/{LINK_BASE.upper()}.BSY")])
        self.assertEqual(before, self.outbound_state(s))
        self.assertTrue(s.exists(f"out/{LINK_BASE.upper()}.BSY"))
        self.assertFalse(s.exists(f"out/{LINK_BASE}.csy"))


class DeliveryAfterCleaning(PeerTest):

    def test_poll_delivers_exactly_what_ostrel_kept(self):
        s = self.cleaner()
        listener, ours, link = self.peers(s)
        f = s.path("files")
        sizes = {}

        def make(name, days, content=None):
            path = self.bundle(s, name, days, content)
            sizes[name] = os.path.getsize(path)
            return path

        make("crash.sa0", 0)
        make("old1.mo0", 10)
        make("old2.tu0", 9)
        make("fresh1.we0", 7)  # seven days: not older than the limit
        make("fresh2.th0", 0)
        make("fresh3.fr0", 1)
        make("prog.zip", 1)
        make("prog.tic", 10, b"Area TESTFILES\r\nFile prog.zip\r\n")
        make("doc.zip", 2)
        make("doc.tic", 2, b"Area TESTFILES\r\nFile doc.zip\r\n")
        self.remember(s, *sizes)
        self.write_flow(s, [f"^{f}/crash.sa0"], eol="\r\n", slot="c")
        self.write_flow(s, [
            f"^{f}/old1.mo0",
            f"{f}/old2.tu0",
            f"#{f}/fresh1.we0",
            f"^{f}/fresh2.th0",
            f"{f}/fresh3.fr0",
            f"{f}/prog.zip",
            f"^{f}/prog.tic",
            f"#{f}/doc.zip",
            f"^{f}/doc.tic",
        ], eol="\r\n")

        result = self.run_ostrel(s)
        out = s.path("out")
        self.assertInOrder([
            SCANNING,
            f".Found old echo (10 days) {f}/old1.mo0 ({sizes['old1.mo0']})",
            f".Found old tic  (10 days) {f}/prog.tic ({sizes['prog.tic']})",
            f".Cleaning file {out}/{LINK_BASE}.clo",
            f"..Storing  fresh echo {f}/crash.sa0 ({sizes['crash.sa0']})",
            f".Cleaning file {out}/{LINK_BASE}.flo",
            f"..Deleting old echo {f}/old1.mo0 ({sizes['old1.mo0']})",
            f"..Cutting  old echo {f}/old2.tu0 ({sizes['old2.tu0']})",
            f"..Storing  fresh echo {f}/fresh1.we0 ({sizes['fresh1.we0']})",
            f"..Storing  fresh echo {f}/fresh2.th0 ({sizes['fresh2.th0']})",
            f"..Storing  fresh echo {f}/fresh3.fr0 ({sizes['fresh3.fr0']})",
            f"..Cutting  old file {f}/prog.zip ({sizes['prog.zip']})",
            f"..Deleting old tic  {f}/prog.tic ({sizes['prog.tic']})",
            f"..Storing  fresh file {f}/doc.zip ({sizes['doc.zip']})",
            f"..Storing  fresh tic  {f}/doc.tic ({sizes['doc.tic']})",
        ], result.log_lines(), result.describe())
        self.assertEqual(f"^{f}/crash.sa0\n", self.read_flow(s, "c"))
        self.assertEqual(f"#{f}/fresh1.we0\n^{f}/fresh2.th0\n{f}/fresh3.fr0\n"
                         f"#{f}/doc.zip\n^{f}/doc.tic\n", self.read_flow(s))
        self.assertFalse(os.path.exists(f"{f}/old1.mo0"))
        self.assertFalse(os.path.exists(f"{f}/prog.tic"))

        self.assertEqual((0, 0), session(self.procs, ours, link, listener))
        delivered = ["crash.sa0", "doc.tic", "doc.zip", "fresh1.we0",
                     "fresh2.th0", "fresh3.fr0"]
        self.assertEqual(self.received(delivered),
                         link.inbound_files(), ours.read_log())
        # binkd honoured the prefixes Ostrel wrote back ...
        self.assertEqual(0, os.path.getsize(f"{f}/fresh1.we0"))
        self.assertEqual(0, os.path.getsize(f"{f}/doc.zip"))
        for name in ("crash.sa0", "fresh2.th0", "doc.tic"):
            self.assertFalse(os.path.exists(f"{f}/{name}"), name)
        self.assertEqual(self.contents["fresh3.fr0"],
                         s.read("files/fresh3.fr0"))
        # ... and what Ostrel only cut out of the flow file stayed on disk,
        # unsent.
        self.assertEqual(self.contents["old2.tu0"], s.read("files/old2.tu0"))
        self.assertEqual(self.contents["prog.zip"], s.read("files/prog.zip"))
        self.assertEqual([], sorted(n for n in os.listdir(out)
                                    if n.endswith("lo")))


class UnprivilegedBinkd(PeerTest):
    """binkd runs as an account of its own, which owns the outbound, while
    Ostrel runs as root: a flow file Ostrel rewrites must stay binkd's, or
    binkd could no longer read it, mark what it sent or remove it."""

    def test_rewritten_flow_file_stays_the_mailers(self):
        # Group-writable as a tosser in the mailer's group wants it, and
        # private to the mailer: either way a file rewritten with root's
        # owner or umask would show.
        for mode in (0o664, 0o660):
            with self.subTest(mode=oct(mode)):
                self.check_delivery_as_mailer(mode)

    def check_delivery_as_mailer(self, mode):
        s = self.cleaner()
        # As on a real node, the log and packet directories are the
        # mailer's too: the root run acts as the outbound's owner.
        os.makedirs(s.path("log"))
        s.write_control(replace={"LINK": LINK_LINE,
                                 "LOG": s.path("log/ostrel.log")})
        listener, ours, link = self.peers(s)
        f = s.path("files")
        sizes = {}
        for name, days in (("old1.mo0", 10), ("old2.tu0", 9),
                           ("fresh1.we0", 1), ("fresh2.th0", 0),
                           ("fresh3.fr0", 2)):
            sizes[name] = os.path.getsize(self.bundle(s, name, days))
        self.remember(s, *sizes)
        self.write_flow(s, [
            f"^{f}/old1.mo0",
            f"{f}/old2.tu0",
            f"#{f}/fresh1.we0",
            f"^{f}/fresh2.th0",
            f"{f}/fresh3.fr0",
        ])
        flow = self.flow(s)
        uid, gid = account_ids()
        open_for_others(s.root)
        ours.run_as(MAILER_USER, MAILER_GROUP)
        give_tree(f)
        give_tree(s.path("log"))
        give_tree(s.path("pkt"))
        os.chmod(flow, mode)
        self.assertEqual((uid, gid, mode), self.owners(flow))

        result = self.run_ostrel(s)
        self.assertInOrder([
            SCANNING,
            f".Found old echo (10 days) {f}/old1.mo0 ({sizes['old1.mo0']})",
            f".Cleaning file {flow}",
            f"..Deleting old echo {f}/old1.mo0 ({sizes['old1.mo0']})",
            f"..Cutting  old echo {f}/old2.tu0 ({sizes['old2.tu0']})",
            f"..Storing  fresh echo {f}/fresh1.we0 ({sizes['fresh1.we0']})",
            f"..Storing  fresh echo {f}/fresh2.th0 ({sizes['fresh2.th0']})",
            f"..Storing  fresh echo {f}/fresh3.fr0 ({sizes['fresh3.fr0']})",
        ], result.log_lines(), result.describe())
        self.assertEqual(f"#{f}/fresh1.we0\n^{f}/fresh2.th0\n"
                         f"{f}/fresh3.fr0\n", self.read_flow(s))
        self.assertEqual((uid, gid, mode), self.owners(flow),
                         "the rewritten flow file changed hands")
        self.assertEqual([], s.leftovers())
        self.assertFalse(os.path.exists(f"{f}/old1.mo0"))

        self.assertEqual((0, 0), session(self.procs, ours, link, listener),
                         ours.read_log() + ours.read_stderr())
        self.assertEqual(self.received(["fresh1.we0", "fresh2.th0",
                                        "fresh3.fr0"]),
                         link.inbound_files(), ours.read_log())
        for text in (ours.read_log(), ours.read_stderr()):
            for line in text.splitlines():
                lower = line.lower()
                for sign in ("permission denied", "cannot open",
                             "can't open"):
                    self.assertNotIn(sign, lower, text)
        # binkd, as its own user, did with the flow file what it does
        # after sending: truncated the "#" file, deleted the "^" one and
        # removed the flow file with every line done ...
        self.assertEqual(0, os.path.getsize(f"{f}/fresh1.we0"))
        self.assertFalse(os.path.exists(f"{f}/fresh2.th0"))
        self.assertEqual(self.contents["fresh3.fr0"],
                         s.read("files/fresh3.fr0"))
        self.assertFalse(os.path.exists(flow), ours.read_log())
        # ... and what Ostrel cut out stayed on disk, unsent.
        self.assertEqual(self.contents["old2.tu0"], s.read("files/old2.tu0"))

    @staticmethod
    def owners(path):
        st = os.stat(path)
        return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)


class PartlySentFlowFile(PeerTest):
    """binkd marks the lines it has sent with "~" and keeps a flow file
    whose other lines are still to go; Ostrel cleans such a file."""

    def test_sent_lines_are_cut_or_kept(self):
        # With CLEARSENT NO a "~" line is only a missing file, which
        # CLEARNOTEXIST decides.
        cases = (
            ("YES", "NO", "File already sent. Cutting  ", False),
            ("NO", "NO", "File not found. Storing  ", True),
            ("NO", "YES", "File not found. Cutting  ", False),
        )
        for clearsent, clearnotexist, decision, kept in cases:
            with self.subTest(CLEARSENT=clearsent,
                              CLEARNOTEXIST=clearnotexist):
                self.check_partly_sent(clearsent, clearnotexist, decision,
                                       kept)

    def check_partly_sent(self, clearsent, clearnotexist, decision, kept):
        s = self.cleaner(CLEARSENT=clearsent, CLEARNOTEXIST=clearnotexist)
        # The link skips (without destroying) the "held" files in the first
        # session, so that binkd leaves them in the flow file.
        listener, ours, link = self.peers(s, link_extra=["skip all 0 held*"])
        f = s.path("files")
        for name, days in (("a.mo0", 0), ("b.tu0", 0), ("c.we0", 0),
                           ("held1.fr0", 10), ("held2.sa0", 1)):
            self.bundle(s, name, days)
        self.remember(s, "a.mo0", "b.tu0", "c.we0", "held1.fr0", "held2.sa0")
        self.write_flow(s, [f"^{f}/a.mo0", f"#{f}/b.tu0", f"{f}/c.we0",
                            f"^{f}/held1.fr0", f"#{f}/held2.sa0"])

        self.assertEqual((0, 0), session(self.procs, ours, link, listener))
        self.assertEqual(self.received(["a.mo0", "b.tu0", "c.we0"]),
                         link.inbound_files(), link.read_log())
        # The first character of each sent line became "~", whatever it was.
        sent = [f"~{f}/a.mo0", f"~{f}/b.tu0", f"~{f[1:]}/c.we0"]
        self.assertEqual("".join(line + "\n" for line in sent)
                         + f"^{f}/held1.fr0\n#{f}/held2.sa0\n",
                         self.read_flow(s))

        result = self.run_ostrel(s)
        size = len(self.contents["held1.fr0"])
        self.assertInOrder(
            [SCANNING,
             f".Found old echo (10 days) {f}/held1.fr0 ({size})",
             f".Cleaning file {s.path('out')}/{LINK_BASE}.flo"]
            + [f"..{decision}{line}" for line in sent]
            + [f"..Deleting old echo {f}/held1.fr0 ({size})",
               f"..Storing  fresh echo {f}/held2.sa0 "
               f"({len(self.contents['held2.sa0'])})"],
            result.log_lines(), result.describe())
        self.assertEqual("".join(line + "\n" for line in sent if kept)
                         + f"#{f}/held2.sa0\n", self.read_flow(s))
        self.assertFalse(os.path.exists(f"{f}/held1.fr0"))

        # The link takes everything now: only the fresh held file goes, the
        # "~" lines are not sent again, and the flow file is done.
        link.configure(OUR_ADDRESS, listener.host)
        self.assertEqual((0, 0), session(self.procs, ours, link, listener))
        self.assertEqual(
            self.received(["a.mo0", "b.tu0", "c.we0", "held2.sa0"]),
            link.inbound_files(), ours.read_log())
        self.assertEqual(0, os.path.getsize(f"{f}/held2.sa0"))
        self.assertFalse(os.path.exists(self.flow(s)))


if __name__ == "__main__":
    unittest.main()

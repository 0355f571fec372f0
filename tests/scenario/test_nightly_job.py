"""The run as a scheduler starts it on a real node, night after night.

Cron or a systemd timer starts the cleaner with nobody watching: two starts
may overlap, the console may go away, the service manager may stop the run,
and the control file may name directories the node no longer has. Each
scenario starts the real executable and, where it matters, talks to it
with real signals and real pipes.

Holding a run in the middle of a link: with -L every log line is copied
to standard output; a pipe nobody reads fills up and the run waits in its
next console write, busy flag in place, until the pipe is read.

The main address is 2:463/68; links are in net 463 (their normal flow file
is out/01cfXXXX.flo) unless a case says otherwise. Bundles called old are
20 days old with echomail kept 14 days.
"""

import collections
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "crash"))

import crash_lib  # noqa: E402
import test_users  # noqa: E402
from harness import (START_LINE, OutboundTest, box_names,  # noqa
                     busy_name, call_name, child_env, flow_name, netmail,
                     netmail_name, normalise_log, parse_summary, read_packets,
                     text_lines, today_day_number)

# Longest a single run of these scenarios may take before it counts as
# hung; only there to keep a hung run from blocking the suite.
HUNG = 120

# Missing entries after the old bundle of a held link: each is logged
# while the link is cleaned, far more text than a pipe holds.
FILLER_ENTRIES = 3000


def already_running(path):
    # The blank before the line feed is part of the message.
    return f"\nError: Already running with file {path} \n"


def not_found(keyword, path):
    return f"\nError: {keyword} directory not found: {path}\n"


def start(s, *args, stderr=subprocess.DEVNULL):
    return subprocess.Popen([s.exe] + list(args), cwd=s.root,
                            env=child_env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=stderr)


def log_lines(s):
    """Every line of the log, time stamps removed, empty lines dropped."""
    if not os.path.isfile(s.log_path):
        return []
    with open(s.log_path, "rb") as f:
        text = normalise_log(f.read().decode("latin-1"))
    return [line for line in text.split("\n") if line != ""]


def requests_per_link(s):
    """How often each link is named as the sender of a request packet."""
    return collections.Counter(p.origin for p in read_packets(s))


def listed_links(s, relpath):
    """How often each address appears in a pause list."""
    with open(s.path(relpath), "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    return collections.Counter(line.split()[0] for line in lines if line)


def tree(path):
    """Every file and directory below `path`: names, and for files their
    bytes, modification time, owner, group and mode; directories by name,
    owner, group and mode, since flags coming and going change their
    times."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(path):
        rel = os.path.relpath(dirpath, path)
        for d in dirnames:
            st = os.lstat(os.path.join(dirpath, d))
            found[os.path.normpath(os.path.join(rel, d)) + "/"] = (
                st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode))
        for name in filenames:
            full = os.path.join(dirpath, name)
            st = os.lstat(full)
            with open(full, "rb") as f:
                data = f.read()
            found[os.path.normpath(os.path.join(rel, name))] = (
                data, st.st_mtime_ns, st.st_uid, st.st_gid,
                stat.S_IMODE(st.st_mode))
    return found


class NightlyTest(OutboundTest):

    def held_link(self, s, address="2:463/52"):
        """A flow file whose cleaning fills a console pipe: an old bundle,
        then entries whose files do not exist (each logged, each kept).
        Returns the lines the flow file keeps."""
        old = s.item(f"bundles/{address.replace(':', '.').replace('/', '.')}"
                     ".mo0", 1200, days=20)
        missing = [s.path(f"out/gone{i:05d}.zip")
                   for i in range(FILLER_ENTRIES)]
        s.write_flow(flow_name(address), ["^" + old.path] + missing)
        return missing


class OneRunAtATime(NightlyTest):

    def test_second_run_stops_while_the_first_holds_the_control_file(self):
        # The lock is on the file, not on its name; the message names the
        # control file by its full path. (label, arguments of the first
        # run, of the second run, started in the program directory; None
        # stands for the absolute path of the control file.)
        cases = [
            ("default control file", [], []),
            ("named by its path", [None], [None]),
            ("named relative to where it starts", [None], ["ostrel.ctl"]),
            ("default, then named by its path", [], [None]),
        ]
        t = today_day_number()
        for label, first_args, second_args in cases:
            with self.subTest(label):
                s = self.scenario(write_control=False)
                s.write_control(
                    replace={"LINK": "2:463/52 pw 14 - 30",
                             "ECHOLIST": "echo.lst"},
                    add=["LINK 2:463/53 pw 14 - 30"])
                self.held_link(s, "2:463/52")
                other = s.item("out/0002abcd.mo0", 900, days=20)
                s.write_flow(flow_name("2:463/53"), ["^" + other.path])

                def argv(args):
                    return [s.control_path if a is None else a
                            for a in args]
                first = self.hold(s, *argv(first_args))
                try:
                    self.assertTrue(s.exists(busy_name("2:463/52")),
                                    s.listdir("out"))
                    # The first run cannot move while its console is full,
                    # so whatever changes now is the second run's doing.
                    before = (s.state(), s.read("ostrel.log"))
                    second = s.run(*argv(second_args), cwd=s.prog,
                                   timeout=30)
                    after = (s.state(), s.read("ostrel.log"))
                finally:
                    status = self.drain(first)
                self.assertConsoleError(second,
                                        already_running(s.control_path))
                self.assertEqual(before, after)
                self.assertEqual(0, status)
                # Only the first run's lines, once, and only its packets.
                lines = log_lines(s)
                self.assertEqual(1, lines.count(START_LINE), lines[:5])
                self.assertTrue(lines[-1].startswith("Ending. Active "),
                                lines[-3:])
                self.assertEqual({"2:463/52.0": 1, "2:463/53.0": 1},
                                 requests_per_link(s))
                self.assertEqual(text_lines([f"2:463/52.0 {t}",
                                             f"2:463/53.0 {t}"]),
                                 s.read("prog/echo.lst"))
                self.assertNoLeftovers(s)

    def test_lock_file_made_a_moment_before_by_another_run_is_locked(self):
        # The other run made the lock file between this run's look and its
        # creation, and has not locked it yet: the lock decides, not the
        # creation that found the name taken.
        shim_dir = tempfile.mkdtemp(prefix="ostrel-shim-")
        self.addCleanup(shutil.rmtree, shim_dir, True)
        shim = crash_lib.build_shim(shim_dir)
        s = self.scenario()
        result = s.run(env=crash_lib.shim_env(
            shim, s.exe, TAKEN_FIRST="ostrel.log.lck"))
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual(result.printed_summary, result.after_banner,
                         result.describe())
        self.assertTrue(os.path.exists(s.log_path + ".lck"))

    def test_runs_started_together_ask_for_each_link_once(self):
        links = [f"2:5020/{node}.0" for node in range(1, 101)]
        s = self.scenario(write_control=False)
        s.write_control(replace={"LINK": None, "ECHOLIST": "echo.lst"},
                        add=[f"LINK {a[:-2]} pw 14 - 30" for a in links])
        for node in range(1, 101):
            bundle = s.item(f"bundles/{node:04x}abcd.mo0", 1200, days=20)
            s.write_flow(flow_name(f"2:5020/{node}"), ["^" + bundle.path])
        procs = [start(s, stderr=subprocess.PIPE),
                 start(s, stderr=subprocess.PIPE)]
        outputs = []
        for proc in procs:
            try:
                # The console is both streams; either may carry the
                # message.
                outputs.append(b"".join(proc.communicate(timeout=HUNG))
                               .decode("latin-1"))
            except subprocess.TimeoutExpired:
                for p in procs:
                    p.kill()
                    p.communicate()
                self.fail(f"a run was still going after {HUNG} seconds")
        stopped = 0
        message = already_running(s.control_path)
        for proc, out in zip(procs, outputs):
            if proc.returncode == 1 and message in out:
                stopped += 1
            else:
                self.assertEqual(0, proc.returncode, out)
                self.assertNotIn("Already running", out)
        self.assertLessEqual(stopped, 1)
        expected = collections.Counter(links)
        self.assertEqual(expected, listed_links(s, "prog/echo.lst"))
        self.assertEqual(expected, requests_per_link(s))
        self.assertEqual({"Areafix"},
                         {p.to_name for p in read_packets(s)})
        self.assertNoLeftovers(s)


class ConsoleThatGoesAway(NightlyTest):

    def test_run_completes_when_its_console_is_closed_after_one_line(self):
        # As with "ostrelx -L | head -1": everything after the first line
        # meets a closed pipe. Each link's flow file lists its old bundle
        # many times without a prefix, so every line is cut and the copy
        # of the log is far longer than a pipe holds.
        links = [f"2:463/{node}" for node in range(52, 58)]
        s = self.scenario(write_control=False)
        s.write_control(replace={"LINK": None},
                        add=[f"LINK {a} - 14 - 30" for a in links])
        kept = {}
        for i, address in enumerate(links):
            old = s.item(f"bundles/{i:04x}abcd.mo0", 1200, days=20)
            fresh = s.item(f"bundles/{i:04x}abcd.tu0", 700, days=2)
            s.write_flow(flow_name(address), [old.path] * 400 + [fresh.path])
            kept[address] = fresh.path
        proc = start(s, "-L")
        try:
            proc.stdout.readline()
        finally:
            proc.stdout.close()
        try:
            status = proc.wait(timeout=HUNG)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            self.fail(f"the run was still going after {HUNG} seconds")
        self.assertEqual(0, status)
        lines = log_lines(s)
        self.assertTrue(lines and lines[-1].startswith("Ending. Active "),
                        lines[-3:])
        self.assertEqual([f"Scanning outbound for {a}.0" for a in links],
                         [x for x in lines if x.startswith("Scanning ")])
        for address in links:
            self.assertEqual(text_lines([kept[address]]),
                             s.read(flow_name(address)), address)
        self.assertNoLeftovers(s)


class StoppedBySignal(NightlyTest):

    def test_signal_stops_the_run_after_the_current_link(self):
        # 2:463/51 is done before the signal comes and has asked Areafix
        # to pause it; 2:463/52 is being cleaned when the signal comes;
        # 2:463/53 is never reached.
        t = today_day_number()
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                s = self.scenario(write_control=False)
                s.write_control(
                    replace={"LINK": None, "ECHOLIST": "echo.lst",
                             "FLAG": s.path("flag")},
                    add=["LINK 2:463/51 pw 14 - 30",
                         "LINK 2:463/52 - 14 - 30",
                         "LINK 2:463/53 pw 14 - 30",
                         f"KILLFILE {s.path('spool')}/*.bak 12"])
                done = s.item("bundles/0001abcd.mo0", 1200, days=20)
                s.write_flow(flow_name("2:463/51"), ["^" + done.path])
                kept = self.held_link(s, "2:463/52")
                later = s.item("bundles/0003abcd.mo0", 1200, days=20)
                s.write_flow(flow_name("2:463/53"), ["^" + later.path])
                expired = s.aged_file("spool/old.bak", b"x", hours=30)
                later_before = tree(s.path("bundles"))["0003abcd.mo0"]
                later_flow = s.snapshot("out")["01cf0035.flo"]

                proc = self.hold(s)
                try:
                    self.assertTrue(s.exists(busy_name("2:463/52")),
                                    s.listdir("out"))
                    proc.send_signal(signum)
                finally:
                    status = self.drain(proc)

                self.assertEqual(128 + signum, status)
                lines = log_lines(s)
                self.assertTrue(len(lines) >= 2, lines)
                self.assertEqual(f"Interrupted by signal {int(signum)}",
                                 lines[-3], lines[-4:])
                # What the run did before it stopped: the one link it
                # finished, and the one it was stopped in.
                self.assertEqual(2, (parse_summary(lines[-2]) or {}).get(
                    "links"), lines[-4:])
                self.assertTrue(lines[-1].startswith("Ending. Active "),
                                lines[-1])
                self.assertTrue(lines[-1].endswith(" secs."), lines[-1])
                self.assertEqual(["Scanning outbound for 2:463/51.0",
                                  "Scanning outbound for 2:463/52.0"],
                                 [x for x in lines
                                  if x.startswith("Scanning ")])
                self.assertFalse(any(x.startswith("Checking files ")
                                     for x in lines), lines[-4:])
                # The held link was cleaned whole, the later one not at
                # all.
                self.assertEqual(text_lines(kept),
                                 s.read(flow_name("2:463/52")))
                self.assertEqual(later_flow,
                                 s.snapshot("out")["01cf0035.flo"])
                self.assertFalse(os.path.exists(done.path))
                self.assertEqual(later_before,
                                 tree(s.path("bundles"))["0003abcd.mo0"])
                self.assertTrue(os.path.exists(expired))
                self.assertNoLeftovers(s)
                # The request sent before the stop is remembered.
                self.assertEqual({"2:463/51.0": 1}, requests_per_link(s))
                self.assertEqual(text_lines([f"2:463/51.0 {t}"]),
                                 s.read("prog/echo.lst"))
                self.assertTrue(s.exists("flag"))


class MisconfiguredNode(NightlyTest):

    def test_outbound_or_packet_directory_that_is_no_directory(self):
        # (label, keyword, what stands at the path named)
        cases = [
            ("outbound missing", "OUTBOUND", None),
            ("outbound is a file", "OUTBOUND", b"not a directory\n"),
            ("packet directory missing", "PKTDIR", None),
            ("packet directory is a file", "PKTDIR", b""),
        ]
        for label, keyword, content in cases:
            with self.subTest(label):
                s = self.scenario(write_control=False)
                path = s.path("elsewhere")
                if content is not None:
                    s.write_raw("elsewhere", content)
                s.write_control(replace={
                    keyword: path, "LINK": "2:463/52 pw 14 fpw 30",
                    "REPORT": "report.txt", "ECHOLIST": "echo.lst",
                    "FLAG": s.path("flag")})
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                s.write_flow(flow_name("2:463/52"), ["^" + old.path])
                before = s.state()
                result = s.run()
                self.assertConsoleError(result, not_found(keyword, path))
                self.assertFalse(any(x.startswith("Scanning outbound")
                                     for x in result.log_lines()),
                                 result.describe())
                self.assertFalse(s.exists("prog/report.txt"))
                self.assertEqual(before, s.state())


class BusyFlagNotMade(NightlyTest):

    def test_reason_is_logged_unless_the_flag_is_already_there(self):
        # (label, link, flag made by the mailer or None, reason expected)
        cases = [
            ("point directory missing", "2:463/52.10", None, True),
            ("zone directory missing", "1:123/45", None, True),
            ("point in a missing zone", "1:123/45.6", None, True),
            ("busy flag of the mailer", "2:463/52", "bsy", False),
            ("call flag of the mailer", "2:463/52", "csy", False),
        ]
        for label, address, flag, reason in cases:
            with self.subTest(label):
                s = self.scenario(replace={"LINK": address + " - 14 - 30"})
                if flag is not None:
                    name = (busy_name if flag == "bsy" else call_name)(
                        address)
                    s.aged_file(name, b"binkd 4711\n", days=0)
                before = s.state()
                result = s.run()
                point = address if "." in address else address + ".0"
                expected = ["Scanning outbound for " + point,
                            ".Can't create bsy-flag. Skipped"]
                if reason:
                    expected.append("..Can't create "
                                    + s.path(call_name(address))
                                    + ": No such file or directory")
                else:
                    expected.append(f"..Link busy: {s.path(name)} exists "
                                    "(a mailer or another run has the "
                                    "link)")
                self.assertBody(result, expected)
                self.assertEqual(before, s.state())


class NokillLeavesTheOutbound(NightlyTest):

    def test_nothing_under_outbound_and_boxes_changes(self):
        s = self.scenario(write_control=False)
        s.write_control(
            replace={"LINK": None, "BOXES": s.path("boxes")},
            add=["LINK S2:463/52 - 14 - 30",
                 "LINK 2:463/53 - 14 - 30 5",
                 "LINK 2:463/54.1 - 14 - 30",
                 "LINK 1:123/45 - 14 - 30",
                 "LINK 2:463/55 - 14 - 30",
                 f"KILLFILE {s.path('spool')}/*.bak 12"])

        # 2:463/52 sorts its flow file: a TIC before its file, packets
        # after the files, bundles scattered.
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        fresh = s.item("out/0002abcd.tu0", 700, days=2)
        pkt = s.item("out/abcd0001.pkt", 300, days=1)
        b_zip = s.item("files/b.zip", 400, days=1)
        b_tic = s.tic("tics/b.tic", "b.zip", days=1)
        a_zip = s.item("files/a.zip", 500, days=1)
        a_tic = s.tic("tics/a.tic", "a.zip", days=40)
        readme = s.item("files/readme.txt", 60, days=3)
        flo = s.path(flow_name("2:463/52"))
        s.write_flow(flow_name("2:463/52"), [
            "#" + b_tic.path, "^" + old.path, b_zip.path, "^" + pkt.path,
            a_zip.path, "#" + fresh.path, "^" + a_tic.path, readme.path])

        # 2:463/53: CR LF lines, blank lines, only blank lines, and
        # netmail older than its five days.
        echo53 = s.item("out/0003abcd.we0", 900, days=20)
        zip53 = s.item("files/c.zip", 100, days=1)
        note53 = s.item("files/note.txt", 80, days=1)
        clo = s.path(flow_name("2:463/53", "c"))
        dlo = s.path(flow_name("2:463/53", "d"))
        hlo = s.path(flow_name("2:463/53", "h"))
        s.write_flow(flow_name("2:463/53", "c"),
                     ["^" + echo53.path, zip53.path], eol="\r\n")
        s.write_raw(flow_name("2:463/53", "d"), b"\n\n\r\n\n")
        s.write_flow(flow_name("2:463/53", "h"),
                     ["", "", note53.path, "", ""])
        hut = s.item(netmail_name("2:463/53", "h"), 300, days=10)

        # Empty point and zone directories of links with nothing to send.
        os.makedirs(s.path("out/01cf0036.pnt"))
        os.makedirs(s.path("out.001"))

        # 2:463/55 has only its file boxes.
        box3, box9 = box_names("2:463/55")[2], box_names(
            "2:463/55", domain="fidonet")[8]
        boxed = s.item(box3 + "/0004abcd.th0", 800, days=20)
        hold_zip = s.item(box9 + "/hold.zip", 900, days=1)
        hold_tic = s.tic(box9 + "/hold.tic", "hold.zip", days=40)

        expired = s.aged_file("spool/old.bak", b"x", hours=30)
        if os.geteuid() == 0:
            # Owners and modes of the mailer's files must stay too.
            uid, gid = test_users.mailer_ids()
            # (A box directory of theirs below root's would not be
            # entered: another user's directory.)
            for path in (flo, clo, hlo, old.path):
                os.chown(path, uid, gid)
                os.chmod(path, 0o664)
        before = {d: tree(s.path(d)) for d in ("out", "out.001", "boxes")}

        result = s.run("-n")
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual(before, {d: tree(s.path(d))
                                  for d in ("out", "out.001", "boxes")})
        self.assertNoLeftovers(s)

        body = result.body()
        self.assertIsNotNone(body, result.describe())

        def lines_of(heading):
            """The lines of one link, from its heading to the next."""
            self.assertIn(heading, body, result.describe())
            i = body.index(heading)
            j = i + 1
            while j < len(body) and not body[j].startswith(
                    ("Scanning ", "Checking ")):
                j += 1
            return body[i:j]

        # As a kill run would clean the sorted file: the packet, the
        # bundles, each file followed by its TIC, the rest.
        self.assertEqual([
            "Scanning outbound for 2:463/52.0",
            f".Found old echo (20 days) {old}",
            f".Found old tic  (40 days) {a_tic}",
            ".Processing file " + flo,
            f"..Storing  file {pkt}",
            f"..Storing  old echo {old}",
            f"..Storing  fresh echo {fresh}",
            f"..Storing  fresh file {b_zip}",
            f"..Storing  fresh tic  {b_tic}",
            f"..Storing  old file {a_zip}",
            f"..Storing  old tic  {a_tic}",
            f"..Storing  file {readme}"],
            lines_of("Scanning outbound for 2:463/52.0"))
        self.assertEqual([
            "Scanning outbound for 2:463/53.0",
            f".Found old netmail (10 days) {hut}",
            f".Found old echo (20 days) {echo53}",
            ".Processing file " + clo,
            f"..Storing  old echo {echo53}",
            f"..Storing  file {zip53}",
            ".Processing file " + dlo,
            "..Deleting empty ?lo file " + dlo,
            ".Processing file " + hlo,
            f"..Storing  file {note53}"],
            lines_of("Scanning outbound for 2:463/53.0"))
        self.assertEqual(["Scanning outbound for 2:463/54.1"],
                         lines_of("Scanning outbound for 2:463/54.1"))
        self.assertEqual(["Scanning outbound for 1:123/45.0"],
                         lines_of("Scanning outbound for 1:123/45.0"))
        self.assertEqual([
            "Scanning outbound for 2:463/55.0",
            f".Found old echo (20 days) {boxed}",
            f".Found old tic  (40 days) {hold_tic}",
            ".Processing box " + s.path(box3),
            f"..Storing  old echo {boxed}",
            ".Processing box " + s.path(box9),
            f"..Storing  old file {hold_zip}",
            f"..Storing  old tic  {hold_tic}"],
            lines_of("Scanning outbound for 2:463/55.0"))
        # Housekeeping is no outbound work: it runs in nokill runs too.
        checking = f"Checking files {s.path('spool')}/*.bak for expired time"
        self.assertEqual([checking,
                          f".Removing old (30 hours) file {expired}"],
                         lines_of(checking))
        self.assertFalse(os.path.exists(expired))


class ByteOrderMark(NightlyTest):

    def test_mark_at_the_start_of_a_file_is_skipped(self):
        # Files saved by a Windows editor. The link takes its passwords
        # from the password list and has old echomail and an old TIC.
        # (label, files starting with the mark, robots asked)
        bom = "\xef\xbb\xbf"
        t = today_day_number()
        cases = [
            ("control file", {"control"}, ["Areafix", "Allfix"]),
            ("password list", {"passwords"}, ["Areafix", "Allfix"]),
            ("echo pause list", {"echolist"}, ["Allfix"]),
            ("file echo pause list", {"fecholist"}, ["Areafix"]),
            ("all of them", {"control", "passwords", "echolist",
                             "fecholist"}, []),
        ]
        for label, marked, robots in cases:
            with self.subTest(label):
                s = self.scenario(write_control=False)

                def mark(what, text):
                    return (bom if what in marked else "") + text
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                zip_ = s.item("files/a.zip", 500, days=1)
                tic = s.tic("tics/a.tic", "a.zip", days=31)
                s.write_flow(flow_name("2:463/52"),
                             ["^" + old.path, zip_.path, "^" + tic.path])
                s.write_raw("prog/passwords.lst",
                            mark("passwords", "2:463/52 secret\n"))
                lists = {}
                for what, name in (("echolist", "echo.lst"),
                                   ("fecholist", "fecho.lst")):
                    if what in marked:
                        s.write_raw("prog/" + name,
                                    mark(what, f"2:463/52.0 {t - 3}\n"))
                        lists[name] = f"2:463/52.0 {t - 3}"
                    else:
                        lists[name] = f"2:463/52.0 {t}"
                lines = s.control_lines(replace={
                    "LINK": "2:463/52 * 14 * 30",
                    "PASSWORDLST": "passwords.lst",
                    "ECHOLIST": "echo.lst", "FECHOLIST": "fecho.lst"})
                # The first line is a keyword the run cannot do without.
                self.assertTrue(lines[0].startswith("ADDRESS "))
                lines[0] = mark("control", lines[0])
                s.write_control(lines)
                result = s.run()
                self.assertEqual(0, result.status, result.describe())
                self.assertPackets(s, result, [
                    netmail("2:463/52.0", "2:463/68.0", robot, "SysOp",
                            "secret", "PAUSE", packet_origin="2:463/52.0")
                    for robot in robots])
                for robot, category in (("Areafix", "echoes"),
                                        ("Allfix", "fileechoes")):
                    self.assertEqual(
                        robot not in robots,
                        result.log_has(".Link already paused for "
                                       + category), result.describe())
                for name, line in lists.items():
                    # Whether the mark is written back is the writer's
                    # choice; the line must be read and kept.
                    data = s.read("prog/" + name)
                    if data.startswith(bom.encode("latin-1")):
                        data = data[3:]
                    self.assertEqual(text_lines([line]), data, name)


if __name__ == "__main__":
    unittest.main()

"""Pause and unlink: requests to Areafix and Allfix, the pause lists that
remember them between runs, and the flag file.

The main address is 2:463/68; the link is 2:463/52 with echoes kept 14
days and files 30. Old echomail is a 20-day-old bundle, an old file echo a
fresh file with its 31-day-old TIC. The pause lists are prog/echo.lst and
prog/fecho.lst; days are day numbers (days since 1 January 1980).
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (OutboundTest, flow_name, netmail,  # noqa: E402
                     read_packets, today_day_number)
from harness import fix_request as request  # noqa: E402

LINK = "2:463/52"
MAIN = "2:463/68.0"
ECHOLIST = "prog/echo.lst"
FECHOLIST = "prog/fecho.lst"
SUPERUSER = "2:463/68.5 secret"


def superuser_request(robot, command, link="2:463/52.0", **kw):
    # A packet from the superuser: its password is checked against the
    # superuser's node, not the link's.
    return (f".Generating pause message to {robot} from {link}",
            netmail("2:463/68.5", MAIN, robot, "SUPERUSER", "secret",
                    f"%FROM {link}\r{command}", packet_origin="2:463/68.5",
                    password="secret", **kw))


def list_bytes(lines):
    return "".join(line + "\n" for line in lines).encode("latin-1")


class PauseTest(OutboundTest):

    def pause_scenario(self, link=f"{LINK} pw 14 fpw 30", old=("echo",),
                       settings=None, add=(), echolist=None, fecholist=None):
        """A scenario with old items of the kinds in `old` for `link`.

        "{root}" in a setting stands for the scenario's directory.
        """
        s = self.scenario()
        address = link.split()[0].lstrip("#NSPnsp")
        lines = []
        if "echo" in old:
            lines.append("^" + s.item("out/0001abcd.mo0", 1200,
                                      days=20).path)
        if "tic" in old:
            lines += [s.item("files/a.zip", 500, days=1).path,
                      "^" + s.tic("tics/a.tic", "a.zip", days=31).path]
        if lines:
            s.write_flow(flow_name(address), lines)
        for relpath, content in ((ECHOLIST, echolist),
                                 (FECHOLIST, fecholist)):
            if content is not None:
                s.write_raw(relpath, content)
        replace = {"LINK": link, "ECHOLIST": "echo.lst",
                   "FECHOLIST": "fecho.lst", "FLAG": s.path("flag")}
        replace.update({k: v.format(root=s.root)
                        for k, v in (settings or {}).items()})
        s.write_control(replace=replace, add=list(add))
        return s

    def assertRequests(self, s, result, expected):
        """Exactly these messages, announced in the log in this order."""
        self.assertPackets(s, result, [fields for _, fields in expected])
        generating = [x for x in result.log_lines()
                      if x.startswith(".Generating ")]
        self.assertEqual([log for log, _ in expected], generating,
                         result.describe())
        self.assertNoLeftovers(s)

    def assertList(self, s, relpath, lines):
        if lines is None:
            self.assertFalse(s.exists(relpath), relpath)
        else:
            self.assertEqual(list_bytes(lines), s.read(relpath), relpath)


class Requests(PauseTest):

    def test_request_by_trigger_and_password(self):
        # (label, link, old items, settings, expected requests)
        cases = [
            ("old echomail: echoes only", "2:463/52 pw 14 fpw 30",
             ("echo",), {}, [request("Areafix", "pw", "PAUSE")]),
            ("old TIC: file echoes only", "2:463/52 pw 14 fpw 30",
             ("tic",), {}, [request("Allfix", "fpw", "PAUSE")]),
            ("both old: echoes first", "2:463/52 pw 14 fpw 30",
             ("echo", "tic"), {},
             [request("Areafix", "pw", "PAUSE"),
              request("Allfix", "fpw", "PAUSE")]),
            ("kill all, old echomail: both", "#2:463/52 pw 14 fpw 30",
             ("echo",), {},
             [request("Areafix", "pw", "PAUSE"),
              request("Allfix", "fpw", "PAUSE")]),
            ("kill all, old TIC: both", "#2:463/52 pw 14 fpw 30",
             ("tic",), {},
             [request("Areafix", "pw", "PAUSE"),
              request("Allfix", "fpw", "PAUSE")]),
            ("'-' keeps a category out", "#2:463/52 - 14 fpw 30",
             ("echo",), {}, [request("Allfix", "fpw", "PAUSE")]),
            ("'-' for the old category: nothing", "2:463/52 pw 14 - 30",
             ("tic",), {}, []),
            ("items kept still pause", "2:463/52 pw N14 fpw N30",
             ("echo", "tic"), {},
             [request("Areafix", "pw", "PAUSE"),
              request("Allfix", "fpw", "PAUSE")]),
            ("unlink with commands holding blanks",
             "2:463/52 pw U14 fpw U30", ("echo", "tic"),
             {"AREAFIX": "Areafix PAUSE %-ALL",
              "ALLFIX": "Allfix %PASSIVE %DELETE ALL"},
             [request("Areafix", "pw", "%-ALL", unlink=True),
              request("Allfix", "fpw", "%DELETE ALL", unlink=True)]),
            ("unlink echoes, pause file echoes", "#2:463/52 pw U14 fpw 30",
             ("echo",), {"AREAFIX": "Areafix PAUSE %-ALL"},
             [request("Areafix", "pw", "%-ALL", unlink=True),
              request("Allfix", "fpw", "PAUSE")]),
            ("empty passwords", "#2:463/52 -- 14 -- 30", ("echo",), {},
             [request("Areafix", "", "PAUSE"),
              request("Allfix", "", "PAUSE")]),
            ("'+' without SUPERUSER is a password", "2:463/52 + 14 fpw 30",
             ("echo",), {}, [request("Areafix", "+", "PAUSE")]),
            ("'+' through SUPERUSER", "#2:463/52 + 14 fpw 30", ("echo",),
             {"SUPERUSER": SUPERUSER},
             [superuser_request("Areafix", "PAUSE"),
              request("Allfix", "fpw", "PAUSE")]),
            ("packet password for both robots", "#P2:463/52 "
             "longpassword 14 fpw 30", ("echo",), {},
             [request("Areafix", "longpassword", "PAUSE",
                      password="longpass"),
              request("Allfix", "fpw", "PAUSE", password="longpass")]),
            ("packet password beside SUPERUSER", "#P2:463/52 + 14 + 30",
             ("echo",), {"SUPERUSER": SUPERUSER},
             [superuser_request("Areafix", "PAUSE"),
              superuser_request("Allfix", "PAUSE")]),
            ("'+' password in the header when not through SUPERUSER",
             "P2:463/52 + 14 fpw 30", ("tic",), {"SUPERUSER": SUPERUSER},
             [request("Allfix", "fpw", "PAUSE", password="+")]),
            ("point link to its own address", "2:463/52.3 pw 14 fpw 30 "
             "(2:463/68.1)", ("echo",), {},
             [request("Areafix", "pw", "PAUSE", link="2:463/52.3",
                      fix="2:463/68.1")]),
            # Zone and net differ from ours: no header field can stand
            # in for another.
            ("link in another zone and net", "1:5020/1234 pw 14 fpw 30",
             ("echo",), {},
             [request("Areafix", "pw", "PAUSE", link="1:5020/1234.0")]),
            ("point link through SUPERUSER", "2:463/52.3 + 14 fpw 30",
             ("echo",), {"SUPERUSER": SUPERUSER},
             [superuser_request("Areafix", "PAUSE", link="2:463/52.3")]),
            ("tearline, packet directory ending in '/'",
             "2:463/52 pw 14 fpw 30", ("echo",),
             {"USETEARLINE": "YES", "PKTDIR": "{root}/pkt/"},
             [request("Areafix", "pw", "PAUSE", tearline=True)]),
        ]
        for label, link, old, settings, expected in cases:
            with self.subTest(label):
                s = self.pause_scenario(link, old, settings)
                result = s.run()
                self.assertRequests(s, result, expected)
                today = today_day_number()
                address = link.split()[0].lstrip("#P")
                if "." not in address:
                    address += ".0"
                robots = [fields["to"] for _, fields in expected]
                self.assertList(s, ECHOLIST, [f"{address} {today}"]
                                if "Areafix" in robots else None)
                self.assertList(s, FECHOLIST, [f"{address} {today}"]
                                if "Allfix" in robots else None)

    def test_request_is_remembered_between_runs(self):
        s = self.pause_scenario(old=("echo", "tic"))
        first = s.run()
        self.assertRequests(s, first, [request("Areafix", "pw", "PAUSE"),
                                       request("Allfix", "fpw", "PAUSE")])
        for name in s.listdir("pkt"):
            os.remove(s.path("pkt/" + name))
        # The old items were killed; new ones come in.
        s.item("out/0001abcd.mo0", 1200, days=20)
        s.item("files/a.zip", 500, days=1)
        tic = s.tic("tics/a.tic", "a.zip", days=31)
        s.write_flow(flow_name(LINK), ["^" + s.path("out/0001abcd.mo0"),
                                       s.path("files/a.zip"), tic.path])
        second = s.run()
        self.assertRequests(s, second, [])
        for category in ("echoes", "fileechoes"):
            self.assertTrue(second.log_has(
                ".Link already paused for " + category), second.describe())
        today = today_day_number()
        self.assertList(s, ECHOLIST, [f"2:463/52.0 {today}"])
        self.assertList(s, FECHOLIST, [f"2:463/52.0 {today}"])

    def test_no_packet_directory_stops_the_run_before_any_kill(self):
        # Mail killed now would ask for requests that cannot be written: the
        # run stops at start, and the old bundle stays.
        s = self.pause_scenario(
            link=f"N{LINK} pw 14 fpw 30",
            settings={"PKTDIR": "/nonexistent/pkt", "NOTIFYSYSOP": "YES",
                      "REPORT": "report.txt"})
        before = s.state()
        result = s.run()
        self.assertEqual(1, result.status, result.describe())
        self.assertIn(b"\nError: PKTDIR directory not found: /nonexistent/pkt\n",
                      result.stdout + result.stderr)
        self.assertEqual(before, s.state())
        self.assertFalse(s.exists("prog/report.txt"))
        self.assertNoLeftovers(s)


class PauseLists(PauseTest):

    def test_already_paused_around_the_keep_period(self):
        # (label, category, list line, paused already, day stored);
        # days relative to today, None: no day on the line.
        t = today_day_number()
        cases = [
            ("asked today", "echo", f"2:463/52.0 {t}", True, t),
            ("asked K days ago", "echo", f"2:463/52.0 {t - 14}", True,
             t - 14),
            ("asked K+1 days ago", "echo", f"2:463/52.0 {t - 15}", False,
             t),
            ("long ago", "echo", "2:463/52.0 1", False, t),
            ("no day", "echo", "2:463/52.0", True, t),
            ("no number", "echo", "2:463/52.0 soon", True, t),
            ("a future day", "echo", f"2:463/52.0 {t + 100}", True,
             t + 100),
            ("file echoes, K days ago", "tic", f"2:463/52.0 {t - 30}", True,
             t - 30),
            ("file echoes, K+1 days ago", "tic", f"2:463/52.0 {t - 31}",
             False, t),
        ]
        for label, kind, line, paused, day in cases:
            with self.subTest(label):
                listed = {"echolist": None, "fecholist": None}
                listed["echolist" if kind == "echo" else "fecholist"] = (
                    line + "\n")
                s = self.pause_scenario(old=(kind,), **listed)
                result = s.run()
                robot, password, category, relpath = (
                    ("Areafix", "pw", "echoes", ECHOLIST) if kind == "echo"
                    else ("Allfix", "fpw", "fileechoes", FECHOLIST))
                self.assertRequests(s, result, [] if paused else [
                    request(robot, password, "PAUSE")])
                self.assertEqual(
                    paused, result.log_has(".Link already paused for "
                                           + category), result.describe())
                self.assertList(s, relpath, [f"2:463/52.0 {day}"])
                self.assertEqual(not paused, s.exists("flag"))

    def test_reading_and_rewriting(self):
        # Links 2:463/52 (old echomail unless the case says otherwise) and
        # 2:463/53 (nothing in its outbound). (label, echo list content,
        # old echomail, request expected, echo list afterwards.)
        t = today_day_number()
        cases = [
            ("blank lines and junk", f"\n\n  \t\nhello world\n; note\n"
             f"2:463/52.0 {t - 3}\n", True, False, [f"2:463/52.0 {t - 3}"]),
            ("indented, tab before the day",
             f"   2:463/52.0\t{t - 3}\n", True, False,
             [f"2:463/52.0 {t - 3}"]),
            ("CR LF lines, written back in link order",
             f"2:463/53.0 {t - 99}\r\n2:463/52.0 {t - 3}\r\n", True, False,
             [f"2:463/52.0 {t - 3}", f"2:463/53.0 {t - 99}"]),
            ("CR LF line without a day", "2:463/52.0\r\n", True, False,
             [f"2:463/52.0 {t}"]),
            ("short address forms", f"463/52 {t - 3}\n53\n", True, False,
             [f"2:463/52.0 {t - 3}", f"2:463/53.0 {t}"]),
            ("another point is another system", f"2:463/52.1 {t - 3}\n",
             True, True, [f"2:463/52.0 {t}"]),
            ("a system that is no link is dropped",
             f"2:463/99.0 {t}\n1:463/52.0 {t}\n", True, True,
             [f"2:463/52.0 {t}"]),
            ("very long lines", "x" * 5000 + f"\n2:463/52.0 {t - 3}"
             + " " * 3000 + "\n", True, False, [f"2:463/52.0 {t - 3}"]),
            ("duplicates: the last day wins",
             f"2:463/52.0 {t - 3}\n2:463/52.0 {t - 100}\n", True, True,
             [f"2:463/52.0 {t}"]),
            ("duplicates: the last day wins, recent",
             f"2:463/52.0 {t - 100}\n2:463/52.0 {t - 3}\n", True, False,
             [f"2:463/52.0 {t - 3}"]),
            ("no final line end", f"2:463/52.0 {t - 3}", True, False,
             [f"2:463/52.0 {t - 3}"]),
            ("kept without a trigger", f"2:463/52.0 {t - 100}\n", False,
             False, [f"2:463/52.0 {t - 100}"]),
            ("nobody paused: the list goes",
             f"junk\n2:463/99.0 {t}\n\n", False, False, None),
            ("nobody paused, no list: none made", None, False, False,
             None),
        ]
        for label, content, old, asked, after in cases:
            with self.subTest(label):
                s = self.pause_scenario(
                    old=("echo",) if old else (), echolist=content,
                    add=["LINK 2:463/53 pw 14 fpw 30"])
                result = s.run()
                self.assertRequests(s, result, [
                    request("Areafix", "pw", "PAUSE")] if asked else [])
                self.assertEqual(
                    old and not asked,
                    result.log_has(".Link already paused for echoes"),
                    result.describe())
                self.assertList(s, ECHOLIST, after)
                self.assertList(s, FECHOLIST, None)

    def test_list_that_cannot_be_rewritten(self):
        # The request goes out; the list is reported by its own name and
        # left as it was, and the other list is written as usual.
        t = today_day_number()
        cases = [
            ("directory missing", "/nonexistent/echo.lst", None),
            ("copy blocked by a directory", "{root}/lists/echo.lst",
             f"2:463/52.0 {t - 100}\n"),
        ]
        for label, path, content in cases:
            with self.subTest(label):
                s = self.pause_scenario(
                    link=f"#{LINK} pw 14 fpw 30",
                    settings={"ECHOLIST": path})
                path = path.format(root=s.root)
                if content is not None:
                    s.write_raw(path, content)
                    os.makedirs(path[:-1] + "$")
                result = s.run()
                self.assertRequests(s, result, [
                    request("Areafix", "pw", "PAUSE"),
                    request("Allfix", "fpw", "PAUSE")])
                if content is not None:
                    self.assertEqual(content.encode(), s.read(path))
                self.assertList(s, FECHOLIST, [f"2:463/52.0 {t}"])
                # Once, after the last link, not also when the request
                # was made.
                self.assertEqual(
                    1, result.log_lines().count(".Can't open " + path),
                    result.describe())

    def test_nokill_run_sends_nothing_but_rewrites_the_lists(self):
        t = today_day_number()
        s = self.pause_scenario(
            link=f"N{LINK} pw 14 fpw 30", old=("echo", "tic"),
            settings={"NOTIFYSYSOP": "YES", "REPORT": "report.txt",
                      "KILLEDINFO": "killed.txt"},
            echolist=f"junk\r\n2:463/52.0 {t - 100}\r\n",
            fecholist="2:463/52.0\n")
        result = s.run("-n")
        self.assertRequests(s, result, [])
        self.assertFalse(any(x.startswith(".Link already paused")
                             for x in result.log_lines()), result.describe())
        self.assertFalse(s.exists("prog/report.txt"))
        self.assertFalse(s.exists("flag"))
        self.assertFalse(result.log_has("Creating flag " + s.path("flag")))
        self.assertList(s, ECHOLIST, [f"2:463/52.0 {t - 100}"])
        self.assertList(s, FECHOLIST, [f"2:463/52.0 {t}"])


class Flag(PauseTest):

    def test_flag_only_after_netmail(self):
        # (label, link, pause list, FLAG value, flag content before,
        #  flag expected afterwards)
        cases = [
            ("request written: flag created", f"{LINK} pw 14 fpw 30", None,
             "{root}/flag", None, b""),
            ("existing flag keeps its content", f"{LINK} pw 14 fpw 30",
             None, "{root}/flag", b"mailer busy\n", b"mailer busy\n"),
            ("killed-files notice alone raises it", f"N{LINK} - 14 - 30",
             None, "{root}/flag", None, b""),
            ("relative name: in the program directory",
             f"{LINK} pw 14 fpw 30", None, "ostrel.flg", None, b""),
            ("already paused: no flag", f"{LINK} pw 14 fpw 30",
             "2:463/52.0\n", "{root}/flag", None, None),
            ("nothing to send: no flag", f"{LINK} - 14 - 30", None,
             "{root}/flag", None, None),
        ]
        for label, link, echolist, flag, before, after in cases:
            with self.subTest(label):
                s = self.pause_scenario(
                    link, echolist=echolist,
                    settings={"FLAG": flag, "KILLEDINFO": "killed.txt"})
                flag = flag.format(root=s.root)
                where = os.path.join(s.prog, flag)
                if before is not None:
                    s.write_raw(where, before)
                    os.utime(where, (1000000000, 1000000000))
                result = s.run()
                self.assertEqual(0, result.status, result.describe())
                body = result.body()
                if after is None:
                    self.assertFalse(os.path.exists(where))
                    self.assertFalse(any(x.startswith("Creating flag")
                                         for x in body), result.describe())
                    continue
                with open(where, "rb") as f:
                    self.assertEqual(after, f.read())
                # Raised once, after the links and their messages.
                self.assertEqual("Creating flag " + flag, body[-1],
                                 result.describe())
                if before is not None:
                    self.assertEqual(1000000000,
                                     int(os.stat(where).st_mtime))


class MaxPause(PauseTest):
    """MAXPAUSE holds requests back and exits 2: links 2:463/52 (kill all,
    so asked for echoes and file echoes), 2:463/53 (notified) and 2:463/54
    each left an old bundle, and so did 2:463/55, already paused today; the
    sysop is notified and REPORT is prog/report.txt. Three links to ask."""

    LINKS = ["#2:463/52 pw 14 fpw 30", "N2:463/53 pw 14 fpw 30",
             "2:463/54 pw 14 fpw 30", "2:463/55 pw 14 fpw 30"]

    def hub(self, maxpause=None):
        s = self.scenario()
        for link in self.LINKS:
            address = link.split()[0].lstrip("#N")
            node = address.rsplit("/", 1)[1]
            bundle = s.item(f"out/00{node}abcd.mo0", 1200, days=20)
            s.write_flow(flow_name(address), ["^" + bundle.path])
        s.write_raw(ECHOLIST, f"2:463/55.0 {today_day_number()}\n")
        add = [f"LINK {link}" for link in self.LINKS[1:]]
        if maxpause is not None:
            add.append(f"MAXPAUSE {maxpause}")
        s.write_control(replace={
            "LINK": self.LINKS[0], "ECHOLIST": "echo.lst",
            "FECHOLIST": "fecho.lst", "FLAG": s.path("flag"),
            "NOTIFYSYSOP": "YES", "REPORT": "report.txt"}, add=add)
        return s

    def body(self, s, result):
        """The run's log between its frame lines, its paths made alike."""
        body = result.body()
        self.assertIsNotNone(body, result.describe())
        return [line.replace(s.root, "ROOT") for line in body]

    def outcome(self, s, result):
        """What the run sent and kept, beside its log."""
        return {"packets": [p.fields() for p in read_packets(s)],
                "lists": [s.read(x) if s.exists(x) else None
                          for x in (ECHOLIST, FECHOLIST)],
                "report": (s.read("prog/report.txt")
                           if s.exists("prog/report.txt") else None),
                "flag": s.exists("flag")}

    def held_lines(self, limit, nokill=False):
        held = "Would be held back" if nokill else "Held back"
        why = f".{held} (more than MAXPAUSE {limit} links): "
        sysop = "notify message about pausing to SysOp of 2:463/68.0"
        return [f"3 links to pause or unlink, more than MAXPAUSE {limit}: "
                + ("a kill run would send no request" if nokill
                   else "no request sent")] + [why + x for x in [
                    "pause message to Areafix from 2:463/52.0", sysop,
                    "pause message to Allfix from 2:463/52.0", sysop,
                    "pause message to Areafix from 2:463/53.0",
                    "notify message about pausing to SysOp of 2:463/53.0",
                    sysop,
                    "pause message to Areafix from 2:463/54.0", sysop]]

    def test_over_the_limit_nothing_is_sent(self):
        for limit in (2, 0):
            with self.subTest(MAXPAUSE=limit):
                self.check_held_back(limit)

    def check_held_back(self, limit):
        reference = self.hub()
        expected = reference.run()
        self.assertEqual(0, expected.status, expected.describe())
        self.assertEqual(9, len(read_packets(reference)))
        s = self.hub(maxpause=limit)
        lists = s.read(ECHOLIST)
        result = s.run()
        self.assertEqual(2, result.status, result.describe())
        self.assertRegex(
            result.after_banner,
            "^" + re.escape(result.printed_summary) +
            r"ostrelx: pause or unlink requests for 3 links held back by "
            rf"MAXPAUSE {limit} \(to send them, raise MAXPAUSE for one run, "
            r"or look first with -n\); see /\S+\n$", result.describe())
        # Every line of a run without MAXPAUSE where it was, the old mail
        # killed as always; then each message held back, with the reason,
        # and no flag, since no netmail was written.
        before = self.body(reference, expected)
        self.assertEqual("Creating flag ROOT/flag", before.pop())
        self.assertEqual(before + self.held_lines(limit),
                         self.body(s, result))
        self.assertEqual({"packets": [], "lists": [lists, None],
                          "report": None, "flag": False},
                         self.outcome(s, result))
        self.assertNoLeftovers(s)

    def test_at_the_limit_everything_is_sent_as_before(self):
        for limit in (3, 999):
            with self.subTest(MAXPAUSE=limit):
                reference = self.hub()
                expected = reference.run()
                s = self.hub(maxpause=limit)
                result = s.run()
                self.assertEqual(0, result.status, result.describe())
                self.assertEqual(result.printed_summary, result.after_banner,
                                 result.describe())
                self.assertEqual(self.body(reference, expected),
                                 self.body(s, result))
                # The requests sent after the last link count for theirs.
                self.assertEqual(expected.summary_line(),
                                 result.summary_line())
                self.assertEqual(self.outcome(reference, expected),
                                 self.outcome(s, result))
                self.assertNoLeftovers(s)

    def test_nokill_says_what_the_limit_would_hold_back(self):
        for limit, held in ((2, True), (3, False)):
            with self.subTest(MAXPAUSE=limit):
                reference = self.hub()
                expected = reference.run("-n")
                s = self.hub(maxpause=limit)
                before = s.state()
                result = s.run("-n")
                self.assertEqual(before, s.state())
                want = self.body(reference, expected)
                if held:
                    self.assertEqual(2, result.status, result.describe())
                    self.assertRegex(
                        result.after_banner,
                        "^" + re.escape(result.printed_summary) +
                        r"ostrelx: a kill run would hold back pause or "
                        r"unlink requests for 3 links by MAXPAUSE 2 \(to "
                        r"send them, raise MAXPAUSE for one run\); see "
                        r"/\S+\n$", result.describe())
                    want += self.held_lines(2, nokill=True)
                else:
                    self.assertEqual(0, result.status, result.describe())
                    self.assertEqual(result.printed_summary,
                                     result.after_banner)
                self.assertEqual(want, self.body(s, result))

    def test_a_raised_limit_sends_what_was_held(self):
        # The night after: the sysop looked and lets them go for one run.
        s = self.hub(maxpause=2)
        self.assertEqual(2, s.run().status)
        for link in self.LINKS:
            address = link.split()[0].lstrip("#N")
            node = address.rsplit("/", 1)[1]
            bundle = s.item(f"out/00{node}abcd.mo0", 1200, days=20)
            s.write_flow(flow_name(address), ["^" + bundle.path])
        s.write_control(replace={
            "LINK": self.LINKS[0], "ECHOLIST": "echo.lst",
            "FECHOLIST": "fecho.lst", "FLAG": s.path("flag"),
            "NOTIFYSYSOP": "YES", "REPORT": "report.txt"},
            add=[f"LINK {link}" for link in self.LINKS[1:]]
            + ["MAXPAUSE 3"])
        result = s.run()
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual(9, len(read_packets(s)))
        t = today_day_number()
        self.assertList(s, ECHOLIST, [f"2:463/{n}.0 {t}"
                                      for n in (52, 53, 54, 55)])
        self.assertList(s, FECHOLIST, [f"2:463/52.0 {t}"])


if __name__ == "__main__":
    unittest.main()

"""Notices: the killed-files notice built from the killed record, the
pause and unlink notices to the link and to the SysOp, and the action
report.

Every message is checked by decoding the packets in pkt/. The main address
is 2:463/68; the link is 2:463/52 (normal flow file out/01cf0034.flo).
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import OutboundTest, flow_name, netmail  # noqa: E402
from harness import fix_request as request  # noqa: E402

LINK = "2:463/52"
FLO = flow_name(LINK)
MAIN = "2:463/68.0"
# Beside the log (the harness keeps it in the scenario root).
KILLED_RECORD = "killed.$$$"
KILLED_LOG = ".Generating notify message about killing to SysOp of "


# Each builder gives (the log line announcing the message, its fields).

def killed_notice(body, link="2:463/52.0", fix=MAIN, **kw):
    return (KILLED_LOG + link,
            netmail(fix, link, "SysOp", "Ostrel",
                    "Files for you were killed", body, packet_origin=link,
                    attribute=0x80, **kw))


def link_notice(word, days, killed=True, unlink=False, link="2:463/52.0",
                fix=MAIN, **kw):
    if unlink:
        subject = "Your system was unlinked"
        body = "Your system was unlinked from all " + word
    else:
        subject = "Your system was switched passive"
        body = "Your system was switched passive for " + word
    if killed:
        body += " and your mail was killed"
    body += f" because you did not take your mail in {days} days."
    about = "unlinking" if unlink else "pausing"
    return (f".Generating notify message about {about} to SysOp of {link}",
            netmail(fix, link, "SysOp", "Ostrel", subject, body,
                    packet_origin=link, attribute=0x80, **kw))


def sysop_notice(word, unlink=False, link="2:463/52.0", fix=MAIN, **kw):
    body = ("The above system was unlinked from " if unlink
            else "The above system was switched passive for ") + word + "."
    about = "unlinking" if unlink else "pausing"
    return (f".Generating notify message about {about} to SysOp of {MAIN}",
            netmail(fix, MAIN, "SysOp", "Ostrel", link, body,
                    packet_origin=link, **kw))


def messages(expected):
    return [fields for _, fields in expected]


class NoticeTest(OutboundTest):

    def notice_scenario(self, link, settings=None, links=()):
        """A scenario whose control file names the reports and `link`."""
        s = self.scenario()
        replace = {"LINK": link, "KILLEDINFO": s.path("killedinfo.txt"),
                   "REPORT": s.path("report.txt")}
        replace.update(settings or {})
        s.write_control(replace=replace, add=[f"LINK {x}" for x in links])
        return s

    def assertNoKilledRecord(self, s):
        self.assertFalse(s.exists(KILLED_RECORD))
        self.assertNoLeftovers(s)


class KilledFilesNotice(NoticeTest):

    def test_body_is_the_killed_record(self):
        # B.ZIP (100 bytes) with its 12-day-old TIC of 50 bytes, then the
        # 9-day-old bundle 0001.MO0 (300 bytes); echoes kept 5 days, files
        # 10. Passwords are "-": the notice is the only message.
        tic_50 = "Area NEWFILES\r\nFile B.ZIP\r\nldesc Weekly list\r\nPw\r\n"
        tic_none = "Area NEWFILES\r\nFile B.ZIP\r\nOrigin 2:463/68\r\n"
        zip_line = " B.ZIP        (12 days, 100 bytes) from NEWFILES\r"
        mo_line = " 0001.MO0     ( 9 days, 300 bytes)\r"
        cases = [
            ("entries, description and total; no emphasis",
             "N2:463/52 - 5 - 10",
             {"SHOWDESC": "1", "SHOWTOTAL": "YES", "USEBOLD": "YES",
              "USETEARLINE": "YES"}, tic_50, ("zip", "mo"),
             killed_notice(zip_line + "    Weekly list\r" + mo_line
                           + "Total 450 bytes, oldest file 12 days\r",
                           tearline=True)),
            ("no description found: the empty line stays",
             "N2:463/52 - 5 - 10", {"SHOWDESC": "2"}, tic_none,
             ("zip", "mo"), killed_notice(zip_line + "\r" + mo_line)),
            ("a bundle only", "N2:463/52 - 5 - 10", {}, None, ("mo",),
             killed_notice(mo_line)),
            ("packet password of the link",
             "NP2:463/52 longpassword 5 - 10", {}, tic_none, ("zip",),
             killed_notice(zip_line, password="longpass")),
            ("own address given for the link",
             "N2:463/52 - 5 - 10 (2:463/68.7)", {}, None, ("mo",),
             killed_notice(mo_line, fix="2:463/68.7")),
        ]
        for label, link, settings, tic_text, items, expected in cases:
            with self.subTest(label):
                s = self.notice_scenario(link, settings)
                lines = []
                if "zip" in items:
                    lines += [s.item("files/B.ZIP", 100, days=1).path,
                              s.tic("tics/B.TIC", None, days=12,
                                    text=tic_text).path]
                if "mo" in items:
                    lines.append("^" + s.item("out/0001.MO0", 300,
                                              days=9).path)
                s.write_flow(FLO, lines)
                result = s.run()
                self.assertPackets(s, result, messages([expected]))
                self.assertTrue(result.log_has(expected[0]),
                                result.describe())
                self.assertNoKilledRecord(s)

    def test_control_bytes_of_a_tic_are_shown_as_question_marks(self):
        # A TIC comes from a remote system. As they are, a CR in its Area
        # or description line would start a kludge line of the notice, and
        # a NUL would end the message, the rest read as a second one. Bytes
        # from 0x80 up are OEM letters there, C1 positions included.
        tic = (b"Area NEW\r\x01PID: Forged\x00X\x1b[31m\r\n"
               b"File B.ZIP\r\n"
               b"ldesc Weekly\r\x01MSGID: 1:2/3 0badf00d\r\n"
               b"ldesc a\x00\x02\x00\x7f\x00SysOp\x00Forged\r\n"
               b"ldesc kept\t\xe4\xff\xc2\x9b\x9b\r\n")
        lines = [" B.ZIP        (12 days, 100 bytes) from "
                 "NEW??PID: Forged?X?[31m",
                 "    Weekly??MSGID: 1:2/3 0badf00d",
                 "    a?????SysOp?Forged",
                 "    kept\t\xe4\xff\xc2\x9b\x9b"]
        s = self.notice_scenario("N2:463/52 - 5 - 10", {"SHOWDESC": "3"})
        zip_ = s.item("files/B.ZIP", 100, days=1)
        tic_path = s.tic("tics/B.TIC", None, days=12, text=tic).path
        s.write_flow(FLO, [zip_.path, tic_path])
        result = s.run()
        # One message, whose text holds only the CRs of its line ends.
        self.assertPackets(s, result, messages(
            [killed_notice("".join(x + "\r" for x in lines))]))
        self.assertEqual(
            ("Files for 2:463/52.0 were killed:\n"
             + "".join(x + "\n" for x in lines)).encode("latin-1"),
            s.read("killedinfo.txt"))
        self.assertNoKilledRecord(s)

    def test_no_notice(self):
        # (label, link, settings, args, flow lines)
        cases = [
            ("nokill run", "N2:463/52 - 5 - 10", {}, ("-n",), ["^{old}"]),
            ("no kill report", "N2:463/52 - 5 - 10",
             {"KILLEDINFO": None}, (), ["^{old}"]),
            ("old items kept", "N2:463/52 - N5 - 10", {}, (), ["^{old}"]),
            ("link not notified", "2:463/52 - 5 - 10", {}, (), ["^{old}"]),
            ("cleaned for a missing entry only", "N2:463/52 - 5 - 10",
             {"CLEARNOTEXIST": "YES"}, (), ["{gone}", "^{fresh}"]),
        ]
        for label, link, settings, args, lines in cases:
            with self.subTest(label):
                s = self.notice_scenario(link, settings)
                paths = {
                    "old": s.item("out/0001abcd.mo0", 300, days=9).path,
                    "fresh": s.item("out/0002abcd.mo0", 300, days=1).path,
                    "gone": s.path("out/gone.mo0")}
                s.write_flow(FLO, [x.format(**paths) for x in lines])
                result = s.run(*args)
                self.assertPackets(s, result, [])
                self.assertFalse(any(x.startswith(KILLED_LOG)
                                     for x in result.log_lines()))
                self.assertNoKilledRecord(s)

    def test_stale_record_is_never_sent(self):
        # A killed record left by a crash holds another link's entries;
        # each notified link's notice holds only its own entries.
        s = self.notice_scenario("N2:463/52 - 5 - 10",
                                 links=["N2:463/53 - 5 - 10"])
        s.write_raw(KILLED_RECORD, " STALE.MO0     (99 days, 1 bytes)\r\n")
        for i, address in enumerate(("2:463/52", "2:463/53")):
            echo = s.item(f"out/000{i}abcd.mo0", 300 + i, days=9)
            s.write_flow(flow_name(address), ["^" + echo.path])
        result = s.run()
        self.assertPackets(s, result, messages([
            killed_notice(" 0000abcd.mo0 ( 9 days, 300 bytes)\r"),
            killed_notice(" 0001abcd.mo0 ( 9 days, 301 bytes)\r",
                          link="2:463/53.0")]))
        self.assertNoKilledRecord(s)


class PauseNotices(NoticeTest):

    def test_notices_to_link_and_sysop(self):
        # Old echomail (a 20-day-old bundle) and a plain file; with "#" on
        # the address an old bundle pauses file echoes too.
        # (label, link, settings, expected messages)
        cases = [
            ("pause: the oldest killed age is named",
             "N2:463/52 pw 14 fpw 30", {"NOTIFYSYSOP": "YES"},
             [killed_notice(" 0001abcd.mo0 (20 days, 1200 bytes)\r"),
              request("Areafix", "pw", "PAUSE"),
              link_notice("echoes", 20),
              sysop_notice("echoes")]),
            ("mail kept: no 'killed', the keep period is named",
             "N2:463/52 pw N14 fpw 30", {"NOTIFYSYSOP": "YES"},
             [request("Areafix", "pw", "PAUSE"),
              link_notice("echoes", 14, killed=False),
              sysop_notice("echoes")]),
            ("unlink, without a kill report",
             "N2:463/52 pw U14 fpw 30",
             {"NOTIFYSYSOP": "YES", "KILLEDINFO": None,
              "AREAFIX": "Areafix PAUSE %-ALL", "USETEARLINE": "YES"},
             [request("Areafix", "pw", "%-ALL", unlink=True, tearline=True),
              link_notice("echoes", 14, unlink=True, tearline=True),
              sysop_notice("echoes", unlink=True, tearline=True)]),
            ("kill all: both categories name the oldest killed age",
             "#N2:463/52 pw 14 fpw 30", {},
             [killed_notice(" 0001abcd.mo0 (20 days, 1200 bytes)\r"
                            " notes.txt    (77 bytes)\r"),
              request("Areafix", "pw", "PAUSE"),
              link_notice("echoes", 20),
              request("Allfix", "fpw", "PAUSE"),
              link_notice("fileechoes", 20)]),
            ("kill all without a kill report: each keep period",
             "#N2:463/52 pw 14 fpw N30", {"KILLEDINFO": None},
             [request("Areafix", "pw", "PAUSE"),
              link_notice("echoes", 14),
              request("Allfix", "fpw", "PAUSE"),
              link_notice("fileechoes", 30, killed=False)]),
            # The notice comes from the link as its request does: a tosser
            # that checks the link's packet password takes it only with it.
            ("SysOp notice with the link's packet password",
             "P2:463/52 secretpassword 14 - 30",
             {"NOTIFYSYSOP": "YES", "KILLEDINFO": None},
             [request("Areafix", "secretpassword", "PAUSE",
                      password="secretpa"),
              sysop_notice("echoes", password="secretpa")]),
            ("link notice with packet password",
             "NP2:463/52 pw 14 - 30", {"KILLEDINFO": None},
             [request("Areafix", "pw", "PAUSE", password="pw"),
              link_notice("echoes", 14, password="pw")]),
            ("a point link with its own address given",
             "N2:463/52.3 pw 14 - 30 (2:463/68.1)",
             {"NOTIFYSYSOP": "YES", "KILLEDINFO": None},
             [request("Areafix", "pw", "PAUSE", link="2:463/52.3",
                      fix="2:463/68.1"),
              link_notice("echoes", 14, link="2:463/52.3", fix="2:463/68.1"),
              sysop_notice("echoes", link="2:463/52.3", fix="2:463/68.1")]),
        ]
        for label, link, settings, expected in cases:
            with self.subTest(label):
                s = self.notice_scenario(link, settings)
                address = link.split()[0].lstrip("#NP")
                echo = s.item("out/0001abcd.mo0", 1200, days=20)
                plain = s.item("out/notes.txt", 77, days=3)
                s.write_flow(flow_name(address),
                             ["^" + echo.path, "^" + plain.path])
                result = s.run()
                self.assertPackets(s, result, messages(expected))
                generating = [x for x in result.log_lines()
                              if x.startswith(".Generating ")]
                self.assertEqual([log for log, _ in expected], generating,
                                 result.describe())
                self.assertNoLeftovers(s)


class ActionReport(NoticeTest):

    def test_report_lines(self):
        # Links 2:463/52, /53 and /54, each with an old bundle and an old
        # pair; (label, LINK values, args, pause-list lines, report lines).
        cases = [
            ("pause and unlink in link order",
             ["2:463/52 pw 14 fpw 30", "2:463/53 - 14 fpw U30",
              "#2:463/54 pw U14 - 30"], (), "",
             ["The system 2:463/52.0 was switched passive for echoes.",
              "The system 2:463/52.0 was switched passive for fileechoes.",
              "The system 2:463/53.0 was unlinked from fileechoes.",
              "The system 2:463/54.0 was unlinked from echoes."]),
            ("already paused: no line",
             ["2:463/52 pw 14 - 30", "2:463/53 pw 14 - 30"], (),
             "2:463/52.0\n",
             ["The system 2:463/53.0 was switched passive for echoes."]),
            ("nokill: no report", ["2:463/52 pw 14 fpw 30"], ("-n",), "",
             None),
            ("nothing paused: no report", ["2:463/52 - 14 - 30"], (), "",
             None),
        ]
        for label, links, args, paused, lines in cases:
            with self.subTest(label):
                s = self.scenario()
                for i, value in enumerate(links):
                    address = value.split()[0].lstrip("#")
                    echo = s.item(f"out/000{i}abcd.mo0", 1200, days=20)
                    zip_ = s.item(f"files/{i}.zip", 10, days=1)
                    tic = s.tic(f"tics/{i}.tic", f"{i}.zip", days=31)
                    s.write_flow(flow_name(address),
                                 ["^" + echo.path, zip_.path, tic.path])
                s.write_raw("prog/echo.lst", paused)
                # A report of an earlier run is replaced.
                s.write_raw("report.txt", "The system 1:1/1.0 was X.\n")
                s.write_control(replace={
                    "LINK": None, "REPORT": s.path("report.txt"),
                    "ECHOLIST": "echo.lst",
                    "AREAFIX": "Areafix PAUSE %-ALL",
                    "ALLFIX": "Allfix PAUSE %-ALL"},
                    add=[f"LINK {x}" for x in links])
                result = s.run(*args)
                self.assertEqual(0, result.status, result.describe())
                if lines is None:
                    self.assertFalse(s.exists("report.txt"))
                else:
                    self.assertEqual(
                        "".join(x + "\n" for x in lines).encode(),
                        s.read("report.txt"))


if __name__ == "__main__":
    unittest.main()

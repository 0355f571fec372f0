"""Ostrel's netmail packets, tossed by crashmail.

Ostrel writes its requests to the area managers and its notices as packets
into PKTDIR, where the system's tosser picks them up as if they had come
from the link. These tests run Ostrel on an outbound that makes it write
each kind of packet (a pause request, an unlink request, a request through
SUPERUSER, a notice to the link, a notice to the sysop and a killed-files
notice), toss the packets with the real crashmail (see crashmail_peer.py),
and read the messages it stored in its netmail area: crashmail must have
taken every packet, and every message must carry the names, subject,
addresses, attribute and text lines Ostrel is meant to write.
"""

import calendar
import os
import re
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "scenario"))

from crashmail_peer import (ATTR_KILL_SENT, TOSSER_BITS,  # noqa: E402
                            CrashmailMissing, Tosser, address_tuple,
                            crashmail_path)
from harness import (MONTHS, VERSION, ScenarioTest, flow_name,  # noqa: E402
                     tic_text)

MAIN = "2:463/68"
LINK = "2:463/52"
AREAFIX = "Areafix %PAUSE %UNLINK"
ALLFIX = "Allfix %PAUSE"

_MSGID_RE = re.compile(r"\x01MSGID: (\S+) ([0-9a-f]{8})$")


def full(address):
    """The address with its point always written."""
    return "%d:%d/%d.%d" % address_tuple(address)


class Expected:
    """One message as Ostrel is to write it."""

    def __init__(self, from_name, to_name, subject, orig, dest, body,
                 attribute=0, tearline=True, password=False):
        self.from_name = from_name
        self.to_name = to_name
        self.subject = subject
        self.orig = address_tuple(orig)
        self.dest = address_tuple(dest)
        self.body = list(body)
        self.attribute = attribute
        self.tearline = tearline
        self.password = password

    def text_lines(self, serial):
        o, d = self.orig, self.dest
        lines = ["\x01INTL %d:%d/%d %d:%d/%d" % (d[:3] + o[:3])]
        if o[3]:
            lines.append(f"\x01FMPT {o[3]}")
        if d[3]:
            lines.append(f"\x01TOPT {d[3]}")
        lines.append("\x01MSGID: %d:%d/%d.%d " % o + serial)
        lines.append(f"\x01PID: {VERSION}")
        lines += self.body
        if self.tearline:
            lines.append("--- ")
        return lines


def request(subject, orig, dest, command, to_name="Areafix", **kw):
    """A pause or unlink request written in the link's name."""
    return Expected("SysOp", to_name, subject, orig, dest, [command], **kw)


def link_notice(orig, dest, unlink, category, days, **kw):
    if unlink:
        subject = "Your system was unlinked"
        text = "Your system was unlinked from all " + category
    else:
        subject = "Your system was switched passive"
        text = "Your system was switched passive for " + category
    text += (" and your mail was killed because you did not take your mail"
             f" in {days} days.")
    return Expected("Ostrel", "SysOp", subject, orig, dest, [text],
                    attribute=ATTR_KILL_SENT, **kw)


class CrashmailTest(ScenarioTest):

    def setUp(self):
        try:
            crashmail_path()
        except CrashmailMissing as e:
            self.fail(str(e))

    def cleaner(self, **settings):
        """A scenario with both area managers; "{root}" in a value stands
        for the scenario's directory."""
        s = self.scenario(write_control=False)
        changes = {"AREAFIX": AREAFIX, "ALLFIX": ALLFIX,
                   "USETEARLINE": "YES"}
        changes.update(settings)
        s.write_control(replace={k: v.replace("{root}", s.root)
                                 for k, v in changes.items()})
        return s

    def old_bundle(self, s, address=LINK, name="abcdef01.mo0", days=10,
                   size=100):
        """An echomail bundle listed in the link's flow file."""
        path = s.aged_file(f"files/{name}", b"b" * size, days=days)
        s.write_raw(flow_name(address), f"^{path}\n")
        return path

    def run_ostrel(self, s):
        """Runs Ostrel; returns the packet names in the order written (the
        serials in their names increase) and the run's start and end."""
        start = time.time()
        result = s.run()
        end = time.time()
        self.assertEqual(0, result.status, result.describe())
        names = s.listdir("pkt")
        for name in names:
            self.assertRegex(name, r"^[0-9a-f]{8}\.pkt$")
        return names, (start, end), result

    def toss(self, s, akas, passwords=None):
        """crashmail tosses Ostrel's packets; every one must be taken."""
        tosser = Tosser(s.path("crashmail"), s.path("pkt"), akas, passwords)
        result = tosser.toss()
        context = result.describe()
        self.assertEqual(0, result.status, context)
        # crashmail exits 0 after refusing a packet: its log and the
        # inbound tell.
        self.assertEqual([], result.error_lines(), context)
        self.assertEqual([], [n for n in s.listdir("pkt")
                              if n.endswith(".bad")], context)
        self.assertEqual([], s.listdir("pkt"), "packets not consumed"
                         + context)
        self.assertEqual([], [m.describe() for m in tosser.bad_messages()],
                         context)
        return tosser, result

    def assertTossed(self, s, link, akas, expected, passwords=None):
        """Ostrel writes exactly the `expected` messages, in this order, as
        packets from `link`, and crashmail stores each as expected."""
        packets, window, run = self.run_ostrel(s)
        self.assertEqual(len(expected), len(packets),
                         f"packets: {packets}" + run.describe())
        tosser, result = self.toss(s, akas, passwords)
        context = result.describe()

        # Each packet came from the link (the packet origin) and carries a
        # password exactly when one is expected.
        tossed = result.tossed()
        self.assertEqual(sorted(packets), sorted(tossed), context)
        for name, exp in zip(packets, expected):
            origin, flags = tossed[name]
            self.assertEqual(full(link), origin, context)
            self.assertEqual(exp.password, "pw" in flags,
                             f"password flag of {name}" + context)

        messages = tosser.netmail_messages()
        self.assertEqual(len(expected), len(messages),
                         "".join(m.describe() for m in messages) + context)
        by_serial = {}
        for m in messages:
            found = _MSGID_RE.fullmatch(next(
                (line for line in m.lines() if line.startswith("\x01MSGID")),
                ""))
            self.assertIsNotNone(found, m.describe())
            by_serial[found.group(2)] = m
        # The MSGID serial is the packet's name.
        self.assertEqual(sorted(n[:-4] for n in packets), sorted(by_serial),
                         context)
        for name, exp in zip(packets, expected):
            self.check_message(by_serial[name[:-4]], exp, name[:-4], window)
        return messages

    def check_message(self, m, exp, serial, window):
        context = m.describe()
        self.assertEqual(exp.from_name, m.from_name, context)
        self.assertEqual(exp.to_name, m.to_name, context)
        self.assertEqual(exp.subject, m.subject, context)
        self.assertEqual(exp.orig, m.orig, context)
        self.assertEqual(exp.dest, m.dest, context)
        self.assertEqual(exp.attribute, m.attribute & ~TOSSER_BITS, context)
        self.assertEqual(exp.text_lines(serial), m.lines(), context)
        self.assertTrue(m.text.endswith("\r"), context)
        self.assertEqual(b"", m.after_text.strip(b"\0"), context)
        self.assertDateIn(m.date, window, context)

    def assertDateIn(self, text, window, context):
        """The message date ("DD Mon YY  HH:MM:SS", the child's local time,
        UTC) lies within the run."""
        m = re.fullmatch(r"([0 ][1-9]|[12][0-9]|3[01]) (\w{3}) ([0-9]{2})  "
                         r"([0-9]{2}):([0-9]{2}):([0-9]{2})", text)
        self.assertIsNotNone(m, f"date {text!r}" + context)
        self.assertIn(m.group(2), MONTHS, context)
        start, end = window
        century = time.gmtime(start).tm_year // 100 * 100
        stamp = calendar.timegm((
            century + int(m.group(3)), MONTHS.index(m.group(2)) + 1,
            int(m.group(1)), int(m.group(4)), int(m.group(5)),
            int(m.group(6))))
        self.assertTrue(int(start) <= stamp <= end + 1,
                        f"date {text!r} outside the run" + context)


class Requests(CrashmailTest):

    def test_pause_request_and_notice_to_the_link(self):
        s = self.cleaner(LINK=f"N{LINK} secret 7 -- 30")
        self.old_bundle(s)
        # Nothing is recorded as killed without KILLEDINFO: the notice
        # names the keep period.
        self.assertTossed(s, LINK, [MAIN, LINK], [
            request("secret", LINK, MAIN, "%PAUSE"),
            link_notice(MAIN, LINK, False, "echoes", 7),
        ])

    def test_unlink_request_and_notice_between_points(self):
        # A point link and an own point address facing it: FMPT and TOPT
        # on both messages, and no tearline.
        link, own = "2:463/52.3", "2:463/68.1"
        s = self.cleaner(LINK=f"N{link} secret U7 -- 30 ({own})",
                         USETEARLINE="NO")
        self.old_bundle(s, address=link)
        self.assertTossed(s, link, [MAIN, own, link], [
            request("secret", link, own, "%UNLINK", tearline=False),
            link_notice(own, link, True, "echoes", 7, tearline=False),
        ])

    def test_request_through_superuser(self):
        s = self.cleaner(LINK=f"{LINK} + 7 -- 30",
                         SUPERUSER="2:463/1 supersecret")
        self.old_bundle(s)
        # The packet comes from the superuser, so crashmail checks the
        # superuser's password (cut to eight characters), not the link's.
        self.assertTossed(s, "2:463/1", [MAIN], [
            Expected("SUPERUSER", "Areafix", "supersecret", "2:463/1", MAIN,
                     [f"%FROM {LINK}.0", "%PAUSE"], password=True),
        ], passwords={LINK: "linkpw", "2:463/1": "supersec"})

    def test_file_echo_request_and_notice_to_the_sysop(self):
        s = self.cleaner(LINK=f"{LINK} - 7 filepw 7", NOTIFYSYSOP="YES")
        tic = s.aged_file("files/prog.tic", tic_text("prog.zip"), days=10)
        zip_file = s.aged_file("files/prog.zip", b"z" * 50, days=10)
        s.write_raw(flow_name(LINK), f"^{zip_file}\n^{tic}\n")
        self.assertTossed(s, LINK, [MAIN], [
            request("filepw", LINK, MAIN, "%PAUSE", to_name="Allfix"),
            Expected("Ostrel", "SysOp", f"{LINK}.0", MAIN, MAIN,
                     ["The above system was switched passive for "
                      "fileechoes."]),
        ])


    def test_notice_to_the_sysop_about_a_p_link_carries_its_password(self):
        # crashmail checks the password of every packet from a node that
        # has one: without it the sysop's notice would end as ".bad", where
        # a KILLFILE for *.bad deletes it unread.
        s = self.cleaner(LINK=f"P{LINK} secret 7 -- 30", NOTIFYSYSOP="YES")
        self.old_bundle(s)
        pw = {"password": True}
        self.assertTossed(s, LINK, [MAIN], [
            request("secret", LINK, MAIN, "%PAUSE", **pw),
            Expected("Ostrel", "SysOp", f"{LINK}.0", MAIN, MAIN,
                     ["The above system was switched passive for echoes."],
                     **pw),
        ], passwords={LINK: "secret"})


class KilledFiles(CrashmailTest):

    def test_killed_files_notice_with_packet_passwords(self):
        s = self.cleaner(LINK=f"NP{LINK} secret 7 -- 30",
                         KILLEDINFO="{root}/killed.txt",
                         SHOWTOTAL="YES", SHOWDESC="1")
        bundle = s.aged_file("files/abcdef01.mo0", b"b" * 100, days=10)
        tic = s.aged_file("files/prog.tic", tic_text("prog.zip"), days=40)
        zip_file = s.aged_file("files/prog.zip", b"z" * 50, days=40)
        s.write_raw(flow_name(LINK), f"^{bundle}\n^{zip_file}\n^{tic}\n")
        tic_size = os.path.getsize(tic)
        entries = [
            " abcdef01.mo0 (10 days, 100 bytes)",
            " prog.zip     (40 days, 50 bytes) from TESTFILES",
            "    Test file prog.zip",
            f"Total {100 + 50 + tic_size} bytes, oldest file 40 days",
        ]
        # The record ends with a line end: an empty line before the
        # tearline. The empty allfix password is an empty subject. Every
        # packet carries the areafix password, which crashmail checks.
        pw = {"password": True}
        messages = self.assertTossed(s, LINK, [MAIN, LINK], [
            Expected("Ostrel", "SysOp", "Files for you were killed", MAIN,
                     LINK, entries + [""], attribute=ATTR_KILL_SENT, **pw),
            request("secret", LINK, MAIN, "%PAUSE", **pw),
            link_notice(MAIN, LINK, False, "echoes", 40, **pw),
            request("", LINK, MAIN, "%PAUSE", to_name="Allfix", **pw),
            link_notice(MAIN, LINK, False, "fileechoes", 40, **pw),
        ], passwords={LINK: "secret"})
        # The notice is the link's block of the kill report.
        report = s.read("killed.txt").decode("latin-1").splitlines()
        self.assertEqual(f"Files for {LINK}.0 were killed:", report[0])
        notice = [m for m in messages
                  if m.subject == "Files for you were killed"]
        self.assertEqual(report[1:], notice[0].lines()[3:-2])

    def test_hostile_tic_makes_one_message(self):
        # The TIC comes from a remote system. A description holding a NUL
        # and then the header of a packed message would end the notice
        # there, and crashmail would toss the rest as a second message, in
        # the link's name, from whom the TIC chose; a CR would start a
        # kludge line.
        forged = (struct.pack("<7H", 2, 52, 68, 463, 463, 0, 0)
                  + b"01 Jan 24  00:00:00\0SysOp\0Evil\0Forged\0Hi")
        s = self.cleaner(LINK=f"N{LINK} - 7 - 30",
                         KILLEDINFO="{root}/killed.txt", SHOWDESC="2")
        tic = s.aged_file(
            "files/prog.tic",
            b"Area TEST\rFILES\x1b[2J\r\nFile prog.zip\r\n"
            b"ldesc one\r\x01MSGID: 2:463/52 0badf00d\r\n"
            b"ldesc two\0" + forged + b"\r\n", days=40)
        zip_file = s.aged_file("files/prog.zip", b"z" * 50, days=40)
        s.write_raw(flow_name(LINK), f"^{zip_file}\n^{tic}\n")
        shown = "".join("?" if b < 0x20 and b != 9 or b == 0x7f else chr(b)
                        for b in forged)
        self.assertTossed(s, LINK, [MAIN, LINK], [
            Expected("Ostrel", "SysOp", "Files for you were killed", MAIN,
                     LINK,
                     [" prog.zip     (40 days, 50 bytes) from TEST?FILES?[2J",
                      "    one??MSGID: 2:463/52 0badf00d",
                      "    two?" + shown, ""],
                     attribute=ATTR_KILL_SENT),
        ])

class CrashmailRefuses(CrashmailTest):
    """The checks above can fail: crashmail refuses a packet whose password
    is wrong, and loses a message that is not for one of its addresses."""

    def test_wrong_packet_password(self):
        s = self.cleaner(LINK=f"P{LINK} secret 7 -- 30")
        self.old_bundle(s)
        packets, _, _ = self.run_ostrel(s)
        self.assertEqual(1, len(packets))
        tosser = Tosser(s.path("crashmail"), s.path("pkt"), [MAIN],
                        {LINK: "other"})
        result = tosser.toss()
        self.assertEqual(0, result.status, result.describe())
        self.assertIn("! ", "\n".join(result.error_lines()),
                      result.describe())
        self.assertEqual([packets[0] + ".bad"], s.listdir("pkt"))
        self.assertEqual([], tosser.netmail_messages())

    def test_message_not_for_its_addresses(self):
        s = self.cleaner(LINK=f"N{LINK} secret 7 -- 30")
        self.old_bundle(s)
        packets, _, _ = self.run_ostrel(s)
        self.assertEqual(2, len(packets))
        # The request is for the main address, the notice for the link,
        # which is not one of crashmail's addresses here.
        tosser = Tosser(s.path("crashmail"), s.path("pkt"), [MAIN])
        result = tosser.toss()
        self.assertEqual(0, result.status, result.describe())
        self.assertNotEqual([], result.error_lines(), result.describe())
        self.assertEqual([], s.listdir("pkt"))
        self.assertEqual(["Areafix"],
                         [m.to_name for m in tosser.netmail_messages()])
        self.assertEqual(["SysOp"],
                         [m.to_name for m in tosser.bad_messages()])


if __name__ == "__main__":
    unittest.main()

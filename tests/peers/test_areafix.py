"""Ostrel's pause and unlink requests, carried out by crashmail's AreaFix.

crashmail is the node's own tosser here (see crashmail_peer.py): its address
is Ostrel's ADDRESS, it tosses from Ostrel's PKTDIR, it shares the outbound,
and its AreaFix answers to the name on Ostrel's AREAFIX line. The links are
nodes of crashmail with their AreaFix passwords, their echo areas and, where
they have one, their packet passwords. After a kill run of Ostrel and a toss
by crashmail, crashmail's rewritten configuration shows which links it
paused (NODE ... PASSIVE) or unlinked (no longer on an area's EXPORT line),
its answers in the outbound show what it made of each request, and an
echomail message tossed afterwards shows who still gets echomail.
"""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "scenario"))

from crashmail_peer import (AreafixTosser, CrashmailMissing,  # noqa: E402
                            Node, address_tuple, crashmail_path, flow_packets,
                            packed_messages)
from harness import ScenarioTest, flow_name, netmail_name  # noqa: E402

MAIN = "2:463/68"
AREAFIX_NAME = "AreaFix"
UPLINK = Node("2:463/10", "Up10", ("ECHO.ONE", "ECHO.TWO", "ECHO.THREE"))
AREAS = ("ECHO.ONE", "ECHO.TWO", "ECHO.THREE")
# Every link below has this area.
SHARED_AREA = "ECHO.ONE"
ECHOMAIL_TEXT = "Echomail tossed after the run"

PAUSED, UNLINKED, REFUSED, UNTOUCHED = (
    "paused", "unlinked", "refused", "untouched")


class Link:
    """A link as Ostrel's LINK line has it and as crashmail knows it, and
    what crashmail is to do with it after the run."""

    def __init__(self, line, node, outcome):
        self.line = line
        self.node = node
        self.outcome = outcome
        self.address = node.address

    @property
    def key(self):
        return address_tuple(self.address)


# (Ostrel's LINK line, crashmail's node, outcome). Every link but the last
# left old echomail.
LINKS = [
    Link("2:463/52 Apw52 7 - 30",
         Node("2:463/52", "Apw52", ("ECHO.ONE", "ECHO.TWO")), PAUSED),
    # Unlinked from its two areas, not added to the one it did not have.
    Link("2:463/53 Bpw53 U7 - 30",
         Node("2:463/53", "Bpw53", ("ECHO.ONE", "ECHO.THREE")), UNLINKED),
    Link(".10 Cpw10 U7 - 30",
         Node("2:463/68.10", "Cpw10", ("ECHO.ONE", "ECHO.TWO")), UNLINKED),
    # crashmail checks the packet password of this one.
    Link("P2:463/54 Dpw54 U7 - 30",
         Node("2:463/54", "Dpw54", ("ECHO.ONE", "ECHO.TWO"),
              packet_password="Dpw54"), UNLINKED),
    Link("2:463/55 -- 7 - 30", Node("2:463/55", "", ("ECHO.ONE",)), PAUSED),
    # The control case: crashmail knows another password.
    Link("2:463/56 Wrong56 U7 - 30",
         Node("2:463/56", "Right56", ("ECHO.ONE", "ECHO.TWO")), REFUSED),
    Link("2:463/57 Gpw57 7 - 30",
         Node("2:463/57", "Gpw57", AREAS), UNTOUCHED),
]


def short(address):
    """The address as crashmail's log writes it: no ".0" point."""
    zone, net, node, point = address_tuple(address)
    return f"{zone}:{net}/{node}" + (f".{point}" if point else "")


def full(address):
    return "%d:%d/%d.%d" % address_tuple(address)


def logged(log, text):
    """Whether crashmail's log has `text` as an AreaFix line ("+")."""
    return any(line.startswith("+ ") and line.endswith(" " + text)
               for line in log)


class AreafixTest(ScenarioTest):

    def setUp(self):
        try:
            crashmail_path()
        except CrashmailMissing as e:
            self.fail(str(e))

    def kill_run(self, links, settings, old_links):
        """Ostrel's kill run over `links`, with old echomail for
        `old_links` and a fresh bundle for the others; the scenario."""
        s = self.scenario(write_control=False)
        replace = {"AREAFIX": f"{AREAFIX_NAME} %PAUSE -*",
                   "ALLFIX": "AllFix %PAUSE", "LINK": None}
        replace.update(settings)
        s.write_control(replace=replace,
                        add=[f"LINK {link.line}" for link in links])
        for i, link in enumerate(links):
            days = 10 if link in old_links else 1
            bundle = s.aged_file(f"files/0000{i:04x}.mo0", b"b" * 100,
                                 days=days)
            s.write_raw(flow_name(full(link.address)), f"^{bundle}\n")
        result = s.run()
        self.assertEqual(0, result.status, result.describe())
        for link in links:
            unlink = link.line.split()[2].upper().startswith("U")
            line = (f".Generating {'unlink' if unlink else 'pause'} "
                    f"message to {AREAFIX_NAME} from {full(link.address)}")
            self.assertEqual(link in old_links, result.log_has(line),
                             f"{line!r} in the log" + result.describe())
        return s, result

    def toss(self, s, tosser):
        """crashmail tosses the inbound; it must take every packet."""
        result = tosser.toss()
        context = result.describe()
        self.assertEqual(0, result.status, context)
        # crashmail exits 0 after a refusal: its log and the inbound tell.
        self.assertEqual([], result.error_lines(), context)
        self.assertEqual([], s.listdir("pkt"), "packets left" + context)
        self.assertEqual([], [m.describe() for m in tosser.bad_messages()],
                         context)
        return result

    def answer(self, s, address):
        """The lines of crashmail's AreaFix answer to `address` in the
        outbound, or None."""
        path = s.path(netmail_name(full(address)))
        if not os.path.exists(path):
            return None
        answers = [m for m in packed_messages(path)
                   if m.subject == "AreaFix response"]
        self.assertEqual(1, len(answers),
                         "".join(m.describe() for m in answers))
        return answers[0].lines()

    def assertAnswered(self, lines, patterns, context):
        """Each pattern matches a line of the answer, in this order."""
        self.assertIsNotNone(lines, "no answer" + context)
        found = iter(lines)
        for pattern in patterns:
            self.assertTrue(any(re.fullmatch(pattern, line)
                                for line in found),
                            f"{pattern!r} not in {lines!r}" + context)

    def echomail_receivers(self, s, tosser, addresses):
        """Those of `addresses` whose flow files list a packet holding the
        echomail message crashmail tossed in SHARED_AREA."""
        tosser.post_echomail(SHARED_AREA, UPLINK.address, ECHOMAIL_TEXT)
        self.toss(s, tosser)
        found = set()
        for address in addresses:
            for packet in flow_packets(s.path(flow_name(full(address)))):
                for m in packed_messages(packet):
                    if (m.text.startswith(f"AREA:{SHARED_AREA}\r")
                            and ECHOMAIL_TEXT in m.text):
                        found.add(address)
        return found


class PauseAndUnlink(AreafixTest):

    def test_requests_carried_out_by_crashmail(self):
        # crashmail reads the tearline as one more line of commands, an
        # area it does not know; the requests are carried out all the same.
        for tearline in ("NO", "YES"):
            with self.subTest(USETEARLINE=tearline):
                self.check_requests(tearline)

    def check_requests(self, tearline):
        old = [link for link in LINKS if link.outcome != UNTOUCHED]
        s, _ = self.kill_run(LINKS, {"USETEARLINE": tearline}, old)
        tosser = AreafixTosser(
            s.path("crashmail"), s.path("pkt"), s.path("out"), [MAIN],
            [UPLINK] + [link.node for link in LINKS], AREAS, AREAFIX_NAME)
        flags_before, exports_before = tosser.read_prefs()
        result = self.toss(s, tosser)
        context = result.describe()
        flags, exports = tosser.read_prefs()
        log = result.log_lines()

        # One packet from each link that left old echomail; crashmail saw a
        # packet password (and checked it) only in the P link's.
        self.assertEqual(
            {full(link.address): link.node.packet_password != ""
             for link in old},
            {origin: "pw" in marks
             for origin, marks in result.tossed().values()},
            "packet origins" + context)

        for link in LINKS:
            with self.subTest(link=link.line):
                self.check_link(s, link, log, tearline == "YES", context)

        # Only the paused links are passive; the unlinked links left every
        # area they had and no other link's subscriptions changed.
        self.assertEqual(
            {link.key for link in LINKS if link.outcome == PAUSED},
            {n for n, f in flags.items() if "PASSIVE" in f},
            "passive nodes" + context)
        unlinked = {link.key for link in LINKS if link.outcome == UNLINKED}
        self.assertEqual({area: nodes - unlinked
                          for area, nodes in exports_before.items()},
                         exports, "EXPORT lines" + context)
        self.assertEqual(set(flags_before), set(flags), "nodes" + context)

        # Echomail now goes to the links left alone and to no other.
        self.assertEqual(
            {link.address for link in LINKS
             if link.outcome in (REFUSED, UNTOUCHED)},
            self.echomail_receivers(s, tosser,
                                    [link.address for link in LINKS]))

    def check_link(self, s, link, log, tearline, context):
        request = f"AreaFix: Request from {short(link.address)}"
        self.assertEqual(link.outcome != UNTOUCHED, logged(log, request),
                         f"{request!r} in crashmail's log" + context)
        lines = self.answer(s, link.address)
        context += f"\nanswer: {lines!r}"
        after = [r"---\s+Unknown area"] if tearline else []
        if lines is not None and not tearline:
            self.assertEqual([], [line for line in lines
                                  if "Unknown" in line], context)
        if link.outcome == PAUSED:
            self.assertAnswered(lines, [
                r"%PAUSE\s+Your system is marked as passive"] + after,
                context)
        elif link.outcome == UNLINKED:
            self.assertAnswered(lines, [r"-\*"] + after, context)
            detached = {line.strip()[len("Detached from "):]
                        for line in lines
                        if line.strip().startswith("Detached from ")}
            self.assertEqual(set(link.node.areas), detached, context)
        elif link.outcome == REFUSED:
            refusal = (f'AreaFix: Wrong password "{link.line.split()[1]}" '
                       f'from {short(link.address)}')
            self.assertTrue(logged(log, refusal),
                            f"{refusal!r} not in crashmail's log" + context)
            self.assertAnswered(lines, [r"Sorry, wrong password\."],
                                context)
        else:
            self.assertIsNone(lines, context)


class ThroughSuperuser(AreafixTest):
    """A "+" link whose requests go through the SUPERUSER."""

    SUPERUSER = Node("2:463/1", "Super1", (), packet_password="Super1")
    LINK = Link("2:463/58 + 7 - 30",
                Node("2:463/58", "Epw58", ("ECHO.ONE",),
                     packet_password="Pkt58"), PAUSED)

    def test_packet_from_the_superuser(self):
        s, _ = self.kill_run([self.LINK], {
            "SUPERUSER": f"{self.SUPERUSER.address} "
                         f"{self.SUPERUSER.areafix_password}"}, [self.LINK])
        tosser = AreafixTosser(
            s.path("crashmail"), s.path("pkt"), s.path("out"), [MAIN],
            [UPLINK, self.SUPERUSER, self.LINK.node], AREAS, AREAFIX_NAME)
        result = self.toss(s, tosser)
        context = result.describe()

        # A packet from the superuser with the superuser's password, which
        # crashmail checks against the superuser's node and accepts.
        self.assertEqual([(full(self.SUPERUSER.address), True)],
                         [(origin, "pw" in marks) for origin, marks
                          in result.tossed().values()], context)
        log = result.log_lines()
        for address, asked in ((self.SUPERUSER.address, True),
                               (self.LINK.address, False)):
            request = f"AreaFix: Request from {short(address)}"
            self.assertEqual(asked, logged(log, request),
                             f"{request!r} in crashmail's log" + context)

        # crashmail's AreaFix does not know "%FROM": it carries the command
        # out for the superuser's own node and leaves the link as it was.
        self.assertAnswered(self.answer(s, self.SUPERUSER.address), [
            rf"%FROM {full(self.LINK.address)}\s+Unknown command",
            r"%PAUSE\s+Your system is marked as passive"], context)
        flags, exports = tosser.read_prefs()
        self.assertIn("PASSIVE", flags[address_tuple(
            self.SUPERUSER.address)], context)
        self.assertNotIn("PASSIVE", flags[self.LINK.key], context)
        self.assertIn(self.LINK.key, exports[SHARED_AREA], context)


if __name__ == "__main__":
    unittest.main()

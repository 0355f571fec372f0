"""The outbound scan of a link: claiming it, finding what is old, boxes.

Unless a case says otherwise the link is LINK 2:463/52 - 14 - 30 (echomail
14 days, files 30 days, netmail not aged; "-" for both passwords, so no
pause request follows the cleaning), the main address is 2:463/68 and
OUTBOUND is <root>/out, so the link's flow files are out/01cf0034.?lo.
Files an entry names are created at noon a given number of days ago, which
is their age in days.
"""

import calendar
import errno
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (FLOW_LETTERS, NETMAIL_LETTERS, OutboundTest,  # noqa
                     box_names, busy_name, call_name, flow_name,
                     netmail_name)

LINK = "2:463/52"
SCAN = "Scanning outbound for 2:463/52.0"
BUSY = ".Can't create bsy-flag. Skipped"


def busy_because(flag):
    """The line under BUSY for a link whose `flag` (its path) is there."""
    return f"..Link busy: {flag} exists (a mailer or another run has the link)"
FLO = flow_name(LINK)


def scan(address):
    """The heading of a link; its address text always has a point."""
    return "Scanning outbound for " + (
        address if "." in address else address + ".0")


class BusyLink(OutboundTest):
    """A flag of the mailer keeps the run away from the link's outbound."""

    def test_existing_flag_skips_the_link_and_is_left_as_it_was(self):
        cases = [
            ("busy flag", LINK, busy_name(LINK)),
            ("call flag", LINK, call_name(LINK)),
            # Another mailer's flags count in any case.
            ("busy flag in upper case", LINK, "out/01CF0034.BSY"),
            ("call flag in upper case", LINK, "out/01CF0034.CSY"),
            ("point's busy flag", "2:463/52.10", busy_name("2:463/52.10")),
        ]
        for label, address, flag in cases:
            with self.subTest(label):
                s = self.scenario(replace={"LINK": address + " - 14 - 30"})
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                s.write_flow(flow_name(address), ["^" + old.path])
                s.aged_file(flag, b"binkd 4711\n", days=0)
                before = s.state()
                result = s.run()
                self.assertBody(result, [scan(address), BUSY,
                                         busy_because(s.path(flag))])
                # Nothing changed: flags, flow file and bundle as they were,
                # and the call flag of this run is gone again.
                self.assertEqual(before, s.state())

    def test_busy_link_does_not_stop_the_run(self):
        s = self.scenario(replace={"LINK": None},
                          add=["LINK 2:463/52 - 14 - 30",
                               "LINK 2:463/53 - 14 - 30"])
        s.aged_file(busy_name(LINK), b"", days=0)
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        s.write_flow(flow_name("2:463/53"), ["^" + old.path])
        result = s.run()
        self.assertBody(result, [
            SCAN, BUSY, busy_because(s.path(busy_name(LINK))),
            "Scanning outbound for 2:463/53.0",
            f".Found old echo (20 days) {old}",
            ".Cleaning file " + s.path(flow_name("2:463/53")),
            f"..Deleting old echo {old}",
            "..Deleting empty ?lo file " + s.path(flow_name("2:463/53")),
        ])
        self.assertEqual(["01cf0034.bsy"], s.listdir("out"))

    def test_no_flag_remains_after_a_run(self):
        for label, nokill in (("cleaning run", False), ("nokill run", True)):
            with self.subTest(label):
                s = self.scenario()
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                s.write_flow(FLO, ["^" + old.path])
                result = s.run(*(["-n"] if nokill else []))
                self.assertEqual(0, result.status, result.describe())
                self.assertIn(f".Found old echo (20 days) {old}",
                              result.body())
                self.assertNoLeftovers(s)

    def test_link_whose_outbound_directory_does_not_exist(self):
        # Without its directory the call flag cannot be created, so the
        # link is skipped like a busy one, and nothing is created; the
        # system's reason tells it from a busy link.
        cases = [
            ("zone directory missing", "1:123/45", "out.001",
             "out.001/007b002d.csy"),
            ("point directory missing", "2:463/52.10", "out/01cf0034.pnt",
             "out/01cf0034.pnt/0000000a.csy"),
        ]
        for label, address, missing, flag in cases:
            with self.subTest(label):
                s = self.scenario(write_control=False)
                s.write_control(replace={"LINK": address + " - 14 - 30"})
                before = s.state()
                result = s.run()
                self.assertBody(result, [
                    scan(address), BUSY,
                    f"..Can't create {s.path(flag)}: "
                    "No such file or directory"])
                self.assertFalse(s.exists(missing))
                self.assertEqual(before, s.state())

    def test_boxes_create_the_missing_link_directories(self):
        # With BOXES the link directory is made first, to hold the box
        # lists, and removed again when it stays empty.
        for address, made in [("2:463/52.10", "out/01cf0034.pnt"),
                              ("1:123/45.6", "out.001/007b002d.pnt")]:
            with self.subTest(address):
                s = self.scenario(write_control=False)
                s.write_control(replace={"BOXES": s.path("boxes"),
                                         "LINK": address + " - 14 - 30"})
                result = s.run()
                self.assertBody(result, [scan(address)])
                self.assertFalse(s.exists(made))

    def test_missing_outbound_or_packet_directory_is_fatal(self):
        # A mistyped directory would skip every link as busy, or kill mail
        # whose pause requests then cannot be sent: said at start instead.
        for keyword in ("OUTBOUND", "PKTDIR"):
            for kind in ("missing", "a file"):
                with self.subTest(keyword=keyword, kind=kind):
                    s = self.scenario(write_control=False)
                    path = s.path("nowhere")
                    if kind == "a file":
                        s.write_raw("nowhere", b"")
                    s.write_control(replace={keyword: path})
                    bundle = s.item("out/00000001.mo0", 10, days=20)
                    s.write_flow(FLO, ["^" + bundle.path])
                    before = s.state()
                    result = s.run()
                    self.assertEqual(1, result.status, result.describe())
                    self.assertIn(
                        f"\nError: {keyword} directory not found: "
                        f"{path}\n".encode(), result.stdout + result.stderr)
                    self.assertNotIn("Scanning outbound", result.log)
                    self.assertEqual(before, s.state())


class Detection(OutboundTest):
    """What the scan takes for old, and which item it reports."""

    def test_first_old_bundle_in_slot_order_is_reported(self):
        cases = ["cidfnh", "hnfdic", "fh", "nh", "h", "id", "dn"]
        for letters in cases:
            with self.subTest(slots=letters):
                s = self.scenario()
                bundles = {}
                for i, letter in enumerate(letters):
                    # Ages and sizes grow in the case's own order, not in
                    # slot order, so neither can pick the reported one.
                    bundles[letter] = s.item(
                        f"out/0000000{letter}.mo{i}", 1000 + i,
                        days=20 + i)
                    s.write_flow(flow_name(LINK, letter),
                                 ["^" + bundles[letter].path])
                first = min(letters, key=FLOW_LETTERS.index)
                b = bundles[first]
                ages = {ch: 20 + letters.index(ch) for ch in letters}
                expected = [
                    SCAN, f".Found old echo ({ages[first]} days) {b}"]
                for letter in FLOW_LETTERS:
                    if letter not in letters:
                        continue
                    path = s.path(flow_name(LINK, letter))
                    expected += [
                        ".Cleaning file " + path,
                        f"..Deleting old echo {bundles[letter]}",
                        "..Deleting empty ?lo file " + path]
                result = s.run()
                self.assertBody(result, expected)
                self.assertEqual([], s.listdir("out"))

    def test_report_line_gives_age_then_size_of_the_entry(self):
        s = self.scenario(replace={"LINK": LINK + " - 7 - 30"})
        b = s.item("out/0001abcd.mo0", 1200, days=9)
        s.write_flow(FLO, ["#" + b.path])
        result = s.run()
        self.assertEqual(
            [SCAN, ".Found old echo (9 days) " + s.path("out/0001abcd.mo0")
             + " (1200)"], (result.body() or [])[:2], result.describe())

    def test_which_entries_are_echomail_bundles(self):
        # The extension is the last three characters, dot or not; a bundle
        # is any extension starting with a day of the week.
        bundles = ["0001abcd.mo0", "0001abcd.TUA", "0001abcd.su9",
                   "0001abcd.we1", "0001abcd.Fr0", "0001abcd.SA7",
                   "x.THE", "0001abcdmo0", "x.mod"]
        others = ["x.zip", "0001abcd.pkt", "x.m", "mo", "x.mo0.zip",
                  "x.om0", "x.ms0"]
        for name in bundles + others:
            with self.subTest(name=name):
                s = self.scenario()
                b = s.item("out/" + name, 500, days=20)
                s.write_flow(FLO, [b.path])
                before = s.state()
                result = s.run()
                if name in bundles:
                    self.assertBody(result, [
                        SCAN, f".Found old echo (20 days) {b}",
                        ".Cleaning file " + s.path(FLO),
                        f"..Cutting  old echo {b}",
                        "..Deleting empty ?lo file " + s.path(FLO)])
                    self.assertEqual([name], s.listdir("out"))
                else:
                    # An old ordinary file alone is no reason to clean.
                    self.assertBody(result, [SCAN])
                    self.assertEqual(before, s.state())

    def test_which_entries_are_tics(self):
        for name, is_tic in (("a.tic", True), ("A.TIC", True),
                             ("aTiC", True), ("a.tix", False),
                             ("a.tic.bak", False)):
            with self.subTest(name=name):
                s = self.scenario()
                t = s.tic("tics/" + name, "a.zip", days=31)
                s.write_flow(FLO, [t.path])
                before = s.state()
                result = s.run()
                if is_tic:
                    self.assertBody(result, [
                        SCAN, f".Found old tic  (31 days) {t}",
                        ".Cleaning file " + s.path(FLO),
                        "..Next tic has no related file",
                        f"..Storing  tic {t}"])
                else:
                    self.assertBody(result, [SCAN])
                    self.assertEqual(before, s.state())

    def test_keep_period_boundaries(self):
        # Old means the days to keep are fewer than the age.
        cases = [
            ("echo kept 7, age 7", "- 7 - 30", "bundle", 7, False),
            ("echo kept 7, age 8", "- 7 - 30", "bundle", 8, True),
            ("echo dated tomorrow", "- 1 - 30", "bundle", -1, False),
            ("tic kept 30, age 30", "- 14 - 30", "tic", 30, False),
            ("tic kept 30, age 31", "- 14 - 30", "tic", 31, True),
            ("tic kept 1, age 0", "- 14 - 1", "tic", 0, False),
            ("netmail kept 5, age 5", "- 14 - 30 5", "netmail", 5, False),
            ("netmail kept 5, age 6", "- 14 - 30 5", "netmail", 6, True),
        ]
        for label, periods, kind, age, old in cases:
            with self.subTest(label):
                s = self.scenario(replace={"LINK": f"{LINK} {periods}"})
                if kind == "bundle":
                    it = s.item("out/0001abcd.mo0", 321, days=age)
                    s.write_flow(FLO, [it.path])
                    found = f".Found old echo ({age} days) {it}"
                    rest = [".Cleaning file " + s.path(FLO),
                            f"..Cutting  old echo {it}",
                            "..Deleting empty ?lo file " + s.path(FLO)]
                elif kind == "tic":
                    it = s.tic("tics/a.tic", "a.zip", days=age)
                    s.write_flow(FLO, [it.path])
                    found = f".Found old tic  ({age} days) {it}"
                    rest = [".Cleaning file " + s.path(FLO),
                            "..Next tic has no related file",
                            f"..Storing  tic {it}"]
                else:
                    it = s.item(netmail_name(LINK, "o"), 321, days=age)
                    found = f".Found old netmail ({age} days) {it}"
                    rest = [f"..Deleting old netmail {it}"]
                before = s.state()
                result = s.run()
                if old:
                    self.assertBody(result, [SCAN, found] + rest)
                else:
                    self.assertBody(result, [SCAN])
                    self.assertEqual(before, s.state())

    def test_age_counts_calendar_days(self):
        # The time of day does not count: a file from late on the day
        # before yesterday is two days old, one from just after midnight
        # yesterday is one day old, however many hours have passed.
        today = calendar.timegm(time.gmtime()[:3] + (0, 0, 0))
        cases = [
            ("day before yesterday, 23:59", today - 86400 - 60, 2),
            ("yesterday, 00:00:01", today - 86400 + 1, None),
        ]
        for label, stamp, age in cases:
            with self.subTest(label):
                s = self.scenario(replace={"LINK": LINK + " - 1 - 30"})
                b = s.item("out/0001abcd.mo0", 1200)
                os.utime(b.path, (stamp, stamp))
                s.write_flow(FLO, [b.path])
                result = s.run()
                if age is None:
                    self.assertBody(result, [SCAN])
                else:
                    self.assertEqual(
                        [SCAN, f".Found old echo ({age} days) {b}"],
                        (result.body() or [])[:2], result.describe())

    def test_detection_ends_when_old_echo_and_old_tic_are_found(self):
        # With sorted flow files the pass orders each flow file it reads;
        # once both are found it reads no further, so the normal flow file
        # keeps its unpaired order and its TIC is met alone.
        for label, with_old_tic in (("echo and tic found", True),
                                    ("only echo found", False)):
            with self.subTest(label):
                s = self.scenario(replace={"LINK": "S" + LINK
                                           + " - 14 - 30"})
                echo = s.item("out/0001abcd.mo0", 1200, days=20)
                old_tic = s.tic("tics/old.tic", "old.zip", days=40)
                clo = [("^" + echo.path)]
                if with_old_tic:
                    clo.append(old_tic.path)
                s.write_flow(flow_name(LINK, "c"), clo)
                new_tic = s.tic("tics/new.tic", "new.zip", days=2)
                new = s.item("files/new.zip", 800, days=2)
                s.write_flow(FLO, [new_tic.path, new.path])
                result = s.run()
                expected = [SCAN, f".Found old echo (20 days) {echo}"]
                if with_old_tic:
                    expected.append(f".Found old tic  (40 days) {old_tic}")
                expected += [
                    ".Cleaning file " + s.path(flow_name(LINK, "c")),
                    f"..Deleting old echo {echo}"]
                if with_old_tic:
                    expected += ["..Next tic has no related file",
                                 f"..Storing  tic {old_tic}"]
                else:
                    expected.append(
                        "..Deleting empty ?lo file "
                        + s.path(flow_name(LINK, "c")))
                expected.append(".Cleaning file " + s.path(FLO))
                if with_old_tic:
                    expected += ["..Next tic has no related file",
                                 f"..Storing  tic {new_tic}",
                                 f"..Storing  file {new}"]
                    flo = f"{new_tic.path}\n{new.path}\n"
                else:
                    expected += [f"..Storing  fresh file {new}",
                                 f"..Storing  fresh tic  {new_tic}"]
                    flo = f"{new.path}\n{new_tic.path}\n"
                self.assertBody(result, expected)
                self.assertEqual(flo.encode(), s.read(FLO))

    def test_empty_flow_file_is_neither_read_nor_rewritten(self):
        s = self.scenario()
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        s.write_flow(flow_name(LINK, "c"), [], days=3)
        s.write_flow(FLO, ["^" + old.path])
        before = s.snapshot("out")[os.path.basename(flow_name(LINK, "c"))]
        result = s.run()
        self.assertBody(result, [
            SCAN, f".Found old echo (20 days) {old}",
            ".Cleaning file " + s.path(FLO),
            f"..Deleting old echo {old}",
            "..Deleting empty ?lo file " + s.path(FLO)])
        self.assertEqual(before, s.snapshot("out")["01cf0034.clo"])

    def test_what_missing_and_sent_entries_start(self):
        # Missing entries alone clean a link only when they are to be
        # cleared; otherwise no flow file is touched.
        cases = [
            ("neither cleared", "NO", "NO", True, None),
            ("missing cleared", "YES", "NO", True, [
                "..File not found. Cutting  {gone}",
                "..File not found. Cutting  ~{sent}",
                "..Storing  fresh echo {fresh}"]),
            ("sent cleared", "NO", "YES", True, [
                "..File not found. Storing  {gone}",
                "..File already sent. Cutting  ~{sent}",
                "..Storing  fresh echo {fresh}"]),
            ("sent cleared, none sent", "NO", "YES", False, None),
            ("both cleared", "YES", "YES", True, [
                "..File not found. Cutting  {gone}",
                "..File already sent. Cutting  ~{sent}",
                "..Storing  fresh echo {fresh}"]),
        ]
        for label, notexist, sent, with_sent, items in cases:
            with self.subTest(label):
                s = self.scenario(replace={"CLEARNOTEXIST": notexist,
                                           "CLEARSENT": sent})
                fresh = s.item("out/0001abcd.mo0", 700, days=2)
                gone = s.path("out/gone.zip")
                sent_path = s.path("files/sent.zip")
                s.item("files/sent.zip", 10, days=2)  # sent, still there
                lines = [gone] + (["#~" + sent_path] if with_sent else [])
                lines.append(fresh.path)
                s.write_flow(FLO, lines)
                before = s.state()
                result = s.run()
                if items is None:
                    self.assertBody(result, [SCAN])
                    self.assertEqual(before, s.state())
                    continue
                self.assertBody(result, [SCAN, ".Cleaning file " + s.path(FLO)]
                                + [x.format(gone=gone, sent=sent_path,
                                            fresh=fresh) for x in items])
                kept = [line for line, item in zip(
                    [gone, "#~" + sent_path, fresh.path], items)
                    if "Storing" in item]
                self.assertEqual("".join(k + "\n" for k in kept).encode(),
                                 s.read(FLO))
                self.assertTrue(s.exists("files/sent.zip"))


class NetmailAging(OutboundTest):

    def test_old_netmail(self):
        # Netmail files in the order c, i, d, o, n, h; the first old and
        # non-empty one is reported, then every old one is deleted.
        cases = [
            ("old hold, fresh crash", {"h": (9, 300), "c": (1, 100)},
             "h", ["h"]),
            ("normal before hold", {"h": (9, 300), "o": (6, 200)},
             "o", ["o", "h"]),
            ("every flavour", {ch: (20 - i, 100 + i)
                               for i, ch in enumerate(NETMAIL_LETTERS)},
             "c", list(NETMAIL_LETTERS)),
            ("empty crash never counts", {"c": (20, 0), "h": (9, 300)},
             "h", ["h"]),
            ("only empty netmail", {"c": (20, 0), "o": (30, 0)}, None, []),
            ("all fresh", {"c": (5, 10), "h": (1, 10)}, None, []),
        ]
        for label, files, reported, deleted in cases:
            with self.subTest(label):
                s = self.scenario(replace={"LINK": LINK + " - 14 - 30 5"})
                items = {}
                for letter, (age, size) in files.items():
                    items[letter] = s.item(netmail_name(LINK, letter), size,
                                           days=age)
                before = s.state()
                result = s.run()
                if reported is None:
                    self.assertBody(result, [SCAN])
                    self.assertEqual(before, s.state())
                    continue
                age = files[reported][0]
                self.assertBody(result, [
                    SCAN, f".Found old netmail ({age} days) {items[reported]}"]
                    + [f"..Deleting old netmail {items[ch]}"
                       for ch in NETMAIL_LETTERS if ch in deleted])
                for letter in files:
                    self.assertEqual(letter not in deleted,
                                     s.exists(netmail_name(LINK, letter)),
                                     letter)
                self.assertNoLeftovers(s)

    def test_netmail_named_in_another_case(self):
        s = self.scenario(replace={"LINK": LINK + " - 14 - 30 5"})
        hut = s.item("out/01CF0034.HUT", 300, days=9)
        result = s.run()
        body = result.body() or []
        self.assertEqual(3, len(body), result.describe())
        self.assertTrue(body[1].startswith(
            ".Found old netmail (9 days) " + s.path("out/")), body)
        self.assertTrue(body[1].endswith(" (300)"), body)
        self.assertTrue(body[2].startswith("..Deleting old netmail "), body)
        self.assertFalse(os.path.exists(hut.path))

    def test_netmail_is_not_aged_without_its_keep_period(self):
        s = self.scenario()  # the default LINK gives no netmail days
        s.item(netmail_name(LINK, "h"), 300, days=400)
        before = s.state()
        result = s.run()
        self.assertBody(result, [SCAN])
        self.assertEqual(before, s.state())

    def test_netmail_is_found_before_flow_files_and_killed_first(self):
        s = self.scenario(replace={"LINK": LINK + " - 14 - 30 5"})
        hut = s.item(netmail_name(LINK, "h"), 300, days=9)
        echo = s.item("out/0001abcd.mo0", 1200, days=20)
        s.write_flow(flow_name(LINK, "c"), ["^" + echo.path])
        result = s.run()
        clo = s.path(flow_name(LINK, "c"))
        self.assertBody(result, [
            SCAN, f".Found old netmail (9 days) {hut}",
            f".Found old echo (20 days) {echo}",
            f"..Deleting old netmail {hut}",
            ".Cleaning file " + clo,
            f"..Deleting old echo {echo}",
            "..Deleting empty ?lo file " + clo])
        self.assertEqual([], s.listdir("out"))


class PointsAndZones(OutboundTest):

    def test_point_and_zone_links_use_their_own_directories(self):
        cases = [
            ("point", "2:463/52.10", "out/01cf0034.pnt/0000000a.flo"),
            ("other zone", "1:123/45", "out.001/007b002d.flo"),
            ("point in other zone", "1:123/45.6",
             "out.001/007b002d.pnt/00000006.hlo"),
            # Zone directories take the first three hexadecimal digits.
            ("zone 4096", "4096:1/1", "out.100/00010001.dlo"),
        ]
        for label, address, flow in cases:
            with self.subTest(label):
                s = self.scenario(replace={"LINK": address + " - 14 - 30"})
                self.assertEqual(flow[:-4], flow_name(
                    address, flow[-3])[:-4])
                echo = s.item("out/0001abcd.mo0", 1200, days=20)
                fresh = s.item("out/0002abcd.tu0", 700, days=1)
                s.write_flow(flow, ["^" + echo.path, fresh.path])
                result = s.run()
                self.assertBody(result, [
                    scan(address), f".Found old echo (20 days) {echo}",
                    ".Cleaning file " + s.path(flow),
                    f"..Deleting old echo {echo}",
                    f"..Storing  fresh echo {fresh}"])
                self.assertEqual((fresh.path + "\n").encode(), s.read(flow))
                self.assertNoLeftovers(s)

    def test_outbound_written_with_a_final_slash(self):
        for address, flow in (("2:463/52", "out/01cf0034.flo"),
                              ("1:123/45", "out.001/007b002d.flo")):
            with self.subTest(address):
                s = self.scenario(write_control=False)
                s.write_control(replace={"OUTBOUND": s.path("out") + "/",
                                         "LINK": address + " - 14 - 30"})
                echo = s.item("bundles/0001abcd.mo0", 1200, days=20)
                s.write_flow(flow, ["^" + echo.path])
                result = s.run()
                self.assertBody(result, [
                    scan(address), f".Found old echo (20 days) {echo}",
                    ".Cleaning file " + s.path(flow),
                    f"..Deleting old echo {echo}",
                    "..Deleting empty ?lo file " + s.path(flow)])
                self.assertNoLeftovers(s)

    def test_empty_point_and_zone_directories_are_removed(self):
        # (label, link, directories made first, other file, STOREEMPTYOUT,
        #  directories expected afterwards)
        cases = [
            ("point", "2:463/52.10", ["out/01cf0034.pnt"], None, "NO",
             []),
            ("point, empty outbound kept", "2:463/52.10",
             ["out/01cf0034.pnt"], None, "YES", ["out/01cf0034.pnt"]),
            ("point directory not empty", "2:463/52.10",
             ["out/01cf0034.pnt"], "out/01cf0034.pnt/0000000b.flo", "NO",
             ["out/01cf0034.pnt"]),
            ("zone", "1:123/45", ["out.001"], None, "NO", []),
            ("zone, empty outbound kept", "1:123/45", ["out.001"], None,
             "YES", ["out.001"]),
            ("point in zone", "1:123/45.6",
             ["out.001", "out.001/007b002d.pnt"], None, "NO", []),
            ("point in zone, zone not empty", "1:123/45.6",
             ["out.001", "out.001/007b002d.pnt"], "out.001/00010001.flo",
             "NO", ["out.001"]),
        ]
        for label, address, dirs, other, keep, remaining in cases:
            for content in ("nothing", "old echo"):
                with self.subTest(label, content=content):
                    s = self.scenario(replace={
                        "LINK": address + " - 14 - 30",
                        "STOREEMPTYOUT": keep})
                    for d in dirs:
                        os.makedirs(s.path(d), exist_ok=True)
                    if other:
                        s.write_flow(other, [s.path("files/x.zip")])
                    if content == "old echo":
                        echo = s.item("bundles/0001abcd.mo0", 1200, days=20)
                        s.write_flow(flow_name(address), ["^" + echo.path])
                    result = s.run()
                    self.assertEqual(0, result.status, result.describe())
                    self.assertNotIn(BUSY, result.body())
                    for d in dirs:
                        self.assertEqual(d in remaining, s.exists(d), d)
                    if other:
                        self.assertTrue(s.exists(other))
                    self.assertTrue(s.exists("out"))
                    self.assertNoLeftovers(s)

    def test_outbound_directory_of_the_main_zone_is_never_removed(self):
        s = self.scenario()
        echo = s.item("bundles/0001abcd.mo0", 1200, days=20)
        s.write_flow(FLO, ["^" + echo.path])
        result = s.run()
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual([], s.listdir("out"))


class FileBoxes(OutboundTest):
    """With BOXES, the files in a link's nine boxes are listed and cleaned
    like flow-file entries marked "#"."""

    def boxes_scenario(self, address=LINK, **replace):
        s = self.scenario(write_control=False)
        changes = {"BOXES": s.path("boxes"),
                   "LINK": address + " - 14 - 30"}
        changes.update(replace)
        s.write_control(replace=changes)
        return s

    def test_each_box_is_listed_after_the_flow_files(self):
        for k, box in enumerate(box_names(LINK), start=1):
            with self.subTest(box=box):
                s = self.boxes_scenario()
                echo = s.item(box + "/0001abcd.mo0", 1200, days=20)
                result = s.run()
                self.assertBody(result, [
                    SCAN, f".Found old echo (20 days) {echo}",
                    ".Cleaning box " + s.path(box),
                    f"..Deleting old echo {echo}"])
                self.assertEqual([], s.listdir(box))
                self.assertEqual([], s.listdir("out"))

    def test_box_names_of_a_point_and_of_another_zone(self):
        cases = [
            ("point", "2:463/52.10", "boxes/020EF01K.0A", "out/01cf0034.pnt"),
            ("zone", "1:123/45", "boxes/0103R01D.00", "out.001"),
            ("zone, hold", "1:123/45", "boxes/0103R01D.00H", "out.001"),
            ("zone, dotted", "1:123/45", "boxes/1.123.45.0", "out.001"),
            ("point, domain", "2:463/52.10",
             "boxes/DOMAIN.2.463.52.10.crash", "out/01cf0034.pnt"),
        ]
        for label, address, box, link_dir in cases:
            with self.subTest(label):
                self.assertIn(box, box_names(address))
                s = self.boxes_scenario(address)
                echo = s.item(box + "/0001abcd.mo0", 1200, days=20)
                result = s.run()
                self.assertBody(result, [
                    scan(address),
                    f".Found old echo (20 days) {echo}",
                    ".Cleaning box " + s.path(box),
                    f"..Deleting old echo {echo}"])
                # The link directory was made for the box lists and goes
                # again once empty.
                self.assertFalse(s.exists(link_dir))
                self.assertNoLeftovers(s)

    def test_link_directory_made_for_boxes_stays_with_storeemptyout(self):
        s = self.boxes_scenario("1:123/45", STOREEMPTYOUT="YES")
        result = s.run()
        self.assertBody(result, ["Scanning outbound for 1:123/45.0"])
        self.assertEqual([], s.listdir("out.001"))

    def test_box_contents_are_cleaned_like_deletable_entries(self):
        s = self.boxes_scenario()
        box3, box9 = box_names(LINK)[2], box_names(LINK)[8]
        echo = s.item(box3 + "/0001abcd.mo0", 500, days=20)
        note = s.item(box3 + "/report.txt", 50, days=1)
        nodot = s.item(box3 + "/README", 60, days=40)
        # Directories inside a box are not box files.
        inner = s.item(box3 + "/sub/0002abcd.mo0", 70, days=20)
        zip_ = s.item(box9 + "/hold.zip", 900, days=1)
        tic = s.tic(box9 + "/hold.tic", "hold.zip", days=40)
        result = s.run()
        body = result.body()
        # Files of one box come in directory order, which is not fixed;
        # the bundle comes first and the TIC right after its file because
        # every box list is ordered.
        self.assertIsNotNone(body, result.describe())
        box3_items = sorted([f"..Storing  file {note}",
                             f"..Storing  file {nodot}"])
        self.assertEqual([
            SCAN, f".Found old echo (20 days) {echo}",
            f".Found old tic  (40 days) {tic}",
            ".Cleaning box " + s.path(box3),
            f"..Deleting old echo {echo}"], body[:5])
        self.assertEqual(box3_items, sorted(body[5:7]))
        self.assertEqual([
            ".Cleaning box " + s.path(box9),
            f"..Deleting old file {zip_}",
            f"..Deleting old tic  {tic}"], body[7:])
        self.assertEqual(["README", "report.txt", "sub"], s.listdir(box3))
        self.assertTrue(os.path.exists(inner.path))
        self.assertEqual([], s.listdir(box9))
        self.assertEqual([], s.listdir("out"))

    def test_box_stays_when_its_list_copy_cannot_be_made(self):
        s = self.boxes_scenario()
        box3 = box_names(LINK)[2]
        echo = s.item(box3 + "/0001abcd.mo0", 500, days=20)
        os.makedirs(s.path("out/01cf0034.3$$"))
        result = s.run()
        self.assertFailedBody(result, [
            SCAN, f".Found old echo (20 days) {echo}",
            ".Cleaning box " + s.path(box3),
            ".Can't create temp file " + s.path("out/01cf0034.3$$"),
            ".." + os.strerror(errno.EISDIR)])
        self.assertTrue(os.path.exists(echo.path))
        # The list itself goes all the same.
        self.assertEqual(["01cf0034.3$$"], s.listdir("out"))

    def test_domain_box_takes_the_domain_found_in_the_box_directory(self):
        s = self.boxes_scenario()
        os.makedirs(s.path("boxes/fidonet.2.463.52.0.normal"))
        # Another node's domain box is no match.
        os.makedirs(s.path("boxes/othernet.2.463.53.0.hold"))
        echo = s.item("boxes/fidonet.2.463.52.0.hold/0001abcd.mo0", 1200,
                      days=20)
        result = s.run()
        self.assertBody(result, [
            SCAN, f".Found old echo (20 days) {echo}",
            ".Cleaning box " + s.path("boxes/fidonet.2.463.52.0.hold"),
            f"..Deleting old echo {echo}"])
        self.assertFalse(s.exists("boxes/DOMAIN.2.463.52.0.hold"))

    def test_domain_with_a_line_break_is_not_used(self):
        # Its box list would hold each file twice over, the second entry a
        # name of the directory owner's choosing, taken from the working
        # directory. It is passed over, and said; directory searches list
        # names in order, so it comes before the good one.
        s = self.boxes_scenario()
        bad = "boxes/fido\nnet.2.463.52.0.hold"
        in_bad = s.item(bad + "/0001abcd.mo0", 1200, days=20)
        victim = s.item("prog/net.2.463.52.0.hold/0001abcd.mo0", 1200,
                        days=20)
        echo = s.item("boxes/fidonet.2.463.52.0.hold/0002abcd.mo0", 1300,
                      days=20)
        result = s.run()
        self.assertBody(result, [
            SCAN,
            "..Bad name skipped: " + s.path("boxes/fido?net.2.463.52.0.hold"),
            f".Found old echo (20 days) {echo}",
            ".Cleaning box " + s.path("boxes/fidonet.2.463.52.0.hold"),
            f"..Deleting old echo {echo}"])
        self.assertTrue(os.path.exists(in_bad.path))
        self.assertTrue(os.path.exists(victim.path))
        self.assertFalse(os.path.exists(echo.path))
        self.assertNoLeftovers(s)

    def test_boxes_come_after_the_flow_files(self):
        s = self.boxes_scenario()
        box1 = box_names(LINK)[0]
        in_box = s.item(box1 + "/0001abcd.mo0", 1200, days=30)
        listed = s.item("out/0002abcd.mo0", 1300, days=20)
        hlo = s.path(flow_name(LINK, "h"))
        s.write_flow(flow_name(LINK, "h"), ["^" + listed.path])
        result = s.run()
        self.assertBody(result, [
            SCAN, f".Found old echo (20 days) {listed}",
            ".Cleaning file " + hlo,
            f"..Deleting old echo {listed}",
            "..Deleting empty ?lo file " + hlo,
            ".Cleaning box " + s.path(box1),
            f"..Deleting old echo {in_box}"])

    def test_nokill_lists_boxes_and_deletes_nothing(self):
        s = self.boxes_scenario()
        box3 = box_names(LINK)[2]
        echo = s.item(box3 + "/0001abcd.mo0", 500, days=20)
        before = s.snapshot("boxes")
        result = s.run("-n")
        self.assertBody(result, [
            SCAN, f".Found old echo (20 days) {echo}",
            ".Processing box " + s.path(box3),
            f"..Storing  old echo {echo}"])
        self.assertEqual(before, s.snapshot("boxes"))
        self.assertEqual([], s.listdir("out"))


if __name__ == "__main__":
    unittest.main()

"""Kill report: one block per link listing what was killed (or, in a nokill
run, what must be killed), with file echoes and their descriptions.

Links use "-" passwords, so no request or notice is written; the report is
KILLEDINFO in the scenario root. A block that ends with nothing killed is
taken back, byte for byte.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "crash"))

import crash_lib  # noqa: E402
from harness import OutboundTest, flow_name, netmail_name  # noqa: E402

LINK = "2:463/52"
FLO = flow_name(LINK)
HEADER = "Files for 2:463/52.0 were killed:"
REPORT = "killedinfo.txt"
# The pair of most cases: a fresh file with its 31-day-old TIC.
ZIP_ENTRY = " a.zip        (31 days, 500 bytes)"


def report_bytes(lines):
    return "".join(line + "\n" for line in lines).encode("latin-1")


class KillReportTest(OutboundTest):

    def report_scenario(self, link=f"{LINK} - 14 - 30", settings=None):
        s = self.scenario(replace={"LINK": link})
        replace = {"LINK": link, "KILLEDINFO": s.path(REPORT)}
        replace.update(settings or {})
        s.write_control(replace=replace)
        return s

    def assertReport(self, s, result, lines):
        self.assertEqual(0, result.status, result.describe())
        if lines is None:
            self.assertFalse(s.exists(REPORT), result.describe())
        else:
            self.assertEqual(report_bytes(lines), s.read(REPORT),
                             result.describe())
        self.assertNoLeftovers(s)


class Entries(KillReportTest):

    def test_entry_line(self):
        # (label, link, items, entries); an item is (where, name on disk,
        # size, age): "flow" lists the file with "^", "FLOW" lists it by its
        # name in upper case, "netmail" is the link's normal netmail file.
        cases = [
            ("12-character name: one blank", "2:463/52 - 14 - 30",
             [("flow", "0001abcd.mo0", 1200, 20)],
             [" 0001abcd.mo0 (20 days, 1200 bytes)"]),
            ("13-character name: no blank", "2:463/52 - 14 - 30",
             [("flow", "00001abcd.mo0", 1200, 20)],
             [" 00001abcd.mo0(20 days, 1200 bytes)"]),
            ("longer name: no blank, nothing cut", "2:463/52 - 14 - 30",
             [("flow", "long-bundle-name.we5", 7, 20)],
             [" long-bundle-name.we5(20 days, 7 bytes)"]),
            ("short name padded to 13", "2:463/52 - 14 - 30",
             [("flow", "ab.su1", 1200, 20)],
             [" ab.su1       (20 days, 1200 bytes)"]),
            ("single-digit age gets a blank", "2:463/52 - 1 - 30",
             [("flow", "0001abcd.mo0", 1200, 3)],
             [" 0001abcd.mo0 ( 3 days, 1200 bytes)"]),
            ("two- and three-digit ages", "2:463/52 - 1 - 30",
             [("flow", "0001abcd.mo0", 1200, 10),
              ("flow", "0002abcd.tu0", 0, 365)],
             [" 0001abcd.mo0 (10 days, 1200 bytes)",
              " 0002abcd.tu0 (365 days, 0 bytes)"]),
            ("kill all: a plain file has no age", "#2:463/52 - 14 - 30",
             [("flow", "0001abcd.mo0", 1200, 20),
              ("flow", "notes.txt", 77, 5)],
             [" 0001abcd.mo0 (20 days, 1200 bytes)",
              " notes.txt    (77 bytes)"]),
            ("kill all: a file echo is two entries without area",
             "#2:463/52 - 14 - 30",
             [("flow", "0001abcd.mo0", 1200, 20), ("flow", "a.zip", 500, 5),
              ("flow", "a.tic", 60, 31)],
             [" 0001abcd.mo0 (20 days, 1200 bytes)",
              " a.zip        (500 bytes)",
              " a.tic        (31 days, 60 bytes)"]),
            ("the name as found on disk", "2:463/52 - 14 - 30",
             [("FLOW", "0001abcd.mo0", 1200, 20)],
             [" 0001abcd.mo0 (20 days, 1200 bytes)"]),
            ("control bytes of a name shown as '?'", "2:463/52 - 14 - 30",
             [("flow", "a\x1b[1m\rb.mo0", 7, 20)],
             [" a?[1m?b.mo0  (20 days, 7 bytes)"]),
            ("old netmail", "2:463/52 - 14 - 30 5",
             [("netmail", None, 300, 9)],
             [" 01cf0034.out ( 9 days, 300 bytes)"]),
        ]
        for label, link, items, entries in cases:
            with self.subTest(label):
                s = self.report_scenario(link)
                lines = []
                for where, name, size, age in items:
                    if where == "netmail":
                        s.item(netmail_name(LINK), size, days=age)
                        continue
                    path = s.item("out/" + name, size, days=age).path
                    if where == "FLOW":
                        path = os.path.join(os.path.dirname(path),
                                            name.upper())
                    lines.append("^" + path)
                if lines:
                    s.write_flow(FLO, lines)
                result = s.run()
                self.assertReport(s, result, [HEADER] + entries)

    def test_file_echo_and_descriptions(self):
        # A fresh a.zip with its 31-day-old TIC; (label, settings, args,
        # TIC content, lines after the header).
        long_desc = "".join(str(i % 10) for i in range(90))
        cases = [
            ("area without descriptions", {}, (),
             "Area NEWF\r\nFile a.zip\r\nLDesc first\r\n",
             [ZIP_ENTRY + " from NEWF"]),
            ("first two of three ldesc lines, desc ignored",
             {"SHOWDESC": "2"}, (),
             "Area NEWF\r\nFile a.zip\r\nDesc short\r\nLDESC one\r\n"
             "ldesc two\r\nLdesc three\r\n",
             [ZIP_ENTRY + " from NEWF", "    one", "    two"]),
            ("desc when there is no ldesc", {"SHOWDESC": "2"}, (),
             "File a.zip\r\nArea NEWF\r\nDesc only one\r\n",
             [ZIP_ENTRY + " from NEWF", "    only one"]),
            ("ldesc lines without text do not count", {"SHOWDESC": "2"}, (),
             "Area NEWF\nFile a.zip\nldesc \nLDESC\ndesc fallback\n",
             [ZIP_ENTRY + " from NEWF", "    fallback"]),
            ("limit above the number of lines", {"SHOWDESC": "12"}, (),
             "Area NEWF\nFile a.zip\nldesc one\nldesc two\n",
             [ZIP_ENTRY + " from NEWF", "    one", "    two"]),
            ("a description is cut to 75 characters", {"SHOWDESC": "1"}, (),
             f"Area NEWF\r\nFile a.zip\r\nldesc {long_desc}\r\n",
             [ZIP_ENTRY + " from NEWF", "    " + long_desc[:75]]),
            ("searched but none found: an empty line", {"SHOWDESC": "2"},
             (), "Area NEWF\r\nFile a.zip\r\n",
             [ZIP_ENTRY + " from NEWF", ""]),
            ("nokill run: area only",
             {"SHOWDESC": "2", "NOKILLMODE": "YES"}, (),
             "Area NEWF\r\nFile a.zip\r\nldesc one\r\n",
             [ZIP_ENTRY + " from NEWF"]),
            ("nokill run with descriptions",
             {"SHOWDESC": "2", "SHOWDESCNOKILL": "YES"}, ("-n",),
             "Area NEWF\r\nFile a.zip\r\nldesc one\r\n",
             [ZIP_ENTRY + " from NEWF", "    one"]),
            ("area keyword in any case, blanks and tabs skipped", {}, (),
             "File a.zip\r\nAREA \t NEWF\r\n", [ZIP_ENTRY + " from NEWF"]),
            ("the first area line counts", {}, (),
             "Areas X\nArea ONE\nFile a.zip\nArea TWO\n",
             [ZIP_ENTRY + " from ONE"]),
            ("area on a last line without line end", {}, (),
             "File a.zip\nArea NEWF", [ZIP_ENTRY + " from NEWF"]),
            ("no area line", {"SHOWDESC": "2"}, (),
             "File a.zip\r\nOrigin 2:463/68\r\n", [ZIP_ENTRY, ""]),
            ("binary junk", {"SHOWDESC": "2"}, (),
             "\x00\xff\xfe\x01junk\r\n\x00\x00\r\nFile a.zip\r\n"
             "\xff\xfeArea X\r\n\x1a\x1a",
             [ZIP_ENTRY, ""]),
            ("no File line: no pair, nothing killed", {"SHOWDESC": "2"},
             (), "Area NEWF\r\nldesc one\r\n", None),
            ("very long lines", {"SHOWDESC": "2"}, (),
             "x" * 5000 + "\r\nFile a.zip\r\nArea NEWF\r\nldesc "
             + "y" * 400 + "\r\n",
             [ZIP_ENTRY + " from NEWF", "    " + "y" * 75]),
        ]
        for label, settings, args, text, lines in cases:
            with self.subTest(label):
                s = self.report_scenario(settings=settings)
                zip_ = s.item("files/a.zip", 500, days=1)
                tic = s.tic("tics/a.tic", None, days=31, text=text)
                s.write_flow(FLO, [zip_.path, tic.path])
                result = s.run(*args)
                nokill = args or settings.get("NOKILLMODE") == "YES"
                header = (HEADER.replace("were killed", "must be kill")
                          if nokill else HEADER)
                self.assertReport(s, result,
                                  None if lines is None else [header] + lines)
                self.assertEqual(bool(nokill) or lines is None,
                                 s.exists(FLO))

    def test_header_and_total(self):
        # The pair (31 days) comes before an old bundle (20 days): the
        # total counts the TIC too, the oldest age is the largest one.
        cases = [
            ("plain", {"SHOWTOTAL": "YES"}, (),
             "Files for 2:463/52.0 were killed:",
             "Total {total} bytes, oldest file 31 days"),
            ("emphasis", {"SHOWTOTAL": "YES", "USEBOLD": "YES"}, (),
             "*Files for* _2:463/52.0_ *were killed*:",
             "*Total {total} bytes, oldest file 31 days*"),
            ("nokill", {"SHOWTOTAL": "YES"}, ("-n",),
             "Files for 2:463/52.0 must be kill:",
             "Total {total} bytes, oldest file 31 days"),
            ("nokill with emphasis", {"SHOWTOTAL": "YES", "USEBOLD": "YES"},
             ("-n",), "*Files for* _2:463/52.0_ *must be kill*:",
             "*Total {total} bytes, oldest file 31 days*"),
            ("no total", {"USEBOLD": "YES"}, (),
             "*Files for* _2:463/52.0_ *were killed*:", None),
        ]
        for label, settings, args, header, total in cases:
            with self.subTest(label):
                s = self.report_scenario(settings=settings)
                zip_ = s.item("files/a.zip", 500, days=1)
                tic = s.tic("tics/a.tic", "a.zip", days=31)
                echo = s.item("out/0001abcd.mo0", 1200, days=20)
                s.write_flow(FLO, [zip_.path, tic.path, "^" + echo.path])
                result = s.run(*args)
                lines = [header, ZIP_ENTRY + " from TESTFILES",
                         " 0001abcd.mo0 (20 days, 1200 bytes)"]
                if total:
                    lines.append(total.format(total=500 + tic.size + 1200))
                self.assertReport(s, result, lines)


class Blocks(KillReportTest):

    def test_blocks_of_several_links_and_rollback(self):
        # Each link is "kill" (an old bundle killed), "keep" (an old bundle
        # kept by N on its echo days) or "clean" (cleaned for a missing
        # entry only, so no block at all). Links 2:463/52, /53, /54 in turn.
        def block(i, nokill=False):
            word = "must be kill" if nokill else "were killed"
            return [f"Files for 2:463/{52 + i}.0 {word}:",
                    f" 000{i}abcd.mo0 (20 days, 1200 bytes)",
                    "Total 1200 bytes, oldest file 20 days"]

        cases = [
            ("two blocks, a blank line between", ["kill", "kill"], (),
             block(0) + [""] + block(1)),
            ("kept items leave no block after a killed one",
             ["kill", "keep"], (), block(0)),
            ("kept items first: no blank line before the block",
             ["keep", "kill"], (), block(1)),
            ("earlier blocks stay", ["kill", "keep", "kill"], (),
             block(0) + [""] + block(2)),
            ("cleaning without old items writes no block",
             ["kill", "clean", "kill"], (), block(0) + [""] + block(2)),
            ("nokill: kept items still leave no block", ["keep", "kill"],
             ("-n",), block(1, nokill=True)),
            ("nothing killed: no report", ["keep", "clean"], (), None),
        ]
        for label, kinds, args, lines in cases:
            with self.subTest(label):
                s = self.scenario()
                links = []
                for i, kind in enumerate(kinds):
                    address = f"2:463/{52 + i}"
                    days = "N14" if kind == "keep" else "14"
                    links.append(f"LINK {address} - {days} - 30")
                    if kind == "clean":
                        s.write_flow(flow_name(address),
                                     [s.path("out/gone.mo0")])
                        continue
                    echo = s.item(f"out/000{i}abcd.mo0", 1200, days=20)
                    s.write_flow(flow_name(address), ["^" + echo.path])
                # An old report is replaced, not appended to.
                s.write_raw(REPORT, "stale block\n")
                s.write_control(replace={
                    "LINK": None, "KILLEDINFO": s.path(REPORT),
                    "SHOWTOTAL": "YES", "CLEARNOTEXIST": "YES"}, add=links)
                result = s.run(*args)
                self.assertReport(s, result, lines)

    def test_a_big_block_is_the_same_written_as_it_grows(self):
        # 3,000 old bundles make a block of over 64 KiB at 2:463/52, one
        # more of 7 bytes a block at /53. Sizes per bundle of /52: a block
        # that kills bytes goes to the report as it grows; one of empty
        # bundles only is taken back whole, however big.
        many = 3000
        cases = [
            ("bytes killed", [7] * many, True),
            ("nothing but empty bundles", [0] * many, False),
            ("empty bundles, then bytes", [0] * many + [7], True),
        ]
        for label, sizes, written in cases:
            with self.subTest(label):
                s = self.scenario()
                blocks = {}
                for address, link_sizes in (("2:463/52", sizes),
                                            ("2:463/53", [7])):
                    net_node = address.split(":")[1]
                    entries, lines = [], []
                    for i, size in enumerate(link_sizes):
                        name = "%04x%04x.mo0" % (int(net_node[-2:]), i)
                        entries.append("^" + s.item("out/" + name, size,
                                                    days=20).path)
                        lines.append(f" {name} (20 days, {size} bytes)")
                    s.write_flow(flow_name(address), entries)
                    blocks[address] = (
                        [f"Files for {address}.0 were killed:"] + lines
                        + [f"Total {sum(link_sizes)} bytes, "
                           "oldest file 20 days"])
                s.write_control(replace={
                    "LINK": None, "KILLEDINFO": s.path(REPORT),
                    "SHOWTOTAL": "YES"},
                    add=["LINK 2:463/52 - 14 - 30",
                         "LINK 2:463/53 - 14 - 30"])
                result = s.run()
                self.assertReport(s, result, (
                    blocks["2:463/52"] + [""] if written else [])
                    + blocks["2:463/53"])


class LostWrite(KillReportTest):

    def test_a_block_lost_in_the_middle_of_the_run_is_said(self):
        # One block's write fails (the disk full for a moment), the next
        # one's succeeds and so does the close: the report is not what the
        # run wrote, and the run must say so.
        shim_dir = tempfile.mkdtemp(prefix="ostrel-shim-")
        self.addCleanup(shutil.rmtree, shim_dir, True)
        shim = crash_lib.build_shim(shim_dir)
        s = self.report_scenario()
        s.write_control(replace={"KILLEDINFO": s.path(REPORT)},
                        add=["LINK 2:463/53 - 14 - 30"])
        for node in (52, 53):
            old = s.item(f"out/{node:04x}abcd.mo0", 1200, days=20)
            s.write_flow(flow_name(f"2:463/{node}"), ["^" + old.path])
        trace = os.path.join(shim_dir, "trace.txt")
        s.run("-n", env=crash_lib.shim_env(shim, s.exe, CRASH_TRACE=trace))
        with open(trace, encoding="latin-1") as f:
            writes = [int(line.split()[0]) for line in f
                      if line.split()[1] in ("fwrite", "fputs", "fputc")
                      and line.split()[3] == s.path(REPORT)]
        self.assertGreaterEqual(len(writes), 2)
        result = s.run("-n", env=crash_lib.shim_env(
            shim, s.exe, FULL_AT=writes[0], FULL_UNTIL=writes[0] + 1,
            FULL_UNDER=s.root))
        self.assertEqual(2, result.status, result.describe())
        self.assertTrue(result.log_has(".Error writing " + s.path(REPORT)),
                        result.describe())
        # The reason is the lost write's, not what errno held at the close.
        self.assertTrue(result.log_has("..No space left on device"),
                        result.describe())


if __name__ == "__main__":
    unittest.main()

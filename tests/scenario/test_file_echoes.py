"""File echoes: a file followed by its TIC is one item, judged by the TIC.

The link is 2:463/52 with "-" for both passwords (no pause requests), files
kept 30 days unless a case says otherwise; its normal flow file is
out/01cf0034.flo. A TIC made
here names its file on a "File " line between other keyword lines.
"""

import errno
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import OutboundTest, flow_name  # noqa: E402

LINK = "2:463/52"
SCAN = "Scanning outbound for 2:463/52.0"
FLO = flow_name(LINK)
NO_RELATED = "..Next tic has no related file"
NO_MATCH = "..Next tic and file does not match"


def flow_bytes(lines):
    return "".join(line + "\n" for line in lines).encode("latin-1")


class Pairs(OutboundTest):

    def test_pair_is_kept_or_killed_as_a_whole_by_the_tic_age(self):
        # An old bundle first starts the cleaning in every case; then come
        # the pairs, each (name, file age, TIC age, file prefix, TIC
        # prefix), and the item lines expected for them.
        cases = [
            ("old TIC, fresh file", "- 14 - 30", (),
             [("a", 1, 31, "", "")],
             ["Cutting  old file {a}", "Cutting  old tic  {a_tic}"]),
            ("file deleted, TIC cut", "- 14 - 30", (),
             [("a", 1, 31, "^", "")],
             ["Deleting old file {a}", "Cutting  old tic  {a_tic}"]),
            ("file cut, TIC deleted", "- 14 - 30", (),
             [("a", 1, 31, "", "#")],
             ["Cutting  old file {a}", "Deleting old tic  {a_tic}"]),
            ("fresh TIC, old file", "- 14 - 30", (),
             [("a", 100, 2, "^", "^")],
             ["Storing  fresh file {a}", "Storing  fresh tic  {a_tic}"]),
            ("TIC kept exactly 30 days", "- 14 - 30", (),
             [("a", 40, 30, "^", "^")],
             ["Storing  fresh file {a}", "Storing  fresh tic  {a_tic}"]),
            ("old pair of a link that kills no files", "- 14 - N30", (),
             [("a", 1, 31, "^", "^")],
             ["Storing  old file {a}", "Storing  old tic  {a_tic}"]),
            ("old pair, nokill", "- 14 - 30", ("-n",),
             [("a", 1, 31, "^", "#")],
             ["Storing  old file {a}", "Storing  old tic  {a_tic}"]),
            ("kill all files: fresh pair goes too", "- 14 - #30", (),
             [("z", 1, 2, "^", ""), ("a", 1, 31, "", "^")],
             ["Deleting fresh file {z}", "Cutting  fresh tic  {z_tic}",
              "Cutting  old file {a}", "Deleting old tic  {a_tic}"]),
            ("kill all files without an old TIC", "- 14 - #30", (),
             [("z", 1, 2, "^", "^")],
             ["Storing  fresh file {z}", "Storing  fresh tic  {z_tic}"]),
            ("kill all files, nokill", "- 14 - #30", ("-n",),
             [("z", 1, 2, "^", ""), ("a", 1, 31, "", "^")],
             ["Storing  fresh file {z}", "Storing  fresh tic  {z_tic}",
              "Storing  old file {a}", "Storing  old tic  {a_tic}"]),
        ]
        for label, periods, args, pairs, items in cases:
            with self.subTest(label):
                s = self.scenario(replace={"LINK": f"{LINK} {periods}"})
                echo = s.item("out/0001abcd.mo0", 1200, days=20)
                it = {}
                lines = {"echo": "^" + echo.path}
                order = ["echo"]
                for name, file_age, tic_age, pf, pt in pairs:
                    it[name] = s.item(f"files/{name}.zip",
                                      500 + len(it), days=file_age)
                    it[name + "_tic"] = s.tic(f"tics/{name}.tic",
                                              f"{name}.zip", days=tic_age)
                    lines[name] = pf + it[name].path
                    lines[name + "_tic"] = pt + it[name + "_tic"].path
                    order += [name, name + "_tic"]
                s.write_flow(FLO, [lines[k] for k in order])
                result = s.run(*args)
                nokill = bool(args)
                expected = [SCAN, f".Found old echo (20 days) {echo}"]
                old_tics = [p[0] for p in pairs if p[2] > 30]
                if old_tics:
                    expected.append(".Found old tic  (31 days) "
                                    f"{it[old_tics[0] + '_tic']}")
                expected += [
                    (".Processing file " if nokill else ".Cleaning file ")
                    + s.path(FLO),
                    ("..Storing  old echo " if nokill
                     else "..Deleting old echo ") + str(echo)]
                expected += [".." + x.format(**it) for x in items]
                # What stays follows from the words of the item lines.
                keys = [k for k in order if k != "echo"]
                kept = (["echo"] if nokill else []) + [
                    k for k, x in zip(keys, items) if x.startswith("Storing")]
                if not kept:
                    expected.append("..Deleting empty ?lo file " + s.path(FLO))
                self.assertBody(result, expected)
                if kept:
                    self.assertEqual(flow_bytes([lines[k] for k in kept]),
                                     s.read(FLO))
                else:
                    self.assertFalse(s.exists(FLO))
                for key, x in zip(keys, items):
                    self.assertEqual(not x.startswith("Deleting"),
                                     os.path.exists(it[key].path), key)

    def test_tic_must_name_the_file(self):
        # The file is A.ZIP; the TIC is 31 days old. A match kills both
        # (only their lines, as neither is marked), no match keeps both.
        cases = [
            ("same name", "File A.ZIP\r\n", True),
            ("name in another case", "File a.zip\r\n", True),
            ("keyword in another case", "FILE A.ZIP\r\n", True),
            ("blanks and tabs before the name", "File  \t A.ZIP\r\n", True),
            ("after other lines", "Area TEST\r\n\r\nDesc x\r\nFile A.ZIP\r\n",
             True),
            ("LF line ends, no final line end", "Area TEST\nFile A.ZIP",
             True),
            ("blanks after the name", "File A.ZIP  \r\n", False),
            ("another file", "File B.ZIP\r\n", False),
            ("first File line counts", "File B.ZIP\r\nFile A.ZIP\r\n", False),
            ("path instead of name", "File {files}/A.ZIP\r\n", False),
            ("no File line", "Area TEST\r\nFiles A.ZIP\r\n", False),
            ("tab instead of the blank", "File\tA.ZIP\r\n", False),
            ("empty TIC", "", False),
        ]
        for label, text, match in cases:
            with self.subTest(label):
                s = self.scenario()
                zip_ = s.item("files/A.ZIP", 500, days=1)
                tic = s.tic("tics/a.tic", None, days=31,
                            text=text.replace("{files}", s.path("files")))
                s.write_flow(FLO, [zip_.path, tic.path])
                result = s.run()
                expected = [SCAN, f".Found old tic  (31 days) {tic}",
                            ".Cleaning file " + s.path(FLO)]
                if match:
                    expected += [f"..Cutting  old file {zip_}",
                                 f"..Cutting  old tic  {tic}",
                                 "..Deleting empty ?lo file " + s.path(FLO)]
                else:
                    expected += [NO_MATCH, f"..Storing  file {zip_}",
                                 f"..Storing  tic {tic}"]
                self.assertBody(result, expected)
                self.assertEqual(not match, s.exists(FLO))
                if not match:
                    self.assertEqual(flow_bytes([zip_.path, tic.path]),
                                     s.read(FLO))

    def test_tic_entry_found_only_as_a_pattern_is_not_a_failure(self):
        # "a*tic" finds a.tic when the cleaning looks up a marked entry, but
        # no file has that name when it is opened: as good as a TIC that is
        # gone. Both lines stay and the run ends well. The old bundle starts
        # the cleaning.
        s = self.scenario()
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        zip_ = s.item("files/A.ZIP", 500, days=1)
        s.tic("tics/a.tic", "A.ZIP", days=31)
        entry = s.path("tics/a*tic")
        lines = ["^" + old.path, "#" + zip_.path, "#" + entry]
        s.write_flow(FLO, lines)
        result = s.run()
        size = os.path.getsize(s.path("tics/a.tic"))
        self.assertBody(result, [
            SCAN, f".Found old echo (20 days) {old}",
            f".Found old tic  (31 days) {entry} ({size})",
            ".Cleaning file " + s.path(FLO), f"..Deleting old echo {old}",
            ".Can't open " + entry, "..No such file or directory", NO_MATCH,
            f"..Storing  file {zip_}", f"..Storing  tic {entry} ({size})"])
        self.assertEqual(flow_bytes(lines[1:]), s.read(FLO))

    def test_what_follows_a_file(self):
        # (label, flow lines, line end, final line end, item lines,
        #  lines kept)
        cases = [
            ("a bundle, decided in its own right",
             ["{a}", "^{old}"], "\n", True,
             ["Storing  file {a}", "Deleting old echo {old}"], ["{a}"]),
            ("nothing: the file is kept",
             ["^{old}", "{a}"], "\n", True,
             ["Deleting old echo {old}", "Storing  file {a}"], ["{a}"]),
            ("its TIC after empty lines",
             ["^{old}", "{a}", "", "", "{a_tic}"], "\n", True,
             ["Deleting old echo {old}", "Cutting  old file {a}",
              "Cutting  old tic  {a_tic}"], []),
            ("its TIC on a last line without line end",
             ["^{old}", "{a}", "{a_tic}"], "\n", False,
             ["Deleting old echo {old}", "Cutting  old file {a}",
              "Cutting  old tic  {a_tic}"], []),
            ("its TIC on a last CR LF line without line end",
             ["^{old}", "{a}", "{a_tic}"], "\r\n", False,
             ["Deleting old echo {old}", "Cutting  old file {a}",
              "Cutting  old tic  {a_tic}"], []),
            ("a missing TIC",
             ["^{old}", "{a}", "#{gone_tic}"], "\n", True,
             ["Deleting old echo {old}", "Storing  file {a}",
              "File not found. Storing  {gone_tic}"],
             ["{a}", "#{gone_tic}"]),
            ("another file's TIC",
             ["^{old}", "{b}", "{a_tic}"], "\n", True,
             ["Deleting old echo {old}", "Next tic and file does not match",
              "Storing  file {b}", "Storing  tic {a_tic}"],
             ["{b}", "{a_tic}"]),
        ]
        for label, lines, eol, final, items, kept in cases:
            with self.subTest(label):
                s = self.scenario()
                it = {"old": s.item("out/0001abcd.mo0", 1200, days=20),
                      "a": s.item("files/a.zip", 500, days=1),
                      "b": s.item("files/b.zip", 600, days=1),
                      "a_tic": s.tic("tics/a.tic", "a.zip", days=31)}
                paths = {k: v.path for k, v in it.items()}
                paths["gone_tic"] = s.path("tics/gone.tic")
                s.write_flow(FLO, [x.format(**paths) for x in lines],
                             eol=eol, final_eol=final)
                result = s.run()
                found = [f".Found old echo (20 days) {it['old']}"]
                if any("a_tic" in x for x in lines):
                    found.append(f".Found old tic  (31 days) {it['a_tic']}")
                expected = [SCAN] + found + [".Cleaning file " + s.path(FLO)]
                values = dict(it, gone_tic=paths["gone_tic"])
                expected += [".." + x.format(**values) for x in items]
                if not kept:
                    expected.append("..Deleting empty ?lo file " + s.path(FLO))
                self.assertBody(result, expected)
                if kept:
                    self.assertEqual(
                        flow_bytes([x.format(**paths) for x in kept]),
                        s.read(FLO))
                else:
                    self.assertFalse(s.exists(FLO))

    def test_lone_tic(self):
        # A TIC that no file before it claims. (label, KILLLOSTTICS, args,
        # flow lines, what the scan finds, item lines)
        cases = [
            ("first line, fresh, killed", "YES", (),
             ["{t}", "{a}", "{a_tic}"], "tic",
             [NO_RELATED, "..Cutting  tic {t}", "..Cutting  old file {a}",
              "..Cutting  old tic  {a_tic}"]),
            ("first line, fresh, kept", "NO", (),
             ["{t}", "{a}", "{a_tic}"], "tic",
             [NO_RELATED, "..Storing  tic {t}", "..Cutting  old file {a}",
              "..Cutting  old tic  {a_tic}"]),
            ("marked for deletion", "YES", (),
             ["^{t}", "{a}", "{a_tic}"], "tic",
             [NO_RELATED, "..Deleting tic {t}", "..Cutting  old file {a}",
              "..Cutting  old tic  {a_tic}"]),
            ("nokill", "YES", ("-n",),
             ["^{t}", "{a}", "{a_tic}"], "tic",
             [NO_RELATED, "..Storing  tic {t}", "..Storing  old file {a}",
              "..Storing  old tic  {a_tic}"]),
            ("after a bundle, no old TIC found", "YES", (),
             ["^{old}", "{t}"], "echo",
             ["..Deleting old echo {old}", "..Cutting  tic {t}"]),
            ("after a bundle, no old TIC found, kept", "NO", (),
             ["^{old}", "{t}"], "echo",
             ["..Deleting old echo {old}", "..Storing  tic {t}"]),
            ("after another TIC", "NO", (),
             ["{a_tic}", "{t}"], "tic",
             [NO_RELATED, "..Storing  tic {a_tic}", NO_RELATED,
              "..Storing  tic {t}"]),
            ("after a missing file", "YES", (),
             ["{gone}", "{a_tic}"], "tic",
             ["..File not found. Storing  {gone}", NO_RELATED,
              "..Cutting  tic {a_tic}"]),
        ]
        for label, killlost, args, lines, found, items in cases:
            with self.subTest(label):
                s = self.scenario(replace={"KILLLOSTTICS": killlost})
                it = {"old": s.item("out/0001abcd.mo0", 1200, days=20),
                      "a": s.item("files/a.zip", 500, days=1),
                      "a_tic": s.tic("tics/a.tic", "a.zip", days=31),
                      "t": s.tic("tics/t.tic", "t.zip", days=2)}
                paths = {k: v.path for k, v in it.items()}
                paths["gone"] = s.path("files/gone.zip")
                s.write_flow(FLO, [x.format(**paths) for x in lines])
                result = s.run(*args)
                expected = [SCAN, (
                    f".Found old tic  (31 days) {it['a_tic']}"
                    if found == "tic"
                    else f".Found old echo (20 days) {it['old']}")]
                expected.append((".Processing file " if args
                                 else ".Cleaning file ") + s.path(FLO))
                values = dict(it, gone=paths["gone"])
                expected += [x.format(**values) for x in items]
                if not any("Storing" in x for x in items):
                    expected.append("..Deleting empty ?lo file " + s.path(FLO))
                self.assertBody(result, expected)
                self.assertEqual("..Deleting tic {t}" not in items,
                                 s.exists("tics/t.tic"))


class Ordering(OutboundTest):
    """A link marked "S" has its flow files ordered before they are read:
    packets, then bundles, then each file followed by its TIC, then the
    rest, every line unchanged."""

    def sorted_scenario(self, sort=True):
        prefix = "S" if sort else ""
        return self.scenario(replace={"LINK": f"{prefix}{LINK} - 14 - 30"})

    def test_order_of_packet_bundle_file_and_tic(self):
        s = self.sorted_scenario()
        tic = s.tic("in/X.TIC", "X.ZIP", days=1)
        bundle = s.item("out/0001.MO0", 1200, days=1)
        zip_ = s.item("files/X.ZIP", 500, days=1)
        pkt = s.item("out/ABCD.PKT", 300, days=1)
        s.write_flow(FLO, ["^" + tic.path, "^" + bundle.path, zip_.path,
                           "^" + pkt.path])
        # A copy left by an earlier crash is no obstacle.
        s.write_raw("out/01cf0034.fl$", "stale\n")
        result = s.run()
        self.assertBody(result, [SCAN])
        self.assertEqual(flow_bytes(["^" + pkt.path, "^" + bundle.path,
                                     zip_.path, "^" + tic.path]),
                         s.read(FLO))
        self.assertNoLeftovers(s)

    def test_order_of_a_mixed_flow_file(self):
        s = self.sorted_scenario()
        p = {}
        for name in ("files/notes.txt", "out/0002abcd.pkt",
                     "out/0001abcdmo0", "out/0001abcd.we1", "files/b.zip",
                     "files/a.zip", "files/d.zip", "files/e.zip"):
            p[name] = s.item(name, 100, days=1).path
        for name, described in (("b", "b.zip"), ("c", "c.zip"),
                                ("A", "a.zip"), ("d", "d.zip"),
                                ("e1", "e.zip"), ("e2", "e.zip")):
            ext = "TIC" if name == "A" else "tic"
            p[name] = s.tic(f"tics/{name}.{ext}", described, days=1).path
        records = {
            1: p["b"],
            2: p["files/notes.txt"],
            4: "#" + p["out/0002abcd.pkt"],   # a packet in lower case
            5: p["out/0001abcdmo0"],          # no dot: not taken as bundle
            6: "^" + p["out/0001abcd.we1"],
            7: p["files/b.zip"],
            8: p["c"],                        # its file is not listed
            9: p["A"],
            10: "#" + p["files/a.zip"],
            11: "~" + p["d"],                 # sent entries pair as well
            12: "~" + p["files/d.zip"],
            13: p["e1"],
            14: p["files/e.zip"],
            15: p["e2"],                      # its file went with e1
        }
        lines = [records[1], records[2], "", records[4], records[5],
                 records[6], records[7], records[8], records[9], records[10],
                 "", records[11], records[12], records[13], records[14],
                 records[15]]
        s.write_flow(FLO, lines, eol="\r\n")
        result = s.run()
        self.assertBody(result, [SCAN])
        order = [4, 6, 7, 1, 10, 9, 12, 11, 14, 13, 2, 5, 8, 15]
        self.assertEqual(flow_bytes([records[i] for i in order]),
                         s.read(FLO))
        self.assertNoLeftovers(s)

    def test_flow_files_left_alone(self):
        cases = [
            ("link not marked", False,
             lambda s: [s.tic("tics/x.tic", "x.zip", days=1).path,
                        s.item("files/x.zip", 10, days=1).path]),
            ("only empty lines", True, lambda s: ["", "", ""]),
        ]
        for label, sort, make in cases:
            with self.subTest(label):
                s = self.sorted_scenario(sort)
                s.write_flow(FLO, make(s), eol="\r\n", days=3)
                before = s.state()
                result = s.run()
                self.assertBody(result, [SCAN])
                self.assertEqual(before, s.state())

    def test_flow_file_stays_when_its_ordered_copy_cannot_be_made(self):
        s = self.sorted_scenario()
        zip_ = s.item("files/x.zip", 10, days=1)
        tic = s.tic("tics/x.tic", "x.zip", days=1)
        s.write_flow(FLO, [tic.path, zip_.path])
        os.makedirs(s.path("out/01cf0034.fl$"))
        before = s.state()
        result = s.run()
        # The failure is said, with its reason; the flow file stays as it
        # was.
        self.assertFailedBody(result, [
            SCAN, ".Can't open " + s.path("out/01cf0034.fl$"),
            ".." + os.strerror(errno.EISDIR)])
        self.assertEqual(before, s.state())

    def test_long_lines_survive_ordering(self):
        s = self.sorted_scenario()
        deep = "/".join(c * 150 for c in "abcdefgh")
        long_zip = s.item(f"long/{deep}/x.zip", 10, days=1)
        mid_zip = s.item(f"long/{'m' * 250}/y.zip", 10, days=1)
        tic = s.tic("tics/x.tic", "x.zip", days=1)
        bundle = s.item("out/0001abcd.mo0", 10, days=1)
        self.assertGreater(len(long_zip.path), 1100)
        self.assertGreater(len(mid_zip.path), 259)
        lines = [tic.path, long_zip.path, mid_zip.path, bundle.path]
        s.write_flow(FLO, lines)
        result = s.run()
        self.assertBody(result, [SCAN])
        # How such lines are ordered is open; each must stay one line.
        self.assertEqual(sorted(lines),
                         sorted(s.read(FLO).decode().split("\n")[:-1]))

    def test_every_flow_file_of_the_link_is_ordered(self):
        for letter in "cidfnh":
            with self.subTest(slot=letter):
                s = self.sorted_scenario()
                zip_ = s.item("files/x.zip", 10, days=1)
                tic = s.tic("tics/x.tic", "x.zip", days=1)
                s.write_flow(flow_name(LINK, letter), [tic.path, zip_.path])
                result = s.run()
                self.assertBody(result, [SCAN])
                self.assertEqual(flow_bytes([zip_.path, tic.path]),
                                 s.read(flow_name(LINK, letter)))

    def test_ordering_lets_a_tic_before_its_file_be_paired(self):
        for sort in (True, False):
            with self.subTest(sorted=sort):
                s = self.sorted_scenario(sort)
                zip_ = s.item("files/x.zip", 500, days=1)
                tic = s.tic("tics/x.tic", "x.zip", days=40)
                s.write_flow(FLO, [tic.path, zip_.path])
                result = s.run()
                expected = [SCAN, f".Found old tic  (40 days) {tic}",
                            ".Cleaning file " + s.path(FLO)]
                if sort:
                    expected += [f"..Cutting  old file {zip_}",
                                 f"..Cutting  old tic  {tic}",
                                 "..Deleting empty ?lo file " + s.path(FLO)]
                else:
                    expected += [NO_RELATED, f"..Storing  tic {tic}",
                                 f"..Storing  file {zip_}"]
                self.assertBody(result, expected)
                self.assertEqual(not sort, s.exists(FLO))


if __name__ == "__main__":
    unittest.main()

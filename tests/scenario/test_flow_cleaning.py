"""Cleaning a link's flow files and netmail: what each entry becomes.

The link is 2:463/52 with "-" for both passwords (no pause requests) and
the keep periods each case gives, 14 days for echomail and 30 for files
unless it says otherwise; its normal flow file is out/01cf0034.flo.
Every item line is checked with its exact words: "Deleting " when the
entry's "#" or "^" says the file is the outbound's own, "Cutting  " when
only its line goes, "Storing  " when it stays; each word is nine
characters long.
"""

import errno
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import OutboundTest, flow_name, netmail_name  # noqa: E402

LINK = "2:463/52"
SCAN = "Scanning outbound for 2:463/52.0"
FLO = flow_name(LINK)
CLO = flow_name(LINK, "c")


def flow_bytes(lines):
    """A flow file as the program writes it: LF after every line."""
    return "".join(line + "\n" for line in lines).encode("latin-1")


class EntryDecisions(OutboundTest):

    def test_bundles_and_files_by_link_flags(self):
        # The flow file holds, in this order: an old bundle marked "^", a
        # fresh bundle, a plain file marked "#", a missing bundle, an old
        # bundle marked "#" and an old bundle without prefix.
        cases = [
            ("default", LINK + " - 14 - 30", (), [
                "Deleting old echo {O}", "Storing  fresh echo {F}",
                "Storing  file {P}", "File not found. Storing  {M}",
                "Deleting old echo {O2}", "Cutting  old echo {C}"],
             ["F", "P", "M"], {"F", "P", "C"}),
            ("kill all echoes", LINK + " - #14 - 30", (), [
                "Deleting echo {O}", "Cutting  echo {F}",
                "Storing  file {P}", "File not found. Storing  {M}",
                "Deleting echo {O2}", "Cutting  echo {C}"],
             ["P", "M"], {"F", "P", "C"}),
            ("kill no echoes", LINK + " - N14 - 30", (), [
                "Storing  old echo {O}", "Storing  fresh echo {F}",
                "Storing  file {P}", "File not found. Storing  {M}",
                "Storing  old echo {O2}", "Storing  old echo {C}"],
             ["O", "F", "P", "M", "O2", "C"], {"O", "F", "P", "O2", "C"}),
            ("kill all", "#" + LINK + " - 14 - 30", (), [
                "Deleting file {O}", "Cutting  file {F}",
                "Deleting file {P}", "File not found. Storing  {M}",
                "Deleting file {O2}", "Cutting  file {C}"],
             ["M"], {"F", "C"}),
            ("nokill", LINK + " - 14 - 30", ("-n",), [
                "Storing  old echo {O}", "Storing  fresh echo {F}",
                "Storing  file {P}", "File not found. Storing  {M}",
                "Storing  old echo {O2}", "Storing  old echo {C}"],
             ["O", "F", "P", "M", "O2", "C"], {"O", "F", "P", "O2", "C"}),
            ("kill all, nokill", "#" + LINK + " - #14 - 30", ("-n",), [
                "Storing  file {O}", "Storing  file {F}",
                "Storing  file {P}", "File not found. Storing  {M}",
                "Storing  file {O2}", "Storing  file {C}"],
             ["O", "F", "P", "M", "O2", "C"], {"O", "F", "P", "O2", "C"}),
        ]
        for label, link, args, items, kept, remaining in cases:
            with self.subTest(label):
                s = self.scenario(replace={"LINK": link})
                it = {
                    "O": s.item("out/0001abcd.mo0", 1200, days=20),
                    "F": s.item("out/0002abcd.tu0", 700, days=2),
                    "P": s.item("files/doc.txt", 300, days=40),
                    "O2": s.item("out/0003abcd.sa1", 900, days=30),
                    "C": s.item("out/0004abcd.fr0", 400, days=25),
                }
                missing = s.path("out/gone.we0")
                lines = {"O": "^" + it["O"].path, "F": it["F"].path,
                         "P": "#" + it["P"].path, "M": missing,
                         "O2": "#" + it["O2"].path, "C": it["C"].path}
                s.write_flow(FLO, [lines[k] for k in
                                   ("O", "F", "P", "M", "O2", "C")])
                result = s.run(*args)
                heading = ".Processing file " if args else ".Cleaning file "
                self.assertBody(result, [
                    SCAN, f".Found old echo (20 days) {it['O']}",
                    heading + s.path(FLO)]
                    + [".." + x.format(M=missing, **it) for x in items])
                self.assertEqual(flow_bytes([lines[k] for k in kept]),
                                 s.read(FLO))
                for key, item in it.items():
                    self.assertEqual(key in remaining,
                                     os.path.exists(item.path), key)
                self.assertNoLeftovers(s)

    def test_kill_all_needs_something_old(self):
        # Missing entries alone start the cleaning, but "#" on the link
        # kills only when an old bundle or TIC was found.
        s = self.scenario(replace={"LINK": "#" + LINK + " - 14 - 30",
                                   "CLEARNOTEXIST": "YES"})
        fresh = s.item("out/0002abcd.tu0", 700, days=2)
        plain = s.item("files/doc.txt", 300, days=40)
        gone = s.path("out/gone.zip")
        s.write_flow(FLO, ["^" + fresh.path, gone, "#" + plain.path])
        result = s.run()
        self.assertBody(result, [
            SCAN, ".Cleaning file " + s.path(FLO),
            f"..Storing  fresh echo {fresh}",
            f"..File not found. Cutting  {gone}",
            f"..Storing  file {plain}"])
        self.assertEqual(flow_bytes(["^" + fresh.path, "#" + plain.path]),
                         s.read(FLO))

    def test_kill_all_after_an_old_tic(self):
        # Only a TIC is old: every existing entry still goes as "file",
        # the TIC itself and fresh bundles included.
        s = self.scenario(replace={"LINK": "#" + LINK + " - 14 - 30"})
        fresh = s.item("out/0002abcd.tu0", 700, days=2)
        zip_ = s.item("files/a.zip", 500, days=1)
        tic = s.tic("tics/a.tic", "a.zip", days=40)
        s.write_flow(FLO, [fresh.path, "^" + zip_.path, "^" + tic.path])
        result = s.run()
        self.assertBody(result, [
            SCAN, f".Found old tic  (40 days) {tic}",
            ".Cleaning file " + s.path(FLO),
            f"..Cutting  file {fresh}",
            f"..Deleting file {zip_}",
            f"..Deleting file {tic}",
            "..Deleting empty ?lo file " + s.path(FLO)])
        self.assertTrue(os.path.exists(fresh.path))
        self.assertFalse(os.path.exists(zip_.path))
        self.assertFalse(os.path.exists(tic.path))

    def test_missing_and_sent_entries(self):
        # An entry marked "~" keeps its "~" (a "#" before it is removed and
        # restored), names no file and counts as sent with CLEARSENT.
        cases = [
            # label, CLEARNOTEXIST, CLEARSENT, nokill, words per entry
            ("nothing cleared", "NO", "NO", False,
             ["File not found. Storing  "] * 4),
            ("missing cleared", "YES", "NO", False,
             ["File not found. Cutting  "] * 4),
            ("sent cleared", "NO", "YES", False,
             ["File not found. Storing  "] * 2
             + ["File already sent. Cutting  "] * 2),
            ("both cleared", "YES", "YES", False,
             ["File not found. Cutting  "] * 2
             + ["File already sent. Cutting  "] * 2),
            ("both cleared, nokill", "YES", "YES", True,
             ["File not found. Storing  "] * 2
             + ["File already sent. Storing  "] * 2),
        ]
        for label, notexist, sent, nokill, words in cases:
            with self.subTest(label):
                s = self.scenario(replace={"CLEARNOTEXIST": notexist,
                                           "CLEARSENT": sent})
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                s.item("files/a.zip", 10, days=1)  # sent, still on disk
                entries = [s.path("out/gone.zip"), s.path("out/gone2.mo0"),
                           "~" + s.path("files/a.zip"),
                           "~" + s.path("files/b.zip")]
                lines = [entries[0], "#" + entries[1], entries[2],
                         "#" + entries[3]]
                s.write_flow(FLO, ["^" + old.path] + lines)
                result = s.run(*(["-n"] if nokill else []))
                heading = ".Processing file " if nokill else ".Cleaning file "
                first = "Storing  old echo" if nokill else "Deleting old echo"
                expected = [SCAN, f".Found old echo (20 days) {old}",
                            heading + s.path(FLO), f"..{first} {old}"]
                expected += [".." + w + e for w, e in zip(words, entries)]
                kept = [line for line, w in zip(lines, words)
                        if w.endswith("Storing  ")]
                if nokill:
                    kept.insert(0, "^" + old.path)
                if not kept:
                    expected.append("..Deleting empty ?lo file "
                                    + s.path(FLO))
                self.assertBody(result, expected)
                if kept:
                    self.assertEqual(flow_bytes(kept), s.read(FLO))
                else:
                    self.assertFalse(s.exists(FLO))
                self.assertTrue(s.exists("files/a.zip"))

    def test_only_one_prefix_is_removed(self):
        # "^^x" names the file "^x": the second "^" is part of the name.
        s = self.scenario()
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        caret = s.item("prog/^0002abcd.mo0", 800, days=20)
        s.write_flow(FLO, ["^^0002abcd.mo0", "^" + old.path])
        result = s.run()
        self.assertBody(result, [
            SCAN, ".Found old echo (20 days) ^0002abcd.mo0 (800)",
            ".Cleaning file " + s.path(FLO),
            "..Deleting old echo ^0002abcd.mo0 (800)",
            f"..Deleting old echo {old}",
            "..Deleting empty ?lo file " + s.path(FLO)])
        self.assertFalse(os.path.exists(caret.path))


class FlowFiles(OutboundTest):

    def test_flow_file_whose_entries_are_all_killed(self):
        for keep in ("NO", "YES"):
            with self.subTest(STOREEMPTYLO=keep):
                s = self.scenario(replace={"STOREEMPTYLO": keep})
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                s.write_flow(FLO, ["^" + old.path])
                result = s.run()
                word = "Storing  " if keep == "YES" else "Deleting "
                self.assertBody(result, [
                    SCAN, f".Found old echo (20 days) {old}",
                    ".Cleaning file " + s.path(FLO),
                    f"..Deleting old echo {old}",
                    f"..{word}empty ?lo file " + s.path(FLO)])
                if keep == "YES":
                    self.assertEqual(b"", s.read(FLO))
                else:
                    self.assertFalse(s.exists(FLO))
                self.assertNoLeftovers(s)

    def test_flow_file_of_empty_lines_is_cleaned_away(self):
        # Not 0 bytes, so it is cleaned; nothing in it is written back.
        s = self.scenario()
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        s.write_raw(CLO, b"\r\n\n\n")
        s.write_flow(FLO, ["^" + old.path])
        result = s.run()
        self.assertBody(result, [
            SCAN, f".Found old echo (20 days) {old}",
            ".Cleaning file " + s.path(CLO),
            "..Deleting empty ?lo file " + s.path(CLO),
            ".Cleaning file " + s.path(FLO),
            f"..Deleting old echo {old}",
            "..Deleting empty ?lo file " + s.path(FLO)])
        self.assertEqual([], s.listdir("out"))

    def test_flow_file_named_in_another_case(self):
        # Another mailer's flow file is found and keeps its name.
        s = self.scenario()
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        fresh = s.item("out/0002abcd.tu0", 700, days=2)
        s.write_flow("out/01CF0034.FLO", ["^" + old.path, fresh.path])
        result = s.run()
        self.assertBody(result, [
            SCAN, f".Found old echo (20 days) {old}",
            ".Cleaning file " + s.path("out/01CF0034.FLO"),
            f"..Deleting old echo {old}",
            f"..Storing  fresh echo {fresh}"])
        self.assertEqual(sorted(["01CF0034.FLO", "0002abcd.tu0"]),
                         s.listdir("out"))
        self.assertEqual(flow_bytes([fresh.path]),
                         s.read("out/01CF0034.FLO"))

    def test_exact_name_is_taken_first(self):
        s = self.scenario()
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        other = s.item("out/0002abcd.mo0", 1300, days=30)
        s.write_flow(FLO, ["^" + old.path])
        s.write_flow("out/01CF0034.FLO", ["^" + other.path])
        before = s.snapshot("out")["01CF0034.FLO"]
        result = s.run()
        self.assertBody(result, [
            SCAN, f".Found old echo (20 days) {old}",
            ".Cleaning file " + s.path(FLO),
            f"..Deleting old echo {old}",
            "..Deleting empty ?lo file " + s.path(FLO)])
        self.assertEqual(before, s.snapshot("out")["01CF0034.FLO"])
        self.assertTrue(os.path.exists(other.path))

    def test_entry_found_in_another_case(self):
        # Entries written by another system name the file in its own case;
        # the entry is logged and written back as it was written.
        s = self.scenario()
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        fresh = s.item("out/0002abcd.tu0", 700, days=2)
        old_entry = s.path("out/0001ABCD.MO0")
        fresh_entry = s.path("out/0002ABCD.TU0")
        s.write_flow(FLO, ["^" + old_entry, "#" + fresh_entry])
        result = s.run()
        self.assertBody(result, [
            SCAN, f".Found old echo (20 days) {old_entry} (1200)",
            ".Cleaning file " + s.path(FLO),
            f"..Deleting old echo {old_entry} (1200)",
            f"..Storing  fresh echo {fresh_entry} (700)"])
        self.assertFalse(os.path.exists(old.path))
        self.assertTrue(os.path.exists(fresh.path))
        self.assertEqual(flow_bytes(["#" + fresh_entry]), s.read(FLO))

    def test_flow_file_stays_when_its_copy_cannot_be_made(self):
        # A directory in the way of the copy: the flow file and every file
        # it lists stay as they were.
        s = self.scenario()
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        s.write_flow(FLO, ["^" + old.path])
        os.makedirs(s.path("out/01cf0034.f$$"))
        before = s.state()
        result = s.run()
        self.assertFailedBody(result, [
            SCAN, f".Found old echo (20 days) {old}",
            ".Cleaning file " + s.path(FLO),
            ".Can't create temp file " + s.path("out/01cf0034.f$$"),
            ".." + os.strerror(errno.EISDIR)])
        self.assertEqual(before, s.state())

    def test_line_ends_are_read_either_way_and_written_as_lf(self):
        cases = [
            ("CR LF", "\r\n", True),
            ("CR LF, last line unended", "\r\n", False),
            ("LF, last line unended", "\n", False),
        ]
        for label, eol, final in cases:
            with self.subTest(label):
                s = self.scenario()
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                fresh = s.item("out/0002abcd.tu0", 700, days=2)
                plain = s.item("files/doc.txt", 300, days=40)
                s.write_flow(FLO, ["^" + old.path, fresh.path, "",
                                   "#" + plain.path, "^" + fresh.path],
                             eol=eol, final_eol=final)
                result = s.run()
                self.assertBody(result, [
                    SCAN, f".Found old echo (20 days) {old}",
                    ".Cleaning file " + s.path(FLO),
                    f"..Deleting old echo {old}",
                    f"..Storing  fresh echo {fresh}",
                    f"..Storing  file {plain}",
                    f"..Storing  fresh echo {fresh}"])
                self.assertEqual(flow_bytes([fresh.path, "#" + plain.path,
                                             "^" + fresh.path]),
                                 s.read(FLO))

    def test_line_longer_than_1023_characters_stays_one_entry(self):
        s = self.scenario()
        deep = "/".join(c * 200 for c in "abcdef")
        old = s.item(f"long/{deep}/0001abcd.mo0", 1200, days=20)
        fresh = s.item(f"long/{deep}/0002abcd.tu0", 700, days=2)
        gone = s.path(f"long/{deep}/gone.zip")
        self.assertGreater(len(old.path), 1100)
        s.write_flow(FLO, [old.path, fresh.path, "#" + gone])
        result = s.run()
        self.assertBody(result, [
            SCAN, f".Found old echo (20 days) {old}",
            ".Cleaning file " + s.path(FLO),
            f"..Cutting  old echo {old}",
            f"..Storing  fresh echo {fresh}",
            f"..File not found. Storing  {gone}"])
        self.assertEqual(flow_bytes([fresh.path, "#" + gone]), s.read(FLO))
        self.assertTrue(os.path.exists(old.path))

    def test_stale_temporary_copy_does_not_disturb_the_rebuild(self):
        # A copy left by a crash is overwritten, and no copy stays.
        s = self.scenario()
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        fresh = s.item("out/0002abcd.tu0", 700, days=2)
        s.write_raw("out/01cf0034.f$$", "left over\nfrom a crash\n")
        s.write_flow(FLO, ["^" + old.path, fresh.path])
        result = s.run()
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual(flow_bytes([fresh.path]), s.read(FLO))
        self.assertEqual(sorted(["01cf0034.flo", "0002abcd.tu0"]),
                         s.listdir("out"))


class NetmailKilling(OutboundTest):

    def test_old_netmail_and_kill_all_netmail(self):
        # The link's crash netmail is fresh, its normal netmail empty and
        # old, its hold netmail 10 days old; netmail is kept 5 days.
        cases = [
            ("old only", "5", (), ["Deleting old netmail {h}"], "o c"),
            ("kill all", "#5", (),
             ["Deleting netmail {c}", "Deleting netmail {h}"], "o"),
            ("kill all, nokill", "#5", ("-n",), [], "c o h"),
            ("nokill", "5", ("-n",), [], "c o h"),
        ]
        for label, days, args, items, remaining in cases:
            with self.subTest(label):
                s = self.scenario(replace={
                    "LINK": f"{LINK} - 14 - 30 {days}"})
                it = {"c": s.item(netmail_name(LINK, "c"), 100, days=1),
                      "o": s.item(netmail_name(LINK, "o"), 0, days=20),
                      "h": s.item(netmail_name(LINK, "h"), 300, days=10)}
                before = s.state()
                result = s.run(*args)
                self.assertBody(result, [
                    SCAN, f".Found old netmail (10 days) {it['h']}"]
                    + [".." + x.format(**it) for x in items])
                for letter, item in it.items():
                    self.assertEqual(letter in remaining.split(),
                                     os.path.exists(item.path), letter)
                if args:
                    self.assertEqual(before, s.state())
                self.assertNoLeftovers(s)

    def test_kill_all_netmail_waits_for_old_netmail(self):
        # An old bundle cleans the link, but netmail is killed only when
        # old netmail was found.
        s = self.scenario(replace={"LINK": f"{LINK} - 14 - 30 #5"})
        cut = s.item(netmail_name(LINK, "c"), 100, days=1)
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        s.write_flow(FLO, ["^" + old.path])
        result = s.run()
        self.assertBody(result, [
            SCAN, f".Found old echo (20 days) {old}",
            ".Cleaning file " + s.path(FLO),
            f"..Deleting old echo {old}",
            "..Deleting empty ?lo file " + s.path(FLO)])
        self.assertTrue(os.path.exists(cut.path))


class NokillRun(OutboundTest):

    def test_nokill_decides_everything_and_changes_nothing(self):
        s = self.scenario(replace={
            "LINK": f"{LINK} - #14 - 30 #5", "CLEARNOTEXIST": "YES",
            "CLEARSENT": "YES", "KILLLOSTTICS": "YES"})
        s.item(netmail_name(LINK, "c"), 100, days=1)
        hut = s.item(netmail_name(LINK, "h"), 300, days=10)
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        zip_ = s.item("files/a.zip", 500, days=1)
        tic = s.tic("tics/a.tic", "a.zip", days=40)
        lone = s.tic("tics/lone.tic", "lone.zip", days=1)
        sent = "~" + s.path("files/sent.zip")
        gone = s.path("out/gone.zip")
        clo = ["^" + old.path, "", "#" + sent, gone]
        flo = ["^" + zip_.path, "#" + tic.path, "^" + lone.path]
        s.write_flow(CLO, clo, eol="\r\n")
        s.write_flow(FLO, flo, final_eol=False)
        before = s.state()
        result = s.run("-n")
        self.assertBody(result, [
            SCAN, f".Found old netmail (10 days) {hut}",
            f".Found old echo (20 days) {old}",
            f".Found old tic  (40 days) {tic}",
            ".Processing file " + s.path(CLO),
            f"..Storing  echo {old}",
            f"..File already sent. Storing  {sent}",
            f"..File not found. Storing  {gone}",
            ".Processing file " + s.path(FLO),
            f"..Storing  old file {zip_}",
            f"..Storing  old tic  {tic}",
            "..Next tic has no related file",
            f"..Storing  tic {lone}"])
        # Not even the CR LF line ends and the blank line are tidied.
        self.assertEqual(before, s.state())

    def test_a_flow_file_that_comes_out_the_same_is_left_alone(self):
        # Nothing to take out of it: the file keeps its inode and time, so
        # a mailer reading it is never disturbed, and no copy is left.
        for args in (("-n",), ()):
            with self.subTest(args=args):
                s = self.scenario(replace={"CLEARNOTEXIST": "YES"})
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                fresh = s.item("out/0001abcd.tu1", 700, days=1)
                tic = s.tic("tics/a.tic", "a.zip", days=2)
                zip_ = s.item("files/a.zip", 500, days=2)
                s.write_flow(CLO, ["^" + old.path])
                flo = ["^" + fresh.path, "^" + zip_.path, "#" + tic.path]
                s.write_flow(FLO, flo)
                path = s.path(FLO)
                before = os.stat(path)
                s.run(*args)
                after = os.stat(path)
                self.assertEqual((before.st_ino, before.st_mtime_ns),
                                 (after.st_ino, after.st_mtime_ns))
                self.assertEqual(flow_bytes(flo), s.read(FLO))
                self.assertNoLeftovers(s)

    def test_copies_left_by_an_interrupted_run_go(self):
        # The flow file was never replaced by an incomplete copy, so the
        # copies hold nothing to save.
        # Found in any case, as every name is.
        for case in (str.lower, str.upper):
            with self.subTest(case=case.__name__):
                s = self.scenario()
                fresh = s.item("out/0001abcd.tu1", 700, days=1)
                s.write_flow(FLO, ["^" + fresh.path])
                copies = ["out/" + case(name) for name in (
                    os.path.basename(FLO)[:-2] + "$$",
                    os.path.basename(FLO)[:-1] + "$",
                    os.path.basename(flow_name(LINK, "c"))[:-2] + "$$")]
                for copy in copies:
                    s.write_raw(copy, b"^" + fresh.path.encode() + b"\n^half")
                s.run("-n")  # a nokill run leaves them
                for copy in copies:
                    self.assertTrue(s.exists(copy), copy)
                s.run()
                for copy in copies:
                    self.assertFalse(s.exists(copy), copy)
                self.assertEqual(flow_bytes(["^" + fresh.path]), s.read(FLO))


if __name__ == "__main__":
    unittest.main()

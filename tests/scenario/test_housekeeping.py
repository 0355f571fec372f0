"""Directory housekeeping: KILLDIR ages in days, KILLFILE masks in hours,
NOKILLFILE protection, in every run (nokill runs too)."""

import os
import re
import unittest

from harness import OutboundTest


# One directory of these names for each mask, and what each mask takes from
# it, as the DOS and Windows searches have it; the Windows build's test runs
# the same table.
MASKED_NAMES = ("noext", "q", "q.z", "a.tmp", "ab.tmp", "abc.tmp", "a.tmpx",
                "ab.t", "x.y.z", ".dot")
MASK_CASES = (
    ("*.", {"noext", "q"}),  # only the names without an extension
    ("a?.tmp", {"a.tmp", "ab.tmp"}),  # "?" takes nothing before a dot
    ("?.?", {"q", "q.z"}),  # "." also matches the end of "q"
    ("a*.t?", {"ab.t"}),  # "?" takes nothing at the end either
    ("*.tm?", {"a.tmp", "ab.tmp", "abc.tmp"}),  # never "a.tmpx"
)


def removed_per_mask(lines, separator):
    """{mask: sorted names} from the housekeeping lines of KILLFILE masks,
    each in a directory of its own."""
    removed = {}
    mask = None
    for line in lines:
        checking = re.fullmatch(r"Checking files (.*) for expired time", line)
        if checking:
            mask = checking.group(1).rsplit(separator, 1)[1]
            removed[mask] = []
        removing = re.fullmatch(r"\.Removing old \(.*\) file (.*)", line)
        if removing and mask is not None:
            removed[mask].append(removing.group(1).rsplit(separator, 1)[1])
    return {mask: sorted(names) for mask, names in removed.items()}


def housekeeping_lines(result):
    """The log lines from the first housekeeping line on."""
    body = result.body()
    if body is None:
        return None
    for i, line in enumerate(body):
        if line.startswith(("Scanning directory ", "Checking files ")):
            return body[i:]
    return []


class KillDirs(OutboundTest):
    def test_removes_files_at_least_days_old_and_spares_protected_ones(self):
        for trailing in ("", "/"):
            with self.subTest(trailing=trailing):
                s = self.scenario()
                d = s.path("in")
                s.aged_file("in/seven.pkt", b"x", days=7)
                s.aged_file("in/six.pkt", b"x", days=6)
                s.aged_file("in/future.pkt", b"x", days=-1)
                s.aged_file("in/KEEP.TXT", b"x", days=30)
                os.makedirs(s.path("in/sub.dir"))
                os.utime(s.path("in/sub.dir"), (0, 0))
                s.write_control(add=[f"KILLDIR {d}{trailing} 7",
                                     "NOKILLFILE keep.txt"], replace={})
                result = s.run()
                self.assertEqual([
                    f"Scanning directory {d}{trailing} for old files",
                    f".Skipping old (30 days) file {d}/KEEP.TXT",
                    f".Removing old (7 days) file {d}/seven.pkt",
                ], housekeeping_lines(result), result.describe())
                self.assertEqual(["KEEP.TXT", "future.pkt", "six.pkt",
                                  "sub.dir"], s.listdir("in"))

    def test_says_nothing_killed_for_an_empty_or_missing_directory(self):
        s = self.scenario()
        s.aged_file("in/only.txt", b"x", days=30)
        s.write_control(add=[f"KILLDIR {s.path('in')} 7",
                             f"KILLDIR {s.path('missing')} 1",
                             "NOKILLFILE only.txt"])
        result = s.run()
        self.assertEqual([
            f"Scanning directory {s.path('in')} for old files",
            f".Skipping old (30 days) file {s.path('in')}/only.txt",
            ".Nothing killed",
            f"Scanning directory {s.path('missing')} for old files",
            ".Nothing killed",
        ], housekeeping_lines(result), result.describe())

    def test_negative_days_reach_into_the_future(self):
        s = self.scenario()
        s.aged_file("in/tomorrow", b"x", days=-1)
        s.aged_file("in/later", b"x", days=-2)
        s.write_control(add=[f"KILLDIR {s.path('in')} -1"])
        result = s.run()
        self.assertEqual([
            f"Scanning directory {s.path('in')} for old files",
            f".Removing old (-1 days) file {s.path('in')}/tomorrow",
        ], housekeeping_lines(result), result.describe())
        self.assertEqual(["later"], s.listdir("in"))

    def test_nokill_runs_clean_directories_too(self):
        for switch in ((), ("-n",)):
            with self.subTest(switch=switch):
                s = self.scenario()
                s.aged_file("in/old", b"x", days=3)
                s.write_control(add=[f"KILLDIR {s.path('in')} 3"])
                result = s.run(*switch)
                self.assertIn(f".Removing old (3 days) file {s.path('in')}/old",
                              housekeeping_lines(result))
                self.assertEqual([], s.listdir("in"))

    def test_control_bytes_of_names_are_shown_as_question_marks(self):
        # A name is the directory owner's choice: its line break would
        # forge a log line, its escape sequence would reach the console.
        # (label, name on disk, as the log shows it); names are bytes.
        cases = [
            ("LF", b"a\n12:00:00 .Forged line", b"a?12:00:00 .Forged line"),
            ("CR", b"b\rc", b"b?c"),
            ("ESC", b"\x1b[2Jd\x1b]0;title\x07", b"?[2Jd?]0;title?"),
            ("DEL and others", b"e\x7f\x01\x1f", b"e???"),
            ("TAB and high bytes kept", b"f\tg\x84\x9a\xe4\xff",
             b"f\tg\x84\x9a\xe4\xff"),
            # On many terminals these start an escape sequence (CSI).
            ("UTF-8 C1 and 8-bit CSI", b"h\xc2\x9b2J\x9b31m\xc2\x85i",
             b"h?2J?31m?i"),
            ("UTF-8 letters kept", b"gr\xc3\xbc\xc3\x9f", b"gr\xc3\xbc\xc3\x9f"),
        ]
        for label, name, shown in cases:
            with self.subTest(label):
                s = self.scenario()
                d = s.path("in")
                shown = shown.decode("latin-1")
                s.aged_file(os.path.join("in", os.fsdecode(name)), b"x",
                            days=9)
                s.write_control(add=[f"KILLDIR {d} 7"])
                result = s.run("-L")
                self.assertEqual([
                    f"Scanning directory {d} for old files",
                    f".Removing old (9 days) file {d}/{shown}",
                ], housekeeping_lines(result), result.describe())
                self.assertEqual([], s.listdir("in"))
                # The console copy is the log, byte for byte.
                self.assertEqual(result.log_raw,
                                 result.stdout[result.banner_end:])


class KillFiles(OutboundTest):
    def test_masks_take_whole_hours_and_log_paths_as_written(self):
        s = self.scenario()
        d = s.path("spool")
        s.aged_file("spool/a.bak", b"x", hours=12)
        s.aged_file("spool/b.BAK", b"x", hours=30)
        s.aged_file("spool/c.bak", b"x", hours=11)
        s.aged_file("spool/d.txt", b"x", hours=40)
        s.aged_file("prog/x.old", b"x", hours=5)
        s.aged_file("prog/y.OLD", b"x", hours=1)
        s.write_control(add=[f"KILLFILE {d}/*.bak 12", "KILLFILE *.old 5"])
        result = s.run()
        self.assertEqual([
            f"Checking files {d}/*.bak for expired time",
            f".Removing old (12 hours) file {d}/a.bak",
            f".Removing old (30 hours) file {d}/b.BAK",
            "Checking files *.old for expired time",
            ".Removing old (5 hours) file x.old",
        ], housekeeping_lines(result), result.describe())
        self.assertEqual(["c.bak", "d.txt"], s.listdir("spool"))
        self.assertTrue(s.exists("prog/y.OLD"))
        self.assertFalse(s.exists("prog/x.old"))

    def test_protection_is_by_whole_name_without_wildcards(self):
        s = self.scenario()
        d = s.path("spool")
        for name in ("a.tmp", "B.TMP", "*.tmp"):
            s.aged_file(f"spool/{name}", b"x", hours=48)
        s.write_control(add=[f"KILLFILE {d}/*.tmp 1", "NOKILLFILE b.tmp",
                             "NOKILLFILE *.tmp", f"NOKILLFILE {d}/a.tmp"])
        result = s.run()
        self.assertEqual([
            f"Checking files {d}/*.tmp for expired time",
            f".Skipping old (48 hours) file {d}/*.tmp",
            f".Skipping old (48 hours) file {d}/B.TMP",
            f".Removing old (48 hours) file {d}/a.tmp",
        ], housekeeping_lines(result), result.describe())

    def test_negative_hours_take_every_file_and_nothing_matched_is_said(self):
        s = self.scenario()
        d = s.path("spool")
        s.aged_file("spool/new.log", b"x", days=-3)
        s.write_control(add=[f"KILLFILE {d}/*.log -5",
                             f"KILLFILE {d}/*.none 1"])
        result = s.run()
        self.assertEqual([
            f"Checking files {d}/*.log for expired time",
            f".Removing old (0 hours) file {d}/new.log",
            f"Checking files {d}/*.none for expired time",
            ".Nothing killed",
        ], housekeeping_lines(result), result.describe())

    def test_masks_take_what_dos_and_windows_searches_find(self):
        s = self.scenario()
        directories = {}
        for i, (mask, _) in enumerate(MASK_CASES):
            directories[mask] = f"masked{i}"
            for name in MASKED_NAMES:
                s.aged_file(f"masked{i}/{name}", b"x", hours=48)
        s.write_control(add=[f"KILLFILE {s.path(d)}/{mask} 24"
                             for mask, d in directories.items()])
        result = s.run()
        expected = {mask: sorted(removed) for mask, removed in MASK_CASES}
        self.assertEqual(expected, removed_per_mask(
            housekeeping_lines(result) or [], "/"), result.describe())
        self.assertEqual(
            {mask: sorted(set(MASKED_NAMES) - removed)
             for mask, removed in MASK_CASES},
            {mask: s.listdir(d) for mask, d in directories.items()})


if __name__ == "__main__":
    unittest.main()

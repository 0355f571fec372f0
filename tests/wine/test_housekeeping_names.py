"""KILLDIR and KILLFILE in ostreln.exe: which names a mask takes, and names
with national characters.

Masks are matched by the program itself, on long names, so a mask takes
the same files here as on Linux (tests/scenario/test_housekeeping.py runs
the same table against ostrelx); Wine's own search would take every name
for "*." and, like Windows, match 8.3 short names too.

Names inside the program are in the console (OEM) code page, the system's
are ANSI. Wine keeps Linux names in UTF-8 (the child runs with
LC_ALL=C.UTF-8) and gives them to the "A" calls in the ANSI code page; the
log shows them in the OEM one. Both code pages are read from the prefix, so
the expected bytes follow whatever locale Wine runs in.
"""

import os
import re
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wine_harness import (Tree, WineTest, control, drive_c,  # noqa: E402
                          wine)
from test_housekeeping import (MASK_CASES, MASKED_NAMES,  # noqa: E402
                               removed_per_mask)

SCAN = "Scanning outbound for 2:463/52.0"


def settings(root, *extra):
    """A node in `root` (a Windows path, or "" for the program directory)."""
    at = root + "\\" if root else ""
    return [
        "ADDRESS 2:463/68",
        f"OUTBOUND {at}OUT",
        f"PKTDIR {at}PKT",
        f"LOG {at}OSTREL.LOG",
        "AREAFIX Areafix %PAUSE",
        "ALLFIX Allfix %PAUSE",
        "LINK 2:463/52 - 14 - 30",
    ] + list(extra)


_code_pages = None


def code_pages():
    """(ANSI, OEM) code pages of the Wine the program runs in."""
    global _code_pages
    if _code_pages is None:
        key = "HKLM\\System\\CurrentControlSet\\Control\\Nls\\CodePage"
        done = wine(["reg.exe", "query", key])
        text = done.stdout.decode("latin-1")
        found = dict(re.findall(r"^\s*(ACP|OEMCP)\s+REG_SZ\s+(\d+)\s*$", text,
                                re.MULTILINE))
        if done.returncode != 0 or set(found) != {"ACP", "OEMCP"}:
            raise RuntimeError(f"code pages: {done!r}")
        _code_pages = (int(found["ACP"]), int(found["OEMCP"]))
    return _code_pages


def oem(text):
    """`text` as the program has it: OEM bytes, read as latin-1 like the
    log and the control file are."""
    return text.encode(f"cp{code_pages()[1]}").decode("latin-1")


def unix(text):
    """The Linux name Wine shows as `text`."""
    return os.fsdecode(text.encode("utf-8"))


class Masks(WineTest):

    def test_masks_take_what_dos_and_windows_searches_find(self):
        t = self.drive_c_tree("MASKS")
        exe = t.install()
        os.makedirs(t.path("OUT"))
        os.makedirs(t.path("PKT"))
        directories = {}
        for i, (mask, _) in enumerate(MASK_CASES):
            directories[mask] = f"MASKED{i}"
            for name in MASKED_NAMES:
                t.write(f"MASKED{i}\\{name}", b"x", days=3)
        t.write("OSTREL.CTL", control(settings(t.win(), *[
            f"KILLFILE {t.win(d)}\\{mask} 24"
            for mask, d in directories.items()])))
        run = self.run_program(exe, tree=t)
        self.assertEqual(0, run.status, run.describe())
        # ".dot" is hidden here (Wine hides Linux dot files) and stays as it
        # does on Linux, where no mask of the table takes it.
        expected = {mask: sorted(removed) for mask, removed in MASK_CASES}
        self.assertEqual(expected, removed_per_mask(run.body(), "\\"),
                         run.describe())
        self.assertEqual(
            {mask: sorted(set(MASKED_NAMES) - removed)
             for mask, removed in MASK_CASES},
            {mask: t.listdir(d) for mask, d in directories.items()})


class NationalNames(WineTest):

    def home_tree(self, name):
        """C:\\<name>, emptied first; `name` may hold national characters."""
        path = os.path.join(drive_c(), unix(name))
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        self.addCleanup(self._remove_if_passed, path)
        return Tree(path, "C:\\" + oem(name))

    def test_found_names_can_be_deleted(self):
        # "\u00c4" is 0xC4 in code page 1252 and 0x8E in 437: a found name
        # deleted in its OEM form would stay, with "Can't delete" on every
        # run. The program directory, once with a national character too,
        # is where the relative paths start.
        names = ("T\u00c4ST.TXT", "caf\u00e9.txt", "M\u00dcLL.TXT",
                 "NEU\u00c4.TXT", "\u00c4LTER", "N\u00d6DE")
        ansi, oem_cp = code_pages()
        for name in names:
            try:
                name.encode(f"cp{ansi}")
                name.encode(f"cp{oem_cp}")
            except (UnicodeEncodeError, LookupError):
                self.skipTest(f"{name!r} has no form in code pages "
                              f"{ansi} and {oem_cp}")
        for home in ("NODE", "N\u00d6DE"):
            with self.subTest(home=home):
                t = self.home_tree(home)
                t.install()
                # Wine takes the command line from Linux, in UTF-8.
                exe = f"C:\\{home}\\ostreln.exe"
                os.makedirs(t.path("OUT"))
                os.makedirs(t.path("PKT"))
                for name in ("T\u00c4ST.TXT", "caf\u00e9.txt", "PLAIN.TXT"):
                    t.write("OLD\\" + unix(name), b"old", days=30)
                t.write("OLD\\" + unix("NEU\u00c4.TXT"), b"new", days=1)
                t.write(unix("\u00c4LTER") + "\\" + unix("M\u00dcLL.TXT"),
                        b"old")
                hour = int(time.time()) // 3600 * 3600  # ages in whole hours
                os.utime(t.path(unix("\u00c4LTER") + "\\"
                                + unix("M\u00dcLL.TXT")),
                         (hour - 72 * 3600, hour - 72 * 3600))
                older = t.win(oem("\u00c4LTER"))
                t.write("OSTREL.CTL", control(settings(
                    "", "KILLDIR OLD 7", f"KILLFILE {older}\\*.TXT 24")))
                run = self.run_program(exe, tree=t)
                removing = ".Removing old (30 days) file OLD\\"
                self.assertBody(run, [
                    SCAN,
                    "Scanning directory OLD for old files",
                    # Listed as NTFS lists them: by upper case.
                    removing + oem("caf\u00e9.txt"),
                    removing + "PLAIN.TXT",
                    removing + oem("T\u00c4ST.TXT"),
                    f"Checking files {older}\\*.TXT for expired time",
                    f".Removing old (72 hours) file {older}\\"
                    + oem("M\u00dcLL.TXT"),
                ])
                self.assertEqual([unix("NEU\u00c4.TXT")], t.listdir("OLD"))
                self.assertEqual([], t.listdir(unix("\u00c4LTER")))


class FailureReasons(WineTest):

    def test_a_failed_deletion_says_why(self):
        # A read-only file cannot be deleted on Windows: the line after
        # "Can't delete" is the system's reason, one level deeper, as on
        # every build; the run goes on with the next file.
        t = self.drive_c_tree("REASONS")
        exe = t.install()
        os.makedirs(t.path("OUT"))
        os.makedirs(t.path("PKT"))
        t.write("OLD\\A.TXT", b"old", days=30)
        t.write("OLD\\B.TXT", b"old", days=30)
        os.chmod(t.path("OLD\\A.TXT"), 0o444)
        t.write("OSTREL.CTL", control(settings(t.win(), "KILLDIR OLD 7")))
        run = self.run_program(exe, tree=t)
        self.assertEqual(0, run.status, run.describe())
        body = run.body()
        removing = ".Removing old (30 days) file OLD\\"
        self.assertEqual([SCAN, "Scanning directory OLD for old files",
                          removing + "A.TXT", "..Can't delete OLD\\A.TXT"],
                         body[:4], run.describe())
        self.assertRegex(body[4], r"^\.\.\.[A-Z][^.]*[a-z]$", run.describe())
        self.assertEqual([removing + "B.TXT"], body[5:], run.describe())
        self.assertEqual(["A.TXT"], t.listdir("OLD"))


if __name__ == "__main__":
    unittest.main()

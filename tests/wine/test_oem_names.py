"""Names beyond ASCII in ostreln.exe, on a Western Windows (ANSI 1252, OEM
437) and on a Russian one (ANSI 1251, OEM 866).

The program holds names in the OEM code page, as the console shows them:
the control file, the log and the lines of flow files are OEM text. A name
the system gives in another form (the command line comes in the ANSI code
page, the file system keeps Unicode) is taken over only when it has an
exact OEM form: a name shown alike ("\u00d3lafur.txt" has no form in code
page 437, and the system's best fit makes it "Olafur.txt") must never
stand for another file. Names are compared and matched without regard to
case as Windows compares them, national letters included.

Wine takes the code pages from the Linux locale the child runs in, keeps
Linux names in UTF-8 and takes the command line from Linux in UTF-8.
"""

import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wine_harness import (LOCALES, Tree, WineTest, control,  # noqa: E402
                          drive_c, harness, locale_env)

SCAN = "Scanning outbound for 2:463/52.0"
# The node's directory on drive C: (C:\\FIDO is test_fido_paths', which
# runs at the same time).
NODE = "FIDOOEM"
WESTERN, RUSSIAN = "C.UTF-8", "ru_RU.UTF-8"


def oem(text, locale):
    """`text` as the program has it in `locale`: OEM bytes, read as latin-1
    like the log and the control file are; "?" for a character without an
    OEM form, as the program shows it."""
    return text.encode(f"cp{LOCALES[locale][1]}", "replace").decode("latin-1")


def unix(text):
    """The Linux name Wine shows as `text`."""
    return os.fsdecode(text.encode("utf-8"))


def settings(root, *extra):
    """A node in `root`, a Windows path in the OEM code page."""
    return [
        "ADDRESS 2:463/68",
        f"OUTBOUND {root}\\OUT",
        f"PKTDIR {root}\\PKT",
        f"LOG {root}\\OSTREL.LOG",
        "AREAFIX Areafix %PAUSE",
        "ALLFIX Allfix %PAUSE",
        "LINK 2:463/52 - 14 - 30",
    ] + list(extra)


class OemNames(WineTest):

    def node(self, name, locale):
        """C:\\<name>, emptied first, with OUT and PKT; `name` may hold
        national characters. Its Tree has Windows paths in OEM."""
        path = os.path.join(drive_c(), unix(name))
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(os.path.join(path, "OUT"))
        os.makedirs(os.path.join(path, "PKT"))
        self.addCleanup(self._remove_if_passed, path)
        return Tree(path, "C:\\" + oem(name, locale))

    def write(self, tree, relpath, data, locale, days=None):
        """Writes the file `relpath` (a Unicode name) into `tree`; its
        Windows path as the program has it."""
        tree.write(unix(relpath), data, days=days)
        return tree.win(oem(relpath, locale))


class ControlFileArgument(OemNames):

    def test_control_file_with_national_letters_in_its_path(self):
        # Windows passes the command line in the ANSI code page; the
        # program's own path, the working directory and every name it
        # opens are OEM.
        cases = [(WESTERN, "F\u00c4D\u00d6", "M\u00fcll.ctl"),
                 (RUSSIAN, "\u0424\u0418\u0414\u041e",
                  "\u041c\u0443\u0441\u043e\u0440.ctl")]
        for locale, directory, name in cases:
            for absolute in (True, False):
                with self.subTest(locale=locale, absolute=absolute):
                    t = self.node(directory, locale)
                    t.install()
                    # Wine takes the command line from Linux, in UTF-8.
                    exe = f"C:\\{directory}\\ostreln.exe"
                    t.write(unix(name), control(settings(t.win())))
                    argument = f"C:\\{directory}\\{name}" if absolute else name
                    run = self.run_program(exe, argument, tree=t,
                                           env=locale_env(locale))
                    self.assertBody(run, [SCAN])
                    self.assertEqual("", run.after_banner(), run.describe())

    def test_argument_without_an_oem_form_names_no_file(self):
        # "\u00d3" is in code page 1252 but not in 437: the best fit would
        # open OLAFUR.CTL.
        t = self.node(NODE, WESTERN)
        exe = t.install()
        t.write("OLAFUR.CTL", control(settings(t.win())))
        run = self.run_program(exe, t.win("\u00d3LAFUR.CTL"), tree=t,
                               env=locale_env(WESTERN))
        self.assertEqual(1, run.status, run.describe())
        self.assertEqual(
            f"\r\nError: Can't open file {t.win('?LAFUR.CTL')} \r\n",
            run.after_banner(), run.describe())
        self.assertFalse(t.exists("OSTREL.LOG"))


# A name without an OEM form, and the name the system's best fit makes of
# it, in each code page: O acute is in neither 437 nor 866, the Ukrainian
# G with upturn is in 1251 but not in 866.
LOOK_ALIKES = [
    (WESTERN, "\u00d3lafur.txt", "Olafur.txt"),
    (RUSSIAN, "\u00d3lafur.txt", "Olafur.txt"),
    (RUSSIAN, "\u0490\u0430\u043d\u043e\u043a.txt",
     "\u0413\u0430\u043d\u043e\u043a.txt"),
]


class NamesWithoutOemForm(OemNames):

    def test_killdir_and_killfile_never_take_a_look_alike(self):
        for locale, old, fresh in LOOK_ALIKES:
            with self.subTest(locale=locale, name=old):
                t = self.node(NODE, locale)
                exe = t.install()
                mask = f"{t.win('KF')}\\*{oem(fresh[1:], locale)}"
                for d in ("KD", "KF"):
                    self.write(t, f"{d}\\{old}", b"old", locale, days=10)
                    self.write(t, f"{d}\\{fresh}", b"fresh", locale, days=0)
                t.write("OSTREL.CTL", control(settings(
                    t.win(), f"KILLDIR {t.win('KD')} 2",
                    f"KILLFILE {mask} 24")))
                run = self.run_program(exe, tree=t, env=locale_env(locale))
                shown = oem(old, locale)
                self.assertBody(run, [
                    SCAN,
                    f"Scanning directory {t.win('KD')} for old files",
                    f".Name without an OEM form skipped: {t.win('KD')}\\"
                    + shown,
                    ".Nothing killed",
                    f"Checking files {mask} for expired time",
                    f".Name without an OEM form skipped: {t.win('KF')}\\"
                    + shown,
                    ".Nothing killed"])
                for d in ("KD", "KF"):
                    self.assertEqual(sorted([unix(old), unix(fresh)]),
                                     t.listdir(d))

    def test_box_lists_never_name_a_look_alike(self):
        for locale, old, fresh in LOOK_ALIKES:
            with self.subTest(locale=locale, name=old):
                t = self.node(NODE, locale)
                exe = t.install()
                box = "BOXES\\" + harness.box_names("2:463/52", "x")[0][2:]
                bundle = self.write(t, f"{box}\\0001ABCD.MO0", b"e" * 10,
                                    locale, days=20)
                self.write(t, f"{box}\\{old}", b"old", locale, days=40)
                fresh_path = self.write(t, f"{box}\\{fresh}", b"fresh", locale,
                                        days=0)
                t.write("OSTREL.CTL", control(settings(
                    t.win(), f"BOXES {t.win('BOXES')}")))
                run = self.run_program(exe, tree=t, env=locale_env(locale))
                self.assertBody(run, [
                    SCAN,
                    f"..Name without an OEM form skipped: {t.win(box)}\\"
                    + oem(old, locale),
                    f".Found old echo (20 days) {bundle} (10)",
                    ".Cleaning box " + t.win(box),
                    f"..Deleting old echo {bundle} (10)",
                    f"..Storing  file {fresh_path} (5)"])
                self.assertEqual(sorted([unix(old), unix(fresh)]),
                                 t.listdir(box))


class SystemCase(OemNames):

    def test_nokillfile_protects_a_name_in_any_case(self):
        cases = [(WESTERN, "\u00e9bauche.txt", "\u00c9bauche.txt"),
                 (RUSSIAN, "\u0434\u043e\u043a\u043b\u0430\u0434.txt",
                  "\u0414\u041e\u041a\u041b\u0410\u0414.txt")]
        for locale, kept, name in cases:
            with self.subTest(locale=locale):
                t = self.node(NODE, locale)
                exe = t.install()
                self.write(t, f"KD\\{name}", b"old", locale, days=10)
                t.write("OSTREL.CTL", control(settings(
                    t.win(), f"KILLDIR {t.win('KD')} 2",
                    "NOKILLFILE " + oem(kept, locale))))
                run = self.run_program(exe, tree=t, env=locale_env(locale))
                self.assertBody(run, [
                    SCAN,
                    f"Scanning directory {t.win('KD')} for old files",
                    f".Skipping old (10 days) file {t.win('KD')}\\"
                    + oem(name, locale),
                    ".Nothing killed"])
                self.assertEqual([unix(name)], t.listdir("KD"))

    def test_masks_match_national_letters_in_any_case(self):
        cases = [(WESTERN, "\u00e9*.tmp", "\u00c9crit.tmp", "Ecrit.tmp"),
                 (RUSSIAN, "\u0434*.tmp",
                  "\u0414\u043e\u043a\u043b\u0430\u0434.tmp",
                  "\u0436\u0443\u0440\u043d\u0430\u043b.tmp")]
        for locale, mask, taken, left in cases:
            with self.subTest(locale=locale):
                t = self.node(NODE, locale)
                exe = t.install()
                # Aged in whole hours.
                hour = int(time.time()) // 3600 * 3600 - 72 * 3600
                for name in (taken, left):
                    self.write(t, f"KF\\{name}", b"old", locale)
                    os.utime(t.path("KF\\" + unix(name)), (hour, hour))
                killfile = f"{t.win('KF')}\\{oem(mask, locale)}"
                t.write("OSTREL.CTL", control(settings(
                    t.win(), f"KILLFILE {killfile} 24")))
                run = self.run_program(exe, tree=t, env=locale_env(locale))
                self.assertBody(run, [
                    SCAN,
                    f"Checking files {killfile} for expired time",
                    f".Removing old (72 hours) file {t.win('KF')}\\"
                    + oem(taken, locale)])
                self.assertEqual([unix(left)], t.listdir("KF"))

    def test_tic_names_its_file_in_any_case(self):
        cases = [(WESTERN, "\u00c9bauche.zip", "\u00e9bauche.zip"),
                 (RUSSIAN, "\u0414\u043e\u043a\u043b\u0430\u0434.zip",
                  "\u0434\u043e\u043a\u043b\u0430\u0434.zip")]
        for locale, name, in_tic in cases:
            with self.subTest(locale=locale):
                t = self.node(NODE, locale)
                exe = t.install()
                path = self.write(t, f"FILES\\{name}", b"z" * 9, locale,
                                  days=40)
                tic = t.write("OUT\\ABCD0001.TIC",
                              harness.tic_text(oem(in_tic, locale)), days=40)
                flo = t.write("OUT\\01CF0034.FLO", control(
                    ["^" + path, "^" + tic]), days=1)
                t.write("OSTREL.CTL", control(settings(t.win())))
                run = self.run_program(exe, tree=t, env=locale_env(locale))
                size = len(harness.tic_text(oem(in_tic, locale)))
                self.assertBody(run, [
                    SCAN, f".Found old tic  (40 days) {tic} ({size})",
                    ".Cleaning file " + flo,
                    f"..Deleting old file {path} (9)",
                    f"..Deleting old tic  {tic} ({size})",
                    "..Deleting empty ?lo file " + flo])
                self.assertEqual([], t.listdir("FILES"))


if __name__ == "__main__":
    unittest.main()

"""ostreln.exe in C:\\FIDO, driven by a control file with backslash paths.

The node is 2:463/68 with its outbound in C:\\FIDO\\OUT and the program and
its control file in C:\\FIDO; the link 2:463/52 keeps echomail 14 days and
files 30. Every text file the program writes (log, flow files, lists) ends
its lines with CR LF, as Windows text files do.
"""

import calendar
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wine_harness import (FAKETIME_LIBRARY, WineTest, control,  # noqa: E402
                          crlf_lines, faketime_env, harness)

LINK = "2:463/52"
SCAN = "Scanning outbound for 2:463/52.0"


def settings(**changes):
    values = {
        "ADDRESS": "2:463/68",
        "OUTBOUND": "C:\\FIDO\\OUT",
        "PKTDIR": "C:\\FIDO\\PKT",
        "LOG": "C:\\FIDO\\OSTREL.LOG",
        "AREAFIX": "Areafix %PAUSE",
        "ALLFIX": "Allfix %PAUSE",
        "LINK": LINK + " - 14 - 30",
    }
    values.update(changes)
    return [f"{k} {v}" for k, v in values.items() if v is not None]


def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


class FidoTree(WineTest):

    def fido(self, **changes):
        t = self.drive_c_tree("FIDO")
        self.exe = t.install("ostreln.exe")
        os.makedirs(t.path("OUT"))
        os.makedirs(t.path("PKT"))
        t.write("OSTREL.CTL", control(settings(**changes)))
        return t


class OldBundles(FidoTree):

    def test_old_bundle_is_killed(self):
        # Wine keeps no creation time of its own (it is the last-write
        # time), so USECREATIME changes nothing here.
        for creation in ("NO", "YES"):
            with self.subTest(USECREATIME=creation):
                t = self.fido(USECREATIME=creation)
                old = t.write("OUT\\0001ABCD.MO0", b"x" * 1200, days=20)
                fresh = t.write("OUT\\0002ABCD.TU0", b"y" * 700, days=2)
                flo = t.write("OUT\\01CF0034.FLO", crlf(["^" + old, fresh]),
                              days=1)
                self.assertEqual("C:\\FIDO\\OUT\\0001ABCD.MO0", old)
                run = self.run_program(self.exe, tree=t)
                self.assertBody(run, [
                    SCAN, f".Found old echo (20 days) {old} (1200)",
                    ".Cleaning file " + flo,
                    f"..Deleting old echo {old} (1200)",
                    f"..Storing  fresh echo {fresh} (700)"])
                self.assertEqual("", run.after_banner(), run.describe())
                self.assertEqual(crlf([fresh]), t.read("OUT\\01CF0034.FLO"))
                self.assertFalse(t.exists("OUT\\0001ABCD.MO0"))
                self.assertTrue(t.exists("OUT\\0002ABCD.TU0"))
                self.assertEqual([], t.leftovers())

    def test_names_are_found_in_any_case(self):
        # The flow file and its entries are written in lower case; the
        # program builds and looks for upper-case names.
        t = self.fido()
        t.write("OUT\\0001abcd.mo0", b"x" * 10, days=20)
        t.write("OUT\\01cf0034.flo",
                crlf(["^c:\\fido\\out\\0001abcd.mo0"]), days=1)
        run = self.run_program(self.exe, tree=t)
        self.assertBody(run, [
            SCAN, ".Found old echo (20 days) c:\\fido\\out\\0001abcd.mo0 (10)",
            ".Cleaning file C:\\FIDO\\OUT\\01cf0034.flo",
            "..Deleting old echo c:\\fido\\out\\0001abcd.mo0 (10)",
            "..Deleting empty ?lo file C:\\FIDO\\OUT\\01cf0034.flo"])
        self.assertEqual([], t.listdir("OUT"))

    def test_point_in_another_zone_and_its_directories(self):
        # 21:1/168.3 lives in C:\FIDO\OUT.015\000100A8.PNT; once its only
        # flow file is gone, the point and zone directories go too.
        t = self.fido(LINK="21:1/168.3 - 14 - 30")
        old = t.write("OUT.015\\0001ABCD.SU0", b"z" * 300, days=15)
        flo = t.write("OUT.015\\000100A8.PNT\\00000003.HLO", crlf(["^" + old]),
                      days=1)
        run = self.run_program(self.exe, tree=t)
        self.assertBody(run, [
            "Scanning outbound for 21:1/168.3",
            f".Found old echo (15 days) {old} (300)",
            ".Cleaning file " + flo,
            f"..Deleting old echo {old} (300)",
            "..Deleting empty ?lo file " + flo])
        self.assertFalse(t.exists("OUT.015"))
        self.assertEqual([], t.leftovers())


class BusyLink(FidoTree):

    def test_a_busy_link_is_skipped_without_a_failure(self):
        # The mailer's busy or call flag is there: the name is taken, which
        # is no failure of the system; the skip is said, and the flag that
        # keeps the link busy, as the mailer wrote its name.
        for flag in ("01CF0034.BSY", "01CF0034.CSY", "01cf0034.bsy"):
            with self.subTest(flag):
                t = self.fido()
                old = t.write("OUT\\0001ABCD.MO0", b"x" * 10, days=20)
                t.write("OUT\\01CF0034.FLO", crlf(["^" + old]), days=1)
                t.write("OUT\\" + flag, b"", days=0)
                before = t.listdir("OUT")
                run = self.run_program(self.exe, tree=t)
                self.assertBody(run, [
                    SCAN, ".Can't create bsy-flag. Skipped",
                    f"..Link busy: C:\\FIDO\\OUT\\{flag} exists (a mailer "
                    "or another run has the link)"])
                self.assertEqual("", run.after_banner(), run.describe())
                self.assertEqual(before, t.listdir("OUT"))


class ProgramDirectory(FidoTree):

    def test_relative_paths_are_taken_from_the_program_directory(self):
        # Started from another directory: the program works in C:\FIDO,
        # finds ostrel.ctl there (stored as OSTREL.CTL) and "/N" is nokill.
        t = self.fido(OUTBOUND="OUT", PKTDIR="PKT", LOG="OSTREL.LOG")
        old = t.write("OUT\\0001ABCD.MO0", b"x" * 1200, days=20)
        t.write("OUT\\01CF0034.FLO", crlf(["^C:\\FIDO\\OUT\\0001ABCD.MO0"]),
                days=1)
        before = {name: t.read("OUT\\" + name) for name in t.listdir("OUT")}
        run = self.run_program(self.exe, "/N", tree=t,
                               cwd=os.path.dirname(t.unix))
        self.assertBody(run, [
            SCAN, f".Found old echo (20 days) {old} (1200)",
            ".Processing file OUT\\01CF0034.FLO",
            f"..Storing  old echo {old} (1200)"])
        self.assertEqual(before, {name: t.read("OUT\\" + name)
                                  for name in t.listdir("OUT")})
        self.assertTrue(crlf_lines(t.read("OSTREL.LOG"))[1].startswith(
            "-------- "))


class Netmail(FidoTree):

    @unittest.skipUnless(os.path.exists(FAKETIME_LIBRARY),
                         "libfaketime is not installed (package faketime)")
    def test_pause_request_date_has_a_zero_padded_day(self):
        # The clock says the 3rd: the packet's date field starts with "03".
        today = time.gmtime()
        when = f"{today.tm_year}-{today.tm_mon:02d}-03 09:30:00"
        fake_now = calendar.timegm(time.strptime(when, "%Y-%m-%d %H:%M:%S"))
        t = self.fido(LINK=LINK + " pw 14 fpw 30",
                      ECHOLIST="C:\\FIDO\\ECHO.LST", FLAG="C:\\FIDO\\OSTREL.FLG")
        old = t.write("OUT\\0001ABCD.MO0", b"x" * 1200, days=20, now=fake_now)
        t.write("OUT\\01CF0034.FLO", crlf(["^" + old]), days=1, now=fake_now)
        run = self.run_program(self.exe, tree=t, env=faketime_env(when))
        self.assertBody(run, [
            SCAN, f".Found old echo (20 days) {old} (1200)",
            ".Cleaning file C:\\FIDO\\OUT\\01CF0034.FLO",
            f"..Deleting old echo {old} (1200)",
            "..Deleting empty ?lo file C:\\FIDO\\OUT\\01CF0034.FLO",
            ".Generating pause message to Areafix from 2:463/52.0",
            "Creating flag C:\\FIDO\\OSTREL.FLG"])
        names = t.listdir("PKT")
        self.assertEqual(1, len(names), names)
        packet = harness.Packet(names[0], t.read("PKT\\" + names[0]))
        self.assertEqual(harness.netmail("2:463/52.0", "2:463/68.0",
                                         "Areafix", "SysOp", "pw", "%PAUSE",
                                         packet_origin="2:463/52.0"),
                         packet.fields())
        month = harness.MONTHS[today.tm_mon - 1]
        self.assertRegex(packet.date_string,
                         f"^03 {month} {today.tm_year % 100:02d}  09:3")
        self.assertEqual((today.tm_year, today.tm_mon, 3),
                         packet.date_fields[:3])
        self.assertEqual(["2:463/52.0 " + str(harness.day_number(
            3, today.tm_mon, today.tm_year))], crlf_lines(t.read("ECHO.LST")))
        self.assertTrue(t.exists("OSTREL.FLG"))


class CodePages(FidoTree):

    def test_found_names_are_in_the_oem_code_page(self):
        # "Ä" is 0xC4 in code page 1252 (ANSI) and 0x8E in 437 (OEM). The
        # search gives the OEM name, and the delete converts it back to ANSI.
        t = self.fido()
        os.makedirs(t.path("BAD"))
        with open(os.path.join(t.path("BAD"), "\u00c4.OLD"), "wb") as f:
            f.write(b"old")
        t.write("BAD\\PLAIN.OLD", b"old")
        stamp = time.time() - 3 * 86400
        for name in os.listdir(t.path("BAD")):
            os.utime(os.path.join(t.path("BAD"), name), (stamp, stamp))
        t.write("OSTREL.CTL", control(settings() + [
            "KILLFILE C:\\FIDO\\BAD\\*.OLD 24"]))
        run = self.run_program(self.exe, tree=t)
        lines = run.body()
        self.assertEqual(0, run.status, run.describe())
        self.assertIn("Checking files C:\\FIDO\\BAD\\*.OLD for expired time",
                      lines)
        removing = [x for x in lines if x.startswith(".Removing old (")]
        self.assertEqual(2, len(removing), lines)
        # Listed in NTFS order: upper case, "P" before "\u00c4".
        self.assertTrue(removing[0].endswith(" file C:\\FIDO\\BAD\\PLAIN.OLD"),
                        removing)
        self.assertTrue(removing[1].endswith(" file C:\\FIDO\\BAD\\\x8e.OLD"),
                        removing)
        self.assertEqual([], [x for x in lines if "Can't delete" in x], lines)
        self.assertEqual([], os.listdir(t.path("BAD")))


if __name__ == "__main__":
    unittest.main()

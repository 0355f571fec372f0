"""What differs between the builds, shown on the Linux host: ostrel (DOS),
ostrel2 (OS/2), ostreln (Win32) and ostrelx (POSIX) share one core and
differ only by their build rules."""

import os
import re
import shutil
import sys
import tempfile
import time
import unittest

from harness import VERSION_NUMBER, OutboundTest, flow_name

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "crash"))
import crash_lib  # noqa: E402

BUILDS = {  # executable: version text
    "ostrelx": "Ostrel " + VERSION_NUMBER + ".LNX",
    "ostrel": "Ostrel " + VERSION_NUMBER + ".DOS",
    "ostrel2": "Ostrel " + VERSION_NUMBER + ".OS/2",
    "ostreln": "Ostrel " + VERSION_NUMBER + ".NT",
}


def build_exe(name):
    """The build `name`, built beside the executable under test."""
    return os.path.join(os.path.dirname(os.environ["OSTREL_EXE"]), name)


def after_banner(result):
    """Standard output after the three banner lines of any build."""
    return result.stdout.decode("latin-1").split("\n", 3)[3]


class BuildTest(OutboundTest):
    def run_build(self, s, name, *args):
        """Runs build `name` from the scenario's program directory, beside
        its control file."""
        exe = s.path(os.path.join("prog", name))
        if not os.path.exists(exe):
            shutil.copy2(build_exe(name), exe)
        return s.run(*args, exe=exe)


class Identity(BuildTest):
    def test_each_build_names_itself_in_banner_and_log(self):
        for name, version in BUILDS.items():
            with self.subTest(build=name):
                s = self.scenario()
                result = self.run_build(s, name)
                self.assertEqual(0, result.status, result.describe())
                self.assertRegex(result.stdout.decode(), r"\A\n" +
                                 re.escape(version) +
                                 r" \(c\) Ostrel team \([A-Z][a-z]{2} \d\d \d{4}\)\n")
                self.assertIn(f", {version} starting.".encode(), result.log_raw)


class FailedOperations(BuildTest):
    def test_only_ostrelx_ends_a_run_with_failures_in_status_2(self):
        # A pause request whose packet cannot be written (a full disk under
        # PKTDIR): every build goes on and logs it; only the POSIX build
        # says so on standard error and in its exit status.
        shim_dir = tempfile.mkdtemp(prefix="ostrel-shim-")
        self.addCleanup(shutil.rmtree, shim_dir, True)
        shim = crash_lib.build_shim(shim_dir)
        for name in BUILDS:
            with self.subTest(build=name):
                s = self.scenario(replace={"LINK": "2:463/52 pw 14 fpw 30"})
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                s.write_flow(flow_name("2:463/52"), ["^" + old.path])
                exe = s.path(os.path.join("prog", name))
                shutil.copy2(build_exe(name), exe)
                result = s.run(exe=exe, env=crash_lib.shim_env(
                    shim, exe, FULL_AT=1, FULL_UNDER=s.path("pkt")))
                written = ".Error writing " + s.path("pkt/")
                self.assertTrue(any(line.startswith(written)
                                    for line in result.log_lines()),
                                result.describe())
                if name == "ostrelx":
                    self.assertEqual(2, result.status, result.describe())
                    self.assertIn(b"ostrelx: 1 operation failed; see ",
                                  result.stderr)
                else:
                    self.assertEqual(0, result.status, result.describe())
                    self.assertEqual(b"", result.stderr)


    def test_requests_held_back_by_maxpause_fail_on_ostrelx_only(self):
        # Two links to pause, MAXPAUSE 1: every build holds both requests
        # back and logs it; only ostrelx ends with status 2 and its line.
        for name in BUILDS:
            with self.subTest(build=name):
                s = self.scenario(replace={"LINK": "2:463/52 pw 14 fpw 30"},
                                  add=["LINK 2:463/53 pw 14 fpw 30",
                                       "MAXPAUSE 1"])
                for node in (52, 53):
                    old = s.item(f"out/00{node}abcd.mo0", 1200, days=20)
                    s.write_flow(flow_name(f"2:463/{node}"), ["^" + old.path])
                result = self.run_build(s, name)
                self.assertIn("2 links to pause or unlink, more than "
                              "MAXPAUSE 1: no request sent",
                              result.log_lines(), result.describe())
                self.assertEqual([], s.listdir("pkt"))
                if name == "ostrelx":
                    self.assertEqual(2, result.status, result.describe())
                    self.assertIn(b"ostrelx: pause or unlink requests for 2 "
                                  b"links held back by MAXPAUSE 1",
                                  result.stderr)
                else:
                    self.assertEqual(0, result.status, result.describe())
                    self.assertEqual(b"", result.stderr)


class Limits(BuildTest):
    def test_dos_keeps_the_low_16_bits_of_an_address(self):
        for name, shown in (("ostrel", "2:4464/1.0"), ("ostrel2", "2:70000/1.0"),
                            ("ostreln", "2:70000/1.0"), ("ostrelx", "2:70000/1.0")):
            with self.subTest(build=name):
                s = self.scenario(replace={"LINK": "70000/1 - 14 - 30",
                                           "SHOWCONFIG": "YES"})
                result = self.run_build(s, name)
                self.assertIn(f"Scanning outbound for {shown}", result.log_lines())

    def test_dos_accepts_256_links_and_no_more(self):
        for count, dos_ok in ((256, True), (257, False)):
            links = [f"LINK 2:1/{i} - 14 - 30" for i in range(1, count + 1)]
            for name in BUILDS:
                with self.subTest(build=name, links=count):
                    s = self.scenario(replace={"LINK": None}, add=links)
                    result = self.run_build(s, name)
                    if name != "ostrel" or dos_ok:
                        self.assertEqual(0, result.status, result.describe())
                    else:
                        self.assertEqual(
                            "\nError: number of links is too much\n",
                            after_banner(result))
                        self.assertEqual(1, result.status)

    def test_path_values_hold_255_or_259_characters(self):
        for name, longest in (("ostrel", 255), ("ostrel2", 255),
                              ("ostreln", 259)):
            for length, ok in ((longest, True), (longest + 1, False)):
                with self.subTest(build=name, length=length):
                    s = self.scenario(replace={"BOXES": "b" * length})
                    result = self.run_build(s, name)
                    if ok:
                        self.assertEqual(0, result.status, result.describe())
                    else:
                        self.assertEqual("\nError in line 8: value too long.\n",
                                         after_banner(result))


class Searches(BuildTest):
    def test_creation_time_search_returns_directories_on_os2_and_win32(self):
        # The creation-time search has no attribute filter: a directory is
        # met like a file. DOS never searches that way.
        for name, creatime, listed in (
                ("ostrel", "YES", False), ("ostrel2", "YES", True),
                ("ostreln", "YES", True), ("ostrel2", "NO", False),
                ("ostrelx", "YES", False)):
            with self.subTest(build=name, usecreatime=creatime):
                s = self.scenario(replace={"USECREATIME": creatime})
                os.makedirs(s.path("in/sub"))
                ten_days = time.time() - 10 * 86400
                os.utime(s.path("in/sub"), (ten_days, ten_days))
                s.write_control(replace={"USECREATIME": creatime,
                                         "LINK": "2:463/52 - 14 - 30"},
                                add=[f"KILLDIR {s.path('in')} -1"])
                result = self.run_build(s, name)
                line = f".Removing old (" in "\n".join(result.log_lines())
                self.assertEqual(listed, line, result.describe())

    def test_win32_judges_by_creation_time_os2_by_last_write(self):
        # A file written now but dated back: its creation time is today.
        for name, old in (("ostreln", False), ("ostrel2", True),
                          ("ostrel", True), ("ostrelx", False)):
            with self.subTest(build=name):
                s = self.scenario(replace={"USECREATIME": "YES"})
                s.write_control(replace={"USECREATIME": "YES",
                                         "LINK": "2:463/52 - 14 - 30"},
                                add=[f"KILLDIR {s.path('in')} 5"])
                s.aged_file("in/dated.pkt", b"x", days=10)
                result = self.run_build(s, name)
                self.assertEqual(old, s.exists("in/dated.pkt") is False,
                                 result.describe())

    def test_dos_cannot_reach_dotted_boxes(self):
        for name, found in (("ostrel", False), ("ostrel2", True),
                            ("ostreln", True), ("ostrelx", True)):
            with self.subTest(build=name):
                s = self.scenario(replace={"BOXES": None})
                s.aged_file("boxes/2.463.52.0/00000001.su0", b"x" * 10, days=20)
                s.write_control(replace={"BOXES": s.path("boxes"),
                                         "LINK": "2:463/52 - 14 - 30"})
                os.makedirs(s.path("out"), exist_ok=True)
                result = self.run_build(s, name)
                self.assertEqual(
                    found, any(l.startswith(".Found old echo")
                               for l in result.log_lines()), result.describe())
                self.assertEqual(found, not s.exists(
                    "boxes/2.463.52.0/00000001.su0"))


if __name__ == "__main__":
    unittest.main()

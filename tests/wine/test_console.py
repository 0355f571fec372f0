"""ostreln.exe's console, switches and exit status, in a Linux directory
that the program sees through Wine's drive Z.

Console output has CR LF line ends (the runtime's text mode); the exit
status reaches the caller unchanged.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wine_harness import VERSION, WineTest, control, crlf_lines  # noqa: E402


def usage(program="ostreln.exe"):
    return (f"\r\nUsage: {program} [config] [-n]\r\n"
            "The -n switch forces nokillmode to YES\r\n")


class Console(WineTest):

    def tree(self, lines=None):
        t = self.temp_tree()
        self.exe = t.install("prog\\ostreln.exe")
        os.makedirs(t.path("out"))
        os.makedirs(t.path("pkt"))
        if lines is None:
            lines = ["ADDRESS 2:463/68", "OUTBOUND " + t.win("out"),
                     "PKTDIR " + t.win("pkt"), "LOG " + t.win("ostrel.log"),
                     "AREAFIX Areafix %PAUSE", "ALLFIX Allfix %PAUSE",
                     "LINK 2:463/52 - 14 - 30"]
        t.write("prog\\ostrel.ctl", control(lines))
        return t

    def run_in(self, t, *args):
        return self.run_program(self.exe, *args, tree=t, log="ostrel.log")

    def test_banner_names_the_build(self):
        t = self.tree()
        run = self.run_in(t)
        self.assertTrue(run.stdout.startswith(
            ("\r\n" + VERSION + " (c) Ostrel team (").encode("ascii")),
            run.describe())
        self.assertEqual("", run.after_banner(), run.describe())
        self.assertBody(run, ["Scanning outbound for 2:463/52.0"])

    def test_bad_switch_shows_the_usage(self):
        t = self.tree()
        for bad in ("-x", "/x", "-"):
            with self.subTest(bad):
                run = self.run_in(t, bad)
                self.assertEqual(1, run.status, run.describe())
                self.assertEqual(usage(), run.after_banner(), run.describe())
        self.assertFalse(t.exists("ostrel.log"))

    def test_switches_in_either_form_and_case(self):
        t = self.tree()
        for switch in ("-n", "/N", "-NoKill"):
            with self.subTest(switch):
                run = self.run_in(t, switch)
                self.assertEqual(0, run.status, run.describe())
                self.assertEqual("Running in NOKILL mode",
                                 crlf_lines(run.log_raw)[2][9:])

    def test_console_copy_of_the_log(self):
        t = self.tree()
        run = self.run_in(t, "/L")
        self.assertEqual(0, run.status, run.describe())
        self.assertEqual(run.log_raw.decode("latin-1"), run.after_banner())

    def test_control_file_errors_end_with_status_1(self):
        t = self.tree(["ADDRESS 2:463/68", "OUTBOUND out", "BOGUS 1"])
        run = self.run_in(t)
        self.assertEqual(1, run.status, run.describe())
        self.assertEqual("\r\nError in line 3: unknown keyword.\r\n",
                         run.after_banner())
        missing = t.win("none.ctl")
        run = self.run_in(t, missing)
        self.assertEqual(1, run.status, run.describe())
        self.assertEqual(f"\r\nError: Can't open file {missing} \r\n",
                         run.after_banner())

    def test_control_file_named_with_forward_slashes(self):
        # Windows takes "/" inside a path as well; only a leading "/" makes
        # a switch.
        t = self.tree()
        ctl = t.write("ctl/other.ctl", t.read("prog/ostrel.ctl"))
        run = self.run_in(t, "-n", ctl.replace("\\", "/"))
        self.assertEqual(0, run.status, run.describe())
        self.assertEqual("", run.after_banner(), run.describe())


if __name__ == "__main__":
    unittest.main()

"""The run frame: command line, control-file choice, log and report files."""

import calendar
import errno
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (ENDING_LINE, MONTHS, NOKILL_LINE, START_LINE,  # noqa
                     VERSION, WEEKDAYS, ScenarioTest, cant_open)


def usage_start(name):
    return f"\nUsage: {name} [config] [-n] [-L]\n"


def log_date_stamp(t):
    """The run date of the log header for the UTC time `t`."""
    g = time.gmtime(t)
    return (f"{WEEKDAYS[(g.tm_wday + 1) % 7]} {g.tm_mday:02d} "
            f"{MONTHS[g.tm_mon - 1]} {g.tm_year % 100:02d}")


RUN_LOG_RE = re.compile(
    rb"\n-------- (?P<date>[A-Z][a-z]{2} [0-9]{2} [A-Z][a-z]{2} [0-9]{2}), "
    + re.escape(VERSION.encode()) + rb" starting\."
    rb"\n[0-9]{2}:[0-9]{2}:[0-9]{2} Scanning outbound for 2:463/52\.0"
    rb"\n[0-9]{2}:[0-9]{2}:[0-9]{2} Summary: 1 link scanned \(0 busy\), "
    rb"0 files killed \(0 bytes\), 0 lines cut, 0 requests sent "
    rb"\(0 links paused, 0 unlinked\), 0 failures"
    rb"\n(?P<time>[0-9]{2}:[0-9]{2}:[0-9]{2}) Ending\. Active 1 secs\.\n\n")


class CommandLine(ScenarioTest):

    def test_bad_switch_prints_usage_and_touches_nothing(self):
        cases = [
            ("-x",), ("-",), ("--",), ("-?",), ("-X", "-n"), ("-n", "-q"),
            ("{ctl}", "-x"), ("{missing}", "-x"),
        ]
        for args in cases:
            with self.subTest(args=args):
                s = self.scenario()
                args = [a.replace("{ctl}", s.control_path)
                        .replace("{missing}", s.path("missing.ctl"))
                        for a in args]
                before = s.snapshot()
                result = s.run(*args)
                # On standard error: a cron job that drops standard
                # output still mails it.
                self.assertEqual(1, result.status, result.describe())
                self.assertEqual("", result.text[result.banner_end:])
                usage = result.stderr.decode()
                self.assertTrue(usage.startswith(usage_start(s.exe_name)),
                                usage)
                for switch in ("-n", "-L", "-h, --help", "-V, --version"):
                    self.assertIn(switch, usage)
                self.assertEqual(before, s.snapshot())

    def test_help_and_version_answer_on_standard_output(self):
        for args in (("-h",), ("--help",), ("-n", "--help")):
            with self.subTest(args=args):
                s = self.scenario()
                before = s.snapshot()
                result = s.run(*args)
                self.assertEqual(0, result.status, result.describe())
                self.assertEqual(b"", result.stderr)
                self.assertTrue(result.after_banner.startswith(
                    usage_start(s.exe_name)), result.describe())
                self.assertEqual(before, s.snapshot())
        for args in (("-V",), ("--version",), ("--version", "-n")):
            with self.subTest(args=args):
                s = self.scenario()
                before = s.snapshot()
                result = s.run(*args)
                self.assertEqual((0, VERSION.encode() + b"\n", b""),
                                 (result.status, result.stdout,
                                  result.stderr))
                self.assertEqual(before, s.snapshot())

    def test_errors_go_to_standard_error_and_a_good_run_says_only_the_banner(
            self):
        s = self.scenario()
        result = s.run()
        self.assertEqual((0, result.printed_summary, b""),
                         (result.status, result.text[result.banner_end:],
                          result.stderr))
        result = s.run(s.path("missing.ctl"))
        self.assertEqual(1, result.status)
        self.assertEqual("", result.text[result.banner_end:])
        self.assertEqual(cant_open(s.path("missing.ctl"), errno.ENOENT),
                         result.stderr.decode())

    def test_nokill_switches(self):
        cases = [
            ("no switch", (), None, False),
            ("-n", ("-n",), None, True),
            ("-N", ("-N",), None, True),
            ("-nokill", ("-nokill",), None, True),
            ("-n wins over NOKILLMODE NO", ("-n",), "NO", True),
            ("NOKILLMODE YES", (), "yes", True),
            ("NOKILLMODE NO", (), "NO", False),
        ]
        for label, args, nokillmode, nokill in cases:
            with self.subTest(label):
                s = self.scenario(replace={"NOKILLMODE": nokillmode})
                result = s.run(*args)
                self.assertOutput(result, "", 0)
                lines = result.log_lines()
                self.assertEqual(START_LINE, lines[0], result.describe())
                self.assertEqual(nokill, lines[1] == NOKILL_LINE,
                                 result.describe())
                self.assertEqual(nokill, NOKILL_LINE in lines)
                self.assertEqual(ENDING_LINE, lines[-1], result.describe())

    def test_console_copy_is_the_log_byte_for_byte(self):
        cases = [
            ("-L", ("-L",), {}),
            ("-l", ("-l",), {}),
            ("only the second character counts", ("-Lfoo",), {}),
            ("CONLOG YES", (), {"CONLOG": "YES"}),
            ("-l with nokill and the configuration dump", ("-n", "-l"),
             {"SHOWCONFIG": "YES"}),
        ]
        for label, args, replace in cases:
            with self.subTest(label):
                s = self.scenario(replace=replace)
                s.write_raw("ostrel.log", b"an earlier run\n")
                result = s.run(*args)
                self.assertEqual(0, result.status, result.describe())
                self.assertIsNotNone(result.banner_end, result.describe())
                self.assertTrue(result.log_raw.startswith(b"\n-------- "))
                self.assertEqual(result.log_raw,
                                 result.stdout[result.banner_end:])

    def test_absolute_path_is_never_a_switch(self):
        for arg in ("/n", "/L", "/x"):
            with self.subTest(arg=arg):
                if os.path.exists(arg):
                    self.skipTest(f"{arg} exists on this machine")
                s = self.scenario()
                before = s.snapshot()
                result = s.run(arg)
                self.assertOutput(result, cant_open(arg, errno.ENOENT), 1)
                self.assertEqual(before, s.snapshot())


class ControlFileChoice(ScenarioTest):

    def test_no_arguments_reads_the_control_file_beside_the_program(self):
        s = self.scenario()
        # A control file in the working directory must not be the one read.
        s.write_raw("elsewhere/ostrel.ctl", "BROKEN\n")
        result = s.run(cwd=s.path("elsewhere"))
        self.assertOutput(result, "", 0)
        lines = result.log_lines()
        self.assertEqual((START_LINE, ENDING_LINE), (lines[0], lines[-1]))

    def test_first_non_switch_argument_is_the_control_file(self):
        cases = [
            ("{a}", "{b}"), ("-n", "{a}", "{b}"), ("{a}", "-n", "{b}"),
            ("{a}", "{missing}"),
        ]
        for args in cases:
            with self.subTest(args=args):
                s = self.scenario()
                a = s.write_control(name="a.ctl",
                                    replace={"LOG": s.path("a.log")})
                b = s.write_raw("b.ctl", "BROKEN\n")
                args = [x.replace("{a}", a).replace("{b}", b)
                        .replace("{missing}", s.path("missing.ctl"))
                        for x in args]
                result = s.run(*args)
                self.assertOutput(result, "", 0)
                self.assertTrue(s.exists("a.log"))
                self.assertFalse(s.exists("ostrel.log"))

    def test_relative_control_file_is_taken_from_where_it_was_started(self):
        # As every Unix tool takes a relative name: from the directory the
        # program was started in, whatever the program's own.
        s = self.scenario()
        s.write_control(name="elsewhere/other.ctl",
                        replace={"LOG": s.path("other.log")})
        s.write_raw("prog/other.ctl", "BROKEN\n")
        result = s.run("other.ctl", cwd=s.path("elsewhere"))
        self.assertOutput(result, "", 0)
        self.assertTrue(s.exists("other.log"))

    def test_relative_paths_in_the_control_file_are_in_its_directory(self):
        # Never where the program is installed, nor where it was started.
        for place in ("prog", "conf"):
            with self.subTest(control_file_in=place):
                s = self.scenario(write_control=False)
                control = s.write_control(
                    name=f"{place}/ostrel.ctl",
                    replace={"LOG": "ostrel.log", "REPORT": "report.txt"})
                s.write_raw(f"{place}/report.txt", "old report\n")
                s.write_raw("elsewhere/report.txt", "not ours\n")
                elsewhere = s.snapshot("elsewhere")
                args = () if place == "prog" else (control,)
                result = s.run(*args, cwd=s.path("elsewhere"),
                               log=s.path(f"{place}/ostrel.log"))
                self.assertOutput(result, "", 0)
                self.assertEqual(START_LINE, result.log_lines()[0])
                self.assertFalse(s.exists(f"{place}/report.txt"))
                self.assertEqual(elsewhere, s.snapshot("elsewhere"))

    def test_control_file_names_are_shown_in_full(self):
        s = self.scenario()
        s.write_control(name="conf/x.ctl", add=["SHOWCONFIG YES"])
        result = s.run("x.ctl", cwd=s.path("conf"))
        self.assertEqual(0, result.status, result.describe())
        self.assertIn("Parsing " + s.path("conf/x.ctl"), result.log_lines())
        result = s.run("missing.ctl", cwd=s.path("conf"))
        self.assertEqual(cant_open(s.path("conf/missing.ctl"), errno.ENOENT),
                         result.after_banner)

    def test_started_through_path_reads_the_control_file_beside_it(self):
        # The program finds its own directory; a control file where it
        # happens to be started is not the one read.
        s = self.scenario()
        s.write_raw("work/ostrel.ctl", "BROKEN\n")
        result = s.run(exe=s.exe_name, cwd=s.path("work"),
                       env={"PATH": s.prog + os.pathsep
                            + os.environ.get("PATH", "")})
        self.assertOutput(result, "", 0)
        lines = result.log_lines()
        self.assertEqual((START_LINE, ENDING_LINE), (lines[0], lines[-1]))

    def test_without_a_control_file_beside_it_the_installed_one_is_read(self):
        s = self.scenario()
        os.remove(s.control_path)
        result = s.run()
        self.assertEqual(1, result.status)
        # The install's configuration directory, whatever its prefix.
        self.assertRegex(result.stderr.decode(),
                         r"^\nError: Can't open file /.*etc/ostrel/"
                         r"ostrel\.ctl \n" + os.strerror(errno.ENOENT)
                         + r"\n$")


class LogFile(ScenarioTest):

    def test_log_of_one_run(self):
        # The default link's outbound is empty: its heading and the summary
        # are the only lines between the start line and the closing line.
        s = self.scenario()
        started = time.time()
        result = s.run()
        finished = time.time()
        self.assertOutput(result, "", 0)
        m = RUN_LOG_RE.fullmatch(result.log_raw)
        self.assertIsNotNone(m, result.describe())
        self.assertIn(m.group("date").decode(),
                      {log_date_stamp(started), log_date_stamp(finished)})
        # The time stamp is the child's local time, which is UTC.
        day = calendar.timegm(time.gmtime(started)[:3] + (0, 0, 0))
        h, mi, se = (int(x) for x in m.group("time").decode().split(":"))
        stamp = day + h * 3600 + mi * 60 + se
        if time.gmtime(started).tm_yday == time.gmtime(finished).tm_yday:
            self.assertLessEqual(int(started), stamp)
            self.assertLessEqual(stamp, finished)

    def test_log_is_appended_to_never_truncated(self):
        s = self.scenario()
        s.write_raw("ostrel.log", b"an earlier run\n")
        first = s.run()
        second = s.run("-n")
        self.assertEqual(0, first.status)
        self.assertEqual(0, second.status)
        self.assertEqual(b"an earlier run\n" + first.log_raw
                         + second.log_raw, s.read("ostrel.log"))
        self.assertEqual(START_LINE, first.log_lines()[0])
        self.assertEqual([START_LINE, NOKILL_LINE],
                         second.log_lines()[:2])
        self.assertEqual(ENDING_LINE, first.log_lines()[-1])
        self.assertEqual(ENDING_LINE, second.log_lines()[-1])


class ReportFiles(ScenarioTest):

    def test_empty_reports_are_deleted_at_the_end(self):
        for keywords in (("REPORT",), ("KILLEDINFO",),
                         ("REPORT", "KILLEDINFO")):
            with self.subTest(keywords=keywords):
                s = self.scenario(write_control=False)
                replace = {}
                for keyword in keywords:
                    # Old contents prove the file is created anew, since an
                    # empty report is then deleted.
                    path = s.write_raw(keyword.lower() + ".txt",
                                       "left from an earlier run\n")
                    replace[keyword] = path
                s.write_control(replace=replace)
                result = s.run()
                self.assertOutput(result, "", 0)
                for keyword in keywords:
                    self.assertFalse(s.exists(keyword.lower() + ".txt"))

    def test_report_that_cannot_be_created_ends_the_run(self):
        for keyword in ("REPORT", "KILLEDINFO"):
            with self.subTest(keyword):
                s = self.scenario(write_control=False)
                path = s.path("nodir/report.txt")
                s.write_control(replace={keyword: path})
                result = s.run()
                reason = os.strerror(errno.ENOENT)
                self.assertOutput(result, cant_open(path) + reason + "\n", 1)
                # The log was already open: it ends with the same message,
                # so that it says why the run did not reach its end.
                lines = result.log_lines()
                self.assertEqual([START_LINE, cant_open(path).strip("\n"),
                                  reason], lines, result.describe())
                self.assertFalse(s.exists("nodir"))



def serial_name(seconds_ago):
    """The temporary name the run gives a packet made `seconds_ago`: its
    serial is the time in seconds shifted by 7 bits, hundredths below."""
    serial = (int(time.time() - seconds_ago) << 7) & 0xFFFFFFFF
    return f"{serial:08x}.tmp"


class PacketLeftovers(ScenarioTest):

    def test_temporaries_a_killed_run_left_are_removed(self):
        # (name, written seconds ago, removed): temporaries of ours, an hour
        # and three days old, go; one made a moment ago (another run at
        # work) stays, and so do another program's files: one of our form
        # being written now, an old one whose time is not its name's, one
        # still written ten minutes after its name's time, one of another
        # form, and a finished packet. A stamp an hour off its name is ours
        # across a change of daylight saving time.
        day = 24 * 3600
        cases = [(serial_name(3600), 3600, True),
                 (serial_name(3 * day), 3 * day, True),
                 (serial_name(2 * day), 2 * day + 3600, True),
                 (serial_name(4 * day), 4 * day - 3600, True),
                 (serial_name(5 * day), 5 * day - 600, False),
                 (serial_name(6 * day), 6 * day - 3600 - 600, False),
                 (serial_name(1), 1, False),
                 (serial_name(10 * day), 0, False),
                 (serial_name(5 * 3600), 3 * day, False),
                 ("notours.tmp", 3600, False),
                 ("0badf00d.pkt", 3600, False)]
        for args in ((), ("-n",)):
            with self.subTest(args=args):
                s = self.scenario()
                for name, ago, _ in cases:
                    path = s.write_raw("pkt/" + name, b"x" * 60)
                    stamp = time.time() - ago
                    os.utime(path, (stamp, stamp))
                result = s.run(*args)
                self.assertEqual(0, result.status, result.describe())
                removed = sorted(name for name, _, gone in cases
                                 if gone and not args)
                self.assertEqual(
                    [".Removing packet temp file left by an earlier run "
                     + s.path("pkt/" + name) for name in removed],
                    [line for line in result.body() if "packet" in line],
                    result.describe())
                self.assertEqual(
                    sorted(name for name, _, _ in cases
                           if name not in removed),
                    sorted(s.listdir("pkt")))


if __name__ == "__main__":
    unittest.main()

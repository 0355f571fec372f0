"""Every night accounted for: the summary line that ends each run's log
(and ostrelx's standard output), and the status file STATUSFILE, checked
against dist/status.schema.json and its own sums, for runs that kill, that
only decide, that meet busy links and failures, and that end early.

The night: 2:463/52 has an old bundle (deleted), an old bundle listed
without a prefix (its line cut), a missing entry (cut, CLEARNOTEXIST) and
old netmail (deleted), and is paused; 2:463/53 is busy; 2:463/54 has an old
bundle whose flow file cannot be copied (a failure) and is unlinked.
"""

import errno
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "crash"))

import crash_lib  # noqa: E402
import status_file  # noqa: E402
from harness import (NOKILL_LINE, OutboundTest, busy_name,  # noqa: E402
                     child_env, figures_of_log, flow_name, netmail_name)

PROM_SCRIPT = os.path.join(HERE, "..", "..", "dist", "ostrel-status-prom.py")
MANUAL = os.path.join(HERE, "..", "..", "dist", "ostrelx.1")
STATUS = "prog/state/status.json"
AREAFIX = "Areafix %PAUSE %-ALL"
LINKS = ["2:463/52 pw 14 fpw 30 30", "2:463/53 -- 14 -- 30",
         "2:463/54 pw54 U14 -- 30"]
# Missing entries after an old bundle: logged one by one while the link is
# cleaned, far more than a console pipe holds.
FILLER_ENTRIES = 3000


def link(address, busy=False, killed=0, bytes_=0, cut=0, requests=0,
         paused=False, unlinked=False, failures=0):
    return {"address": address, "busy": busy, "killedFiles": killed,
            "killedBytes": bytes_, "cutLines": cut, "requests": requests,
            "paused": paused, "unlinked": unlinked, "failures": failures}


# What the night comes to, link by link, in a kill run and a nokill run
# (which decides the same kills, and sends nothing).
KILL_LINKS = [link("2:463/52.0", killed=2, bytes_=1500, cut=2, requests=1,
                   paused=True),
              link("2:463/53.0", busy=True),
              link("2:463/54.0", requests=1, unlinked=True, failures=1)]
NOKILL_LINKS = [link("2:463/52.0", killed=2, bytes_=1500, cut=2),
                link("2:463/53.0", busy=True),
                link("2:463/54.0", killed=1, bytes_=700)]


def totals_of(links, failures):
    return {"linksScanned": len(links),
            "linksBusy": sum(x["busy"] for x in links),
            "killedFiles": sum(x["killedFiles"] for x in links),
            "killedBytes": sum(x["killedBytes"] for x in links),
            "cutLines": sum(x["cutLines"] for x in links),
            "requests": sum(x["requests"] for x in links),
            "linksPaused": sum(x["paused"] for x in links),
            "linksUnlinked": sum(x["unlinked"] for x in links),
            "failures": failures}


def summary_figures(totals):
    """The summary line's figures for status-file totals."""
    return {"links": totals["linksScanned"], "busy": totals["linksBusy"],
            "killed": totals["killedFiles"], "bytes": totals["killedBytes"],
            "cut": totals["cutLines"], "requests": totals["requests"],
            "paused": totals["linksPaused"],
            "unlinked": totals["linksUnlinked"],
            "failures": totals["failures"]}


PROM_LINE_RE = re.compile(
    r'(?:# (?:HELP|TYPE) [a-z_]+ .+|[a-z_]+(?:\{[a-z]+="(?:[^"\\\n]|\\.)*"'
    r'(?:,[a-z]+="(?:[^"\\\n]|\\.)*")*\})? -?[0-9]+)')


def read_prom(text):
    """{(name, labels): value} of a textfile-collector file, whose every
    line must be a comment of the format or a sample."""
    samples = {}
    for line in text.split("\n")[:-1]:
        if not PROM_LINE_RE.fullmatch(line):
            raise AssertionError(f"not of the exposition format: {line!r}")
        if line.startswith("#"):
            continue
        head, value = line.rsplit(" ", 1)
        name, _, labels = head.partition("{")
        samples[(name, labels.rstrip("}"))] = int(value)
    return samples


def manual_examples():
    """The .EX blocks of ostrelx(1) as text, each joined into one line."""
    with open(MANUAL, encoding="utf-8") as f:
        text = f.read()
    blocks = re.findall(r"\n\.EX\n(.*?)\n\.EE\n", text, re.S)
    return [" ".join(b.split("\n")).replace("\\-", "-").replace("\\e", "\\")
            for b in blocks]


class StatusTest(OutboundTest):

    def night(self, s):
        old = s.item("out/0001abcd.mo0", 1200, days=20)
        plain = s.item("out/0002abcd.we0", 500, days=20)
        s.aged_file(netmail_name("2:463/52"), b"N" * 300, days=40)
        s.write_flow(flow_name("2:463/52"),
                     ["^" + old.path, plain.path, "#" + s.path("out/gone")])
        s.write_flow(flow_name("2:463/53"),
                     ["^" + s.item("out/0003abcd.mo0", 100, days=20).path])
        s.aged_file(busy_name("2:463/53"), b"", days=0)
        s.write_flow(flow_name("2:463/54"),
                     ["^" + s.item("out/0004abcd.mo0", 700, days=20).path])
        os.makedirs(s.path(flow_name("2:463/54")[:-2] + "$$"))

    def night_scenario(self, replace=None, add=()):
        """"{root}" in a setting stands for the scenario's directory."""
        s = self.scenario(write_control=False)
        replace = dict({"LINK": LINKS[0], "AREAFIX": AREAFIX},
                       **(replace or {}))
        s.write_control(
            replace={k: v.format(root=s.root) for k, v in replace.items()},
            add=[f"LINK {x}" for x in LINKS[1:]]
            + ["CLEARNOTEXIST YES", "STATUSFILE state/status.json"]
            + list(add))
        os.makedirs(s.path("prog/state"))
        self.night(s)
        return s

    def status(self, s):
        return status_file.read(s.path(STATUS))

    def assertRunTimes(self, status, result):
        self.assertLessEqual(int(result.started) - 1, status["start"])
        self.assertLessEqual(status["start"], status["end"])
        self.assertLessEqual(status["end"], result.finished + 1)
        for key in ("start", "end"):
            self.assertEqual(time.strftime("%Y-%m-%dT%H:%M:%SZ",
                                           time.gmtime(status[key])),
                             status[key + "Utc"])


class SummaryAndStatus(StatusTest):

    def test_summary_and_status_file_say_what_the_log_lists(self):
        # (label, arguments, exit status, mode, links, failures)
        cases = [
            ("kill", (), 2, "kill", KILL_LINKS, 1),
            ("nokill", ("-n",), 0, "nokill", NOKILL_LINKS, 0),
        ]
        for label, args, exit_status, mode, links, failures in cases:
            with self.subTest(label):
                s = self.night_scenario()
                result = s.run(*args)
                self.assertEqual(exit_status, result.status,
                                 result.describe())
                summary = result.summary
                totals = totals_of(links, failures)
                self.assertEqual(dict(summary_figures(totals), mode=mode),
                                 summary, result.describe())
                # The log lists the same: in a kill run every figure, in a
                # nokill run the links it scanned and found busy.
                listed = figures_of_log(result.log_lines())
                if mode == "kill":
                    self.assertEqual(
                        {k: summary[k] for k in listed}, listed)
                else:
                    self.assertEqual(NOKILL_LINE, result.log_lines()[1])
                    self.assertEqual((3, 1), (listed["links"],
                                              listed["busy"]))
                status = self.status(s)
                self.assertEqual(
                    (1, mode, exit_status, None, None, "complete",
                     s.control_path, totals, links),
                    (status["schema"], status["mode"], status["exitStatus"],
                     status["signal"], status["fatal"], status["log"],
                     status["controlFile"], status["totals"],
                     status["links"]))
                self.assertRunTimes(status, result)
                copy = s.path(flow_name("2:463/54")[:-2] + "$$")
                self.assertEqual(
                    [{"link": "2:463/54.0",
                      "line": "Can't create temp file " + copy,
                      "reason": os.strerror(errno.EISDIR)}][:failures],
                    status["failures"])
                self.assertEqual(0, status["failuresOmitted"])

    def test_summary_wording_is_stable(self):
        # The forms scripts grep for: singular and plural, the byte count
        # with its short form, and a nokill run's "would be".
        s = self.night_scenario()
        kill = s.run()
        self.assertEqual(
            "Summary: 3 links scanned (1 busy), 2 files killed (1.4 KiB, "
            "1500 bytes), 2 lines cut, 2 requests sent (1 link paused, "
            "1 unlinked), 1 failure", kill.summary_line())
        s = self.night_scenario()
        nokill = s.run("-n")
        self.assertEqual(
            "Summary (nokill): 3 links scanned (1 busy), 3 files would be "
            "killed (2.1 KiB, 2200 bytes), 2 lines would be cut, 0 requests "
            "sent (0 links paused, 0 unlinked), 0 failures",
            nokill.summary_line())
        # The manual shows the first, and the expression it gives reads
        # both.
        examples = manual_examples()
        self.assertIn(kill.summary_line(), examples)
        pattern = re.compile(next(x for x in examples
                                  if x.startswith("Summary(?:")))
        for line in (kill.summary_line(), nokill.summary_line()):
            self.assertTrue(pattern.fullmatch(line), line)

    def test_summary_is_printed_once(self):
        # Without -L on standard output after the banner; with -L (or
        # CONLOG) it is there as the log's copy, and not a second time.
        s = self.night_scenario()
        plain = s.run("-n")
        self.assertEqual(plain.printed_summary, plain.after_banner)
        for label, args, add in (("-L", ("-n", "-L"), ()),
                                 ("CONLOG", ("-n",), ["CONLOG YES"])):
            with self.subTest(label):
                s = self.night_scenario(add=add)
                result = s.run(*args)
                self.assertEqual(0, result.status, result.describe())
                self.assertEqual(1, result.text.count("Summary (nokill): "),
                                 result.describe())
                self.assertIn(result.summary_line(), result.text)

    def test_a_fatal_error_after_the_log_was_opened_is_recorded(self):
        s = self.night_scenario(replace={"OUTBOUND": "{root}/nowhere"})
        result = s.run()
        self.assertEqual(1, result.status, result.describe())
        status = self.status(s)
        self.assertEqual(
            (1, "kill", "Error: OUTBOUND directory not found: "
             + s.path("nowhere"), "complete", [], totals_of([], 0), []),
            (status["exitStatus"], status["mode"], status["fatal"],
             status["log"], status["links"], status["totals"],
             status["failures"]))
        # The log ends with the fatal message: no summary of work not done.
        self.assertIsNone(result.summary_line())

    def test_a_fatal_error_before_the_log_is_recorded(self):
        # The log cannot be opened: a directory is in its place.
        s = self.night_scenario()
        os.makedirs(s.path("ostrel.log"))
        result = s.run()
        self.assertEqual(1, result.status, result.describe())
        status = self.status(s)
        self.assertEqual(("none", []), (status["log"], status["links"]))
        self.assertTrue(status["fatal"].startswith(
            "Error: Can't open file " + s.path("ostrel.log")), status)

    def test_hostile_text_stays_valid_json(self):
        # Control bytes, a quote, a backslash and a Latin-1 byte in the
        # directory of the control file and of the outbound: they reach the
        # status file (controlFile, the failure's line) escaped, and it is
        # still strict UTF-8 JSON.
        s = self.scenario(write_control=False)
        weird = "d\x01\x1b[2J\"q\\b\xe9"
        os.makedirs(s.path(weird + "/out").encode("latin-1"))
        os.makedirs(s.path(weird + "/pkt").encode("latin-1"))
        control = s.path(weird + "/ostrel.ctl")
        lines = s.control_lines(replace={
            "OUTBOUND": s.path(weird + "/out"), "PKTDIR": "pkt",
            "LOG": "ostrel.log",
            "LINK": "2:463/54 pw54 U14 -- 30", "AREAFIX": AREAFIX},
            add=["STATUSFILE status.json"])
        with open(control.encode("latin-1"), "wb") as f:
            f.write("".join(x + "\n" for x in lines).encode("latin-1"))
        flow = s.path(weird + "/out/01cf0036.flo")
        bundle = s.item("out/0004abcd.mo0", 700, days=20)
        with open(flow.encode("latin-1"), "wb") as f:
            f.write(("^" + bundle.path + "\n").encode("latin-1"))
        os.makedirs((flow[:-2] + "$$").encode("latin-1"))
        result = s.run(control.encode("latin-1"),
                       log=s.path(weird + "/ostrel.log").encode("latin-1"))
        self.assertEqual(2, result.status, result.describe())
        with open(s.path(weird + "/status.json").encode("latin-1"),
                  "rb") as f:
            data = f.read()
        self.assertEqual([], status_file.check(data), data)
        self.assertIn(b'd\\u0001\\u001b[2J\\"q\\\\b\\u00e9/ostrel.ctl', data)
        status = status_file.parse(data)
        self.assertEqual(control, status["controlFile"])
        # The line as the log shows it: its control bytes as "?".
        shown = s.path("d??[2J\"q\\b\xe9/out/01cf0036.f$$")
        self.assertEqual("Can't create temp file " + shown,
                         status["failures"][0]["line"])

    def test_a_relative_status_file_is_beside_the_control_file(self):
        # Started from elsewhere, with the control file named relative to
        # where the run starts.
        s = self.night_scenario()
        os.makedirs(s.path("elsewhere"))
        result = s.run("../prog/ostrel.ctl", cwd=s.path("elsewhere"))
        self.assertEqual(2, result.status, result.describe())
        self.assertEqual(KILL_LINKS, self.status(s)["links"])
        self.assertEqual([], os.listdir(s.path("elsewhere")))
        self.assertEqual(["status.json"], os.listdir(s.path("prog/state")))

    def test_a_status_file_that_cannot_be_written_fails_the_run(self):
        # A directory where the copy is to be made: the old status file
        # stays, the run says so and ends with the failure status.
        s = self.night_scenario()
        s.write_raw(STATUS, b"{\"the\": \"old one\"}\n")
        os.makedirs(s.path(STATUS[:-1] + "$"))
        result = s.run("-n")
        self.assertEqual(2, result.status, result.describe())
        self.assertEqual(
            result.printed_summary + "ostrelx: the status file was not "
            "written: Can't create temp file " + s.path(STATUS[:-1] + "$")
            + ": " + os.strerror(errno.EISDIR) + "\n", result.after_banner)
        self.assertEqual(b"{\"the\": \"old one\"}\n", s.read(STATUS))

    def test_a_copy_an_interrupted_run_left_is_replaced(self):
        s = self.night_scenario()
        s.write_raw(STATUS[:-1] + "$", b"{\"half\": ")
        result = s.run("-n")
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual("nokill", self.status(s)["mode"])
        self.assertEqual(["status.json"], os.listdir(s.path("prog/state")))

    def test_without_statusfile_no_status_file_is_written(self):
        s = self.scenario()
        before = s.state()
        result = s.run("-n")
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual(before, s.state())

    def test_the_dump_shows_statusfile_when_it_is_set(self):
        s = self.night_scenario(add=["SHOWCONFIG YES"])
        result = s.run("-n")
        lines = result.log_lines()
        self.assertEqual(".STATUSFILE state/status.json",
                         lines[lines.index(".SHOWCONFIG YES") + 1])
        self.assertTrue(lines[lines.index(".SHOWCONFIG YES") + 2]
                        .startswith(".AREAFIX "))


class EndedEarly(StatusTest):
    """Runs held on a full console pipe (-L) while they clean a link."""

    def held_scenario(self):
        s = self.night_scenario(replace={"LINK": "2:463/51 -- 14 -- 30"},
                                add=[f"LINK {LINKS[0]}"])
        old = s.item("bundles/held.mo0", 1200, days=20)
        missing = [s.path(f"out/gone{i:05d}.zip")
                   for i in range(FILLER_ENTRIES)]
        s.write_flow(flow_name("2:463/51"), ["^" + old.path] + missing)
        return s

    def test_a_run_stopped_by_a_signal_is_recorded(self):
        s = self.held_scenario()
        proc = self.hold(s)
        try:
            proc.send_signal(signal.SIGTERM)
        finally:
            status_code = self.drain(proc)
        self.assertEqual(128 + signal.SIGTERM, status_code)
        status = self.status(s)
        self.assertEqual((128 + signal.SIGTERM, int(signal.SIGTERM),
                          "complete", None),
                         (status["exitStatus"], status["signal"],
                          status["log"], status["fatal"]))
        # The link it was held in was finished; no other was begun.
        self.assertEqual([link("2:463/51.0", killed=1, bytes_=1200,
                               cut=FILLER_ENTRIES, requests=1, paused=True)],
                         status["links"])

    def test_a_run_that_finds_the_lock_held_is_recorded(self):
        s = self.held_scenario()
        proc = self.hold(s)
        try:
            second = s.run()
            self.assertEqual(1, second.status, second.describe())
            status = self.status(s)
            self.assertEqual(
                (1, "Error: Already running with file " + s.control_path
                 + " ", "none", []),
                (status["exitStatus"], status["fatal"], status["log"],
                 status["links"]))
            self.assertEqual(["status.json"],
                             os.listdir(s.path("prog/state")))
            # Its copy has a name of its own ("$$"), which it makes only
            # where nothing is: it never takes away a copy that another
            # run without the lock may be writing.
            shim_dir = tempfile.mkdtemp(prefix="ostrel-shim-")
            self.addCleanup(shutil.rmtree, shim_dir, True)
            shim = crash_lib.build_shim(shim_dir)
            third = s.run(env=crash_lib.shim_env(
                shim, s.exe, TAKEN_FIRST="status.js$$"))
            self.assertEqual(1, third.status, third.describe())
            self.assertIn("ostrelx: the status file was not written: Can't "
                          "create temp file " + s.path(STATUS[:-2] + "$$"),
                          third.after_banner)
            self.assertEqual(["status.js$$", "status.json"],
                             sorted(os.listdir(s.path("prog/state"))))
        finally:
            first = self.drain(proc)
        self.assertEqual(2, first)
        status = self.status(s)
        self.assertEqual((2, None, 4), (status["exitStatus"],
                                        status["fatal"],
                                        status["totals"]["linksScanned"]))
        # The run that held the lock wrote through its own copy ("$").
        self.assertEqual(["status.js$$", "status.json"],
                         sorted(os.listdir(s.path("prog/state"))))


class PrometheusExample(StatusTest):

    def convert(self, s, target="node/ostrel.prom"):
        os.makedirs(s.path("node"), exist_ok=True)
        return subprocess.run(
            [sys.executable, PROM_SCRIPT, s.path(STATUS), s.path(target)],
            env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=60)

    def test_the_example_turns_real_status_files_into_metrics(self):
        for label, args, links, exit_status in (
                ("kill", (), KILL_LINKS, 2),
                ("nokill", ("-n",), NOKILL_LINKS, 0)):
            with self.subTest(label):
                s = self.night_scenario()
                result = s.run(*args)
                status = self.status(s)
                done = self.convert(s)
                self.assertEqual((0, b""), (done.returncode, done.stderr),
                                 done)
                with open(s.path("node/ostrel.prom"), encoding="utf-8") as f:
                    samples = read_prom(f.read())
                self.assertEqual(["ostrel.prom"], os.listdir(s.path("node")))
                figures = result.summary
                mode = "kill" if not args else "nokill"
                want = {
                    ("ostrel_run_info",
                     f'version="{status["version"]}",mode="{mode}"'): 1,
                    ("ostrel_run_exit_status", ""): exit_status,
                    ("ostrel_run_end_timestamp_seconds", ""): status["end"],
                    ("ostrel_run_fatal", ""): 0,
                    ("ostrel_run_links_scanned", ""): figures["links"],
                    ("ostrel_run_killed_bytes", ""): figures["bytes"],
                    ("ostrel_run_cut_lines", ""): figures["cut"],
                    ("ostrel_run_failures", ""): figures["failures"],
                    ("ostrel_link_busy", 'link="2:463/53.0"'): 1,
                    ("ostrel_link_killed_files", 'link="2:463/52.0"'):
                        links[0]["killedFiles"],
                    ("ostrel_link_failures", 'link="2:463/54.0"'):
                        links[2]["failures"],
                }
                self.assertEqual(want, {k: samples.get(k) for k in want})

    def test_an_unreadable_status_file_leaves_the_metrics_as_they_were(self):
        s = self.night_scenario()
        s.run("-n")
        self.assertEqual(0, self.convert(s).returncode)
        before = s.read("node/ostrel.prom")
        for label, data in (("not JSON", b"{\"schema\": "),
                            ("another schema",
                             json.dumps({"schema": 2}).encode())):
            with self.subTest(label):
                s.write_raw(STATUS, data)
                done = self.convert(s)
                self.assertEqual(1, done.returncode, done)
                self.assertIn(s.path(STATUS).encode(), done.stderr)
                self.assertEqual(before, s.read("node/ostrel.prom"))
                self.assertEqual(["ostrel.prom"], os.listdir(s.path("node")))


class Validator(unittest.TestCase):
    """The test's own schema validator refuses what it should."""

    def test_broken_status_files_are_refused(self):
        good = {"schema": 1, "version": "v", "controlFile": "c",
                "mode": "kill", "start": 1, "startUtc":
                "1970-01-01T00:00:01Z", "end": 1, "endUtc":
                "1970-01-01T00:00:01Z", "exitStatus": 0, "signal": None,
                "fatal": None, "log": "complete",
                "totals": totals_of([link("1:1/1.0")], 0),
                "links": [link("1:1/1.0")], "failures": [],
                "failuresOmitted": 0}
        self.assertEqual([], status_file.check(json.dumps(good).encode()))
        cases = [
            ("not UTF-8", json.dumps(good).encode()[:-1] + b'"\xe9"}'),
            ("a duplicate key", b'{"schema": 1, "schema": 1}'),
            ("a missing field", json.dumps(
                {k: v for k, v in good.items() if k != "links"}).encode()),
            ("an unknown mode", json.dumps(dict(good, mode="x")).encode()),
            ("a string for a count", json.dumps(dict(
                good, failuresOmitted="0")).encode()),
            ("totals that do not add up", json.dumps(dict(
                good, totals=totals_of([], 0))).encode()),
            ("half a file", json.dumps(good).encode()[:40]),
        ]
        for label, data in cases:
            with self.subTest(label):
                self.assertNotEqual([], status_file.check(data))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""ostrelx -t (--check): every mistake in one run, and nothing written.

A check reads the control file, the password list and the pause lists,
checks every place a run works in with the rights the run would have,
prints a summary and every problem with the control file's name and line,
and exits 1 when it found one, 0 otherwise. It writes nothing anywhere:
no log, no lock, no report, no flag, no packet.

Run as root (as here and in CI), the shared directories belong to the
mailer's test user, so the run would act as that user and the check
looks with that user's rights; a directory and a file of root's then stand
for a log directory that cannot be written and a password list that cannot
be read. Run as another user, modes do it.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))

from harness import (ScenarioTest, cant_open, link_value,  # noqa: E402
                     tree_state)

AS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
if AS_ROOT:
    import test_users  # noqa: E402

DENIED = os.strerror(13)  # EACCES

class CheckTest(ScenarioTest):

    def node(self, replace=None, add=()):
        """A node whose outbound, PKTDIR, log directory and pause lists'
        directory are the mailer's when the test runs as root."""
        s = self.scenario(write_control=False)
        os.chmod(s.root, 0o755)
        for d in ("out", "pkt", "log", "lists", "old"):
            os.makedirs(s.path(d), exist_ok=True)
            if AS_ROOT:
                uid, gid = test_users.mailer_ids()
                os.chown(s.path(d), uid, gid)
                os.chmod(s.path(d), 0o2775)
        changes = {"LOG": s.path("log/ostrel.log"), "LINK": link_value()}
        changes.update(replace or {})
        s.write_control(replace=changes, add=list(add))
        return s

    def unwritable_directory(self, s, relpath):
        os.makedirs(s.path(relpath))
        # Root's own (the run acts as the mailer), or no write bits.
        os.chmod(s.path(relpath), 0o755 if AS_ROOT else 0o555)

    def unreadable_file(self, s, relpath, text):
        s.write_raw(relpath, text)
        if AS_ROOT:
            os.chmod(os.path.dirname(s.path(relpath)), 0o700)
        else:
            os.chmod(s.path(relpath), 0)

    def check(self, s, *args):
        before = tree_state(s.root)
        result = s.run("-t", *args)
        self.assertEqual(before, tree_state(s.root),
                         "a check must change nothing" + result.describe())
        return result


class Mistakes(CheckTest):

    def test_every_mistake_is_reported_in_one_run(self):
        s = self.node()
        self.unwritable_directory(s, "rootlog")
        self.unreadable_file(s, "secret/passwords.lst", "2:463/52 pw\n")
        ctl = s.control_path
        log = s.path("rootlog/ostrel.log")
        outbound = s.path("out/missing")
        passwords = s.path("secret/passwords.lst")
        # (line, mistake, message): every one, in the order said.
        lines = [
            "ADDRESS 2:463/68",
            f"OUTBOUND {outbound}",
            f"PKTDIR {s.path('pkt')}",
            f"LOG {log}",
            "AREAFIX Areafix PAUSE",
            "ALLFIX Allfix PAUSE",
            "LINK 2:463/52 -- 14 -- 30",
            f"KILLDIRR {s.path('old')} 30",
            "LINK 2:463/54 -- 7d -- 30",
            "LINK 2:463/55@fidonet -- 14 -- 30",
            "LINK 2:463/52 -- 1 -- 1",
            f"PASSWORDLST {passwords}",
        ]
        s.write_control(lines=lines)
        mistakes = [
            ("a keyword typo",
             f"\nError in line 8: unknown keyword.\n{ctl}:8: KILLDIRR\n"),
            ('"7d" as a keep period',
             "\nError in line 9: days_to_keep for echoes not recognized.\n"
             f"{ctl}:9: 7d\n"),
            ('an address with "@domain"',
             '\nError in line 10: invalid address: the domain "@fidonet" '
             "is not taken; write 2:463/55.\n"
             f"{ctl}:10: 2:463/55@fidonet\n"),
            ("a duplicated link",
             "\nError: link 2:463/52.0 defined twice.\n"
             f"{ctl}:7: LINK 2:463/52 -- 14 -- 30\n"
             f"{ctl}:11: LINK 2:463/52 -- 1 -- 1\n"),
            ("a missing outbound",
             f"\nError: OUTBOUND directory not found: {outbound}\n"
             f"{ctl}:2: OUTBOUND {outbound}\n"),
            ("a log directory that cannot be written",
             "\nError: LOG directory not writable: "
             f"{s.path('rootlog')}: {DENIED}\n{ctl}:4: LOG {log}\n"),
            ("an unreadable PASSWORDLST",
             cant_open(passwords, DENIED)
             + f"{ctl}:12: PASSWORDLST {passwords}\n"),
        ]
        result = self.check(s)
        self.assertEqual(1, result.status, result.describe())
        expected = "".join(message for _, message in mistakes) + (
            f"\n{len(mistakes)} problems found: a run would not start as "
            "it is.\n")
        self.assertEqual(expected, result.stderr.decode("latin-1"),
                         result.describe())
        self.assertFalse(os.path.exists(log + ".lck"))

    def test_an_empty_file_says_that_it_is_empty(self):
        for label, text, said in (
                ("empty", "", "the control file is empty"),
                ("comments", "; nothing yet\n\n",
                 "the control file holds only comments and blank lines")):
            with self.subTest(label):
                s = self.node()
                s.write_raw("prog/ostrel.ctl", text)
                result = self.check(s)
                self.assertEqual(1, result.status, result.describe())
                self.assertEqual(
                    "\nError: links not defined.\n"
                    f"{s.control_path}: {said}\n"
                    "\n1 problem found: a run would not start as it is.\n",
                    result.stderr.decode("latin-1"))

    def test_a_normal_run_still_stops_at_the_first_error(self):
        # The same reader: the run's message and status, one error only.
        s = self.node(add=["KILLDIRR /x 30", "SORTLINKS"])
        result = s.run()
        self.assertEqual(1, result.status, result.describe())
        self.assertEqual(
            f"\nError in line 8: unknown keyword.\n{s.control_path}:8: "
            "KILLDIRR\n", result.after_banner)

    def test_a_control_file_that_cannot_be_read(self):
        s = self.node()
        missing = s.path("nowhere.ctl")
        result = self.check(s, missing)
        self.assertEqual(1, result.status, result.describe())
        self.assertTrue(result.stderr.decode("latin-1").startswith(
            cant_open(missing, 2)), result.describe())


class GoodFile(CheckTest):

    def test_a_good_file_exits_0_and_says_what_it_holds(self):
        s = self.node()
        s.write_control(
            replace={"LOG": s.path("log/ostrel.log"),
                     "AREAFIX": "Areafix %PAUSE %UNLINK",
                     "ALLFIX": "Allfix %PAUSE %-ALL",
                     "LINK": "NS2:463/52 secret #14 * u30 #7"},
            add=["AKA 2:464/1", f"KILLDIR {s.path('old')} 30",
                 f"ECHOLIST {s.path('lists/echo.lst')}",
                 f"FECHOLIST {s.path('lists/fecho.lst')}"])
        s.write_raw("lists/echo.lst", "2:463/52 15000\n")
        result = self.check(s)
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual("", result.stderr.decode("latin-1"))
        out = result.after_banner
        rights = ("Rights: a root run acts as user "
                  f"{test_users.MAILER}" if AS_ROOT else
                  "Rights: the run keeps the rights it is started with")
        for line in (
                f"Checking {s.control_path}",
                "Own addresses: 2:463/68.0, 2:464/1.0",
                "Links: 1",
                "  2:463/52.0 (letters NS): echomail #14 days, files U30 "
                "days, netmail #7 days; from 2:463/68.0",
                'AREAFIX: Areafix, pause "%PAUSE", unlink "%UNLINK"',
                'ALLFIX: Allfix, pause "%PAUSE", unlink "%-ALL"',
                f"KILLDIR {s.path('old')}: files older than 30 days",
                "Attic: none; what a run kills is deleted",
                "No problems found: a run could start."):
            self.assertIn("\n" + line, out, result.describe())
        self.assertIn(rights, out)
        # No password reaches the console.
        self.assertNotIn("secret", out)

    def test_check_is_also_written_in_full(self):
        s = self.node()
        before = tree_state(s.root)
        result = s.run("--check", s.control_path)
        self.assertEqual(before, tree_state(s.root))
        self.assertEqual(0, result.status, result.describe())
        self.assertIn("No problems found: a run could start.",
                      result.after_banner)

    def test_usage_names_the_check(self):
        s = self.scenario()
        result = s.run("--help")
        self.assertIn("-t, --check", result.text)


if __name__ == "__main__":
    unittest.main()

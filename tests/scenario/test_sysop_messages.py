"""Messages a sysop can act on: each names the thing to look at.

A busy link says which flag keeps it busy, and a flag the run could not
make for another reason says the system's words instead; a lock the run
cannot make beside its log names the log's directory, where the fix is.
One table of cases, each the message a sysop reads the next morning.

The log is log/ostrel.log. A run started by root acts as the mailer's
user, who owns out/, pkt/ and log/ (as on a node whose binkd runs as its
own user), so that a directory without write permission refuses it as it
refuses any user; a run started by another user acts as that user.
"""

import fcntl
import os
import re
import pwd
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "crash"))

import crash_lib  # noqa: E402
import test_builds  # noqa: E402
import test_users  # noqa: E402
from harness import (OutboundTest, busy_name, call_name,  # noqa: E402
                     cant_open, link_value, lock_directory_advice)

SKIPPED = ".Can't create bsy-flag. Skipped"
POINT = "2:463/52.10"
POINT_DIR = "out/01cf0034.pnt"


def busy(flag):
    return f"..Link busy: {flag} exists (a mailer or another run has the link)"


def acting_user():
    """The passwd name a run started by the tests acts as."""
    if test_users.is_root():
        return test_users.MAILER
    return pwd.getpwuid(os.geteuid()).pw_name


def acting_as():
    """What a fatal reason adds for a root run that took another's rights."""
    return (f" (acting as user {test_users.MAILER})"
            if test_users.is_root() else "")


# Each case: (label, builds, LINK address, prepare(s), expected(s)).
# prepare lays out the scenario and may return the environment the run
# needs; expected gives ("log", body lines, failures counted) for a run
# that went through, or ("console", fatal message) for one that stopped.

def flag_of_mailer(name):
    def prepare(s):
        s.aged_file(name, b"binkd 4711\n", days=0)
    return prepare


def no_inode_left(s):
    # The outbound's file system can take no new file: the flag is not
    # made, for a reason that is no busy link.
    return {"FULL_AT": 1, "FULL_UNDER": s.path("out"),
            "FULL_KIND": "inodes"}


def point_directory_read_only(s):
    os.makedirs(s.path(POINT_DIR))
    os.chmod(s.path(POINT_DIR), 0o555)
    give_to_mailer(s.path(POINT_DIR))


def log_directory(mode=None):
    def prepare(s):
        if mode is None:
            os.rmdir(s.path("log"))
        else:
            os.chmod(s.path("log"), mode)
    return prepare


def lock_held_by_another_run(s):
    # A first run made the lock file; another run holds it now.
    first = s.run()
    if first.status != 0:
        raise AssertionError(first.describe())
    held = open(s.path("log/ostrel.log.lck"), "rb")
    fcntl.flock(held, fcntl.LOCK_EX)
    return held


ALL_BUILDS = tuple(test_builds.BUILDS)
CASES = [
    ("busy flag of the mailer", ALL_BUILDS, "2:463/52",
     flag_of_mailer(busy_name("2:463/52")),
     lambda s: ("log", [SKIPPED, busy(s.path(busy_name("2:463/52")))], 0)),
    ("call flag of the mailer", ("ostrelx",), "2:463/52",
     flag_of_mailer(call_name("2:463/52")),
     lambda s: ("log", [SKIPPED, busy(s.path(call_name("2:463/52")))], 0)),
    ("busy flag written in upper case", ("ostrelx",), "2:463/52",
     flag_of_mailer("out/01CF0034.BSY"),
     lambda s: ("log", [SKIPPED, busy(s.path("out/01CF0034.BSY"))], 0)),
    ("no room for the flag", ("ostrelx",), "2:463/52", no_inode_left,
     lambda s: ("log", [SKIPPED, "..Can't create "
                        + s.path(call_name("2:463/52"))
                        + ": " + os.strerror(28)], 1)),
    ("point directory not writable", ("ostrelx",), POINT,
     point_directory_read_only,
     lambda s: ("log", [SKIPPED, "..Can't create "
                        + s.path(call_name(POINT))
                        + ": " + os.strerror(13)], 1)),
    ("log directory missing", ("ostrelx",), "2:463/52", log_directory(),
     lambda s: ("console", cant_open(s.path("log/ostrel.log.lck"))
                + os.strerror(2) + acting_as() + "\n"
                + lock_directory_advice(s.path("log"), acting_user()))),
    ("log directory not writable", ("ostrelx",), "2:463/52",
     log_directory(0o555),
     lambda s: ("console", cant_open(s.path("log/ostrel.log.lck"))
                + os.strerror(13) + acting_as() + "\n"
                + lock_directory_advice(s.path("log"), acting_user()))),
    # The directory is fine: the file in the way is the one named.
    ("lock file that is a directory", ("ostrelx",), "2:463/52",
     lambda s: os.mkdir(s.path("log/ostrel.log.lck")),
     lambda s: ("console", cant_open(s.path("log/ostrel.log.lck"))
                + "not a regular file" + acting_as() + "\n")),
    ("lock held by another run", ("ostrelx",), "2:463/52",
     lock_held_by_another_run,
     lambda s: ("console", "\nError: Already running with file "
                f"{s.control_path} \n")),
]


def give_to_mailer(path):
    """For a root run: `path` is the mailer's, so that the run acts as the
    mailer and meets the directory's permissions."""
    if test_users.is_root():
        uid, gid = test_users.mailer_ids()
        os.lchown(path, uid, gid)


class MessagesASysopCanActOn(OutboundTest):

    def setUp(self):
        shim_dir = tempfile.mkdtemp(prefix="ostrel-shim-")
        self.addCleanup(shutil.rmtree, shim_dir, True)
        self.shim = crash_lib.build_shim(shim_dir)

    def shared_scenario(self, address):
        s = self.scenario(write_control=False)
        os.chmod(s.root, 0o755)
        for d in ("out", "pkt", "log"):
            os.makedirs(s.path(d), exist_ok=True)
            os.chmod(s.path(d), 0o2775)
            give_to_mailer(s.path(d))
        s.write_control(replace={"LOG": s.path("log/ostrel.log"),
                                 "LINK": link_value(address)})
        return s

    def run_build(self, s, build, settings):
        exe = s.path(os.path.join("prog", build))
        if not os.path.exists(exe):
            shutil.copy2(test_builds.build_exe(build), exe)
        env = crash_lib.shim_env(self.shim, exe, **settings) if settings \
            else None
        return s.run(exe=exe, env=env)

    def assertLogged(self, s, build, result, address, expected, failures):
        lines = result.log_lines()
        self.assertTrue(lines and lines[0].startswith("-------- ")
                        and lines[-1].startswith("Ending. Active "),
                        result.describe())
        if test_users.is_root():
            self.assertTrue(lines[1].startswith(
                f"Acting as user {test_users.MAILER} "), result.describe())
            lines = lines[1:]
        point = address if "." in address else address + ".0"
        self.assertEqual(["Scanning outbound for " + point] + expected,
                         lines[1:-2], result.describe())
        # A busy link counts as busy; a flag that could not be made for
        # another reason counts as a failure, not as a busy link.
        self.assertSummaryAddsUp(result, failures=1 if failures else 0)
        shown = test_builds.after_banner(result) + \
            result.stderr.decode("latin-1")
        # ostrelx prints its summary; the other builds only log it.
        summary = result.printed_summary if build == "ostrelx" else ""
        if failures and build == "ostrelx":
            self.assertEqual(2, result.status, result.describe())
            self.assertRegex(shown, "^" + re.escape(summary) +
                             r"ostrelx: 1 operation failed; see "
                             + s.path("log/ostrel.log") + "\n$")
        else:
            # A busy link is no failure of the run, on any build.
            self.assertEqual(0, result.status, result.describe())
            self.assertEqual(summary, shown, result.describe())

    def test_each_message_names_what_to_look_at(self):
        for label, builds, address, prepare, expected in CASES:
            for build in builds:
                with self.subTest(label, build=build):
                    s = self.shared_scenario(address)
                    made = prepare(s)
                    held = made if hasattr(made, "close") else None
                    settings = made if isinstance(made, dict) else {}
                    try:
                        before = s.state()
                        result = self.run_build(s, build, settings)
                        after = s.state()
                    finally:
                        if held is not None:
                            held.close()
                    kind, *want = expected(s)
                    if kind == "log":
                        self.assertLogged(s, build, result, address, *want)
                    else:
                        self.assertConsoleError(result, want[0])
                        self.assertEqual(before, after)


if __name__ == "__main__":
    unittest.main()

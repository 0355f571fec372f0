"""Running ostreln.exe under Wine, for the Windows scenario tests.

OSTREL_EXE names the executable (the x86_64 MinGW build) and
OSTREL_WINE_RUN the wrapper that starts it under wine64 (wine-run.sh).
Paths are written the Windows way, as a sysop writes them: C:\\FIDO\\OUT on
the Wine prefix's drive C, or Z:\\... for a Linux directory (Wine's drive Z
is "/").

The child runs with TZ=UTC and LANG=C.UTF-8: local time is UTC, the ANSI
and OEM code pages are 1252 and 437, and Wine reads Linux file names as
UTF-8. locale_env() gives the environment of a Russian Windows instead
(ANSI 1251, OEM 866).
"""

import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The line before the closing line (ostrelx(1) gives its form).
SUMMARY_RE = re.compile(
    r"Summary(?: \((?:nokill|preview)\))?: [0-9]+ links? scanned "
    r"\([0-9]+ busy\), .* [0-9]+ failures?")
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "scenario"))


def _build_version():
    """The version as the build writes it, once, in cmake/OstrelVersion.cmake:
    the Windows build has no -V to ask it of."""
    path = os.path.join(os.path.dirname(os.path.dirname(HERE)), "cmake",
                        "OstrelVersion.cmake")
    with open(path, encoding="ascii") as f:
        match = re.search(r"^set\(OSTREL_VERSION ([0-9.]+)\)", f.read(),
                          re.MULTILINE)
    if not match:
        sys.exit(f"{path}: no OSTREL_VERSION")
    return match.group(1)


os.environ.setdefault("OSTREL_VERSION", _build_version())
import harness  # noqa: E402

VERSION = "Ostrel " + harness.VERSION_NUMBER + ".NT"
# The packet decoder checks the PID kludge against the build's version.
harness.VERSION = VERSION

EXE = os.environ.get("OSTREL_EXE", "")
WINE_RUN = (os.environ.get("OSTREL_WINE_RUN")
            or os.path.join(HERE, "wine-run.sh"))
FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"

BANNER_RE = re.compile(
    (r"\r\n" + re.escape(VERSION) + r" \(c\) Ostrel team \([A-Z][a-z]{2} "
     r"[0-3][0-9] [0-9]{4}\)\r\nNo warranty! Use at your own risk!\r\n")
    .encode("ascii"))
STAMP_RE = re.compile(r"^(?:[01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] ")
START_RE = re.compile(r"^-------- [A-Z][a-z]{2} [0-3][0-9] [A-Z][a-z]{2} "
                      r"[0-9]{2}, " + re.escape(VERSION) + " starting\\.$")


def child_env(extra=None):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "HOME": os.environ.get("HOME", "/root"),
           "TZ": "UTC", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
    for name in ("WINEPREFIX", "WINELOADER", "WINESERVER", "TMPDIR"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra or {})
    return env


def wine(args, cwd=None, env=None, timeout=60):
    """Runs a Windows program through the wrapper; a CompletedProcess."""
    return subprocess.run([WINE_RUN] + list(args), cwd=cwd,
                          env=child_env(env), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)


_drive_c = None


def drive_c():
    """The Linux directory that is drive C: of the Wine prefix."""
    global _drive_c
    if _drive_c is None:
        done = wine(["winepath.exe", "-u", "C:\\"])
        path = done.stdout.decode().strip()
        if done.returncode != 0 or not os.path.isdir(path):
            raise RuntimeError(f"winepath: {done!r}")
        _drive_c = os.path.realpath(path)
    return _drive_c


def faketime_env(when):
    """Environment that makes the child's clock start at `when` (UTC,
    "YYYY-MM-DD HH:MM:SS") and run on from there; file times stay real."""
    return {"LD_PRELOAD": FAKETIME_LIBRARY, "FAKETIME": "@" + when,
            "FAKETIME_DONT_FAKE_MONOTONIC": "1", "NO_FAKE_STAT": "1"}


# The Windows code pages Wine takes from a Linux locale: (ANSI, OEM).
LOCALES = {"C.UTF-8": (1252, 437), "ru_RU.UTF-8": (1251, 866)}


def _locale_directory():
    """A directory of compiled Linux locales beside the Wine prefix, made
    once (by localedef, from the Debian package locales): the system need
    not have them."""
    prefix = os.environ.get("WINEPREFIX") or os.path.join(
        tempfile.gettempdir(), f"ostrel-wine-{os.getuid()}")
    return prefix.rstrip("/") + ".locales"


def locale_env(name):
    """Environment in which Wine runs the child with the code pages of
    LOCALES[name]."""
    env = {"LANG": name, "LC_ALL": name}
    if name == "C.UTF-8":
        return env
    directory = _locale_directory()
    source, charset = name.split(".")
    if not os.path.isfile(f"/usr/share/i18n/locales/{source}"):
        raise unittest.SkipTest(f"no locale source {source} "
                                "(package locales)")
    os.makedirs(directory, exist_ok=True)
    with open(directory + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # concurrent tests: one makes it
        target = os.path.join(directory, name)
        if not os.path.isdir(target):
            made = tempfile.mkdtemp(dir=directory)
            subprocess.run(["localedef", "-i", source, "-f", charset,
                            os.path.join(made, name)],
                           check=True, stdout=subprocess.DEVNULL)
            os.rename(os.path.join(made, name), target)
            os.rmdir(made)
    env["LOCPATH"] = directory
    return env


class Tree:
    """A directory that the program sees as `windows` (for example
    C:\\FIDO) and the tests as `unix`."""

    def __init__(self, unix, windows):
        self.unix = unix
        self.windows = windows.rstrip("\\")

    def win(self, relpath=""):
        """Windows path of `relpath` (written with "\\" or "/")."""
        rel = relpath.replace("/", "\\")
        return self.windows + ("\\" + rel if rel else "")

    def path(self, relpath=""):
        """Linux path of `relpath`."""
        return os.path.join(self.unix, *relpath.replace("\\", "/").split("/"))

    def write(self, relpath, data, days=None, now=None):
        """Writes bytes (or latin-1 text); with `days`, stamps the file at
        noon UTC that many days before `now` (default: today)."""
        path = self.path(relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        if days is not None:
            harness.stamp_days_ago(path, days, now)
        return self.win(relpath)

    def read(self, relpath):
        with open(self.path(relpath), "rb") as f:
            return f.read()

    def exists(self, relpath):
        return os.path.lexists(self.path(relpath))

    def listdir(self, relpath=""):
        path = self.path(relpath)
        return sorted(os.listdir(path)) if os.path.isdir(path) else None

    def leftovers(self):
        """Busy flags and temporary copies anywhere below the tree."""
        return harness.leftovers_under(self.unix)

    def install(self, relpath="ostreln.exe"):
        """Copies the executable into the tree; returns its Windows path."""
        if not EXE:
            raise unittest.SkipTest("OSTREL_EXE is not set")
        target = self.path(relpath)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(EXE, target)
        return self.win(relpath)


def control(lines):
    """A control file as a Windows editor saves it: CR LF line ends."""
    return "".join(line + "\r\n" for line in lines)


def crlf_lines(data):
    """The lines of CR LF text; fails on a line end without CR."""
    text = data.decode("latin-1")
    if re.search(r"(?<!\r)\n", text):
        raise AssertionError(f"LF without CR in {text!r}")
    if text and not text.endswith("\r\n"):
        raise AssertionError(f"no line end after the last line: {text!r}")
    return text.split("\r\n")[:-1] if text else []


class Run:
    """One run of the program: status, console output and this run's log."""

    def __init__(self, argv, done, log_before, log_after):
        self.argv = argv
        self.status = done.returncode
        self.stdout = done.stdout
        self.stderr = done.stderr
        self.log_raw = log_after[len(log_before):]

    def body(self):
        """The log lines of this run without time stamps, between the start
        line and the summary line before the closing line (and "Running in
        NOKILL mode")."""
        lines = crlf_lines(self.log_raw)
        assert lines and lines[0] == "", lines  # an empty line first
        assert START_RE.match(lines[1]), lines
        lines = [STAMP_RE.sub("", line) for line in lines[2:]]
        assert lines[-2:] == ["Ending. Active 1 secs.", ""] or (
            lines[-1] == "" and lines[-2].startswith("Ending. Active ")), lines
        assert len(lines) >= 3 and SUMMARY_RE.fullmatch(lines[-3]), lines
        lines = lines[:-3]
        if lines and lines[0] == "Running in NOKILL mode":
            lines = lines[1:]
        return lines

    def after_banner(self):
        m = BANNER_RE.match(self.stdout)
        return None if m is None else self.stdout[m.end():].decode("latin-1")

    def describe(self):
        return (f"\nargv: {self.argv}\nstatus: {self.status}\n"
                f"stdout: {self.stdout!r}\nstderr: {self.stderr!r}\n"
                f"log: {self.log_raw!r}")


class WineTest(unittest.TestCase):

    def setUp(self):
        if not EXE:
            self.skipTest("OSTREL_EXE is not set")

    def temp_tree(self):
        """A fresh Linux directory, seen by the program through drive Z."""
        unix = tempfile.mkdtemp(prefix="ostrel-wtest-")
        self.addCleanup(self._remove_if_passed, unix)
        return Tree(unix, "Z:" + unix.replace("/", "\\"))

    def drive_c_tree(self, name):
        """C:\\<name>, emptied first; kept when the test fails."""
        unix = os.path.join(drive_c(), name)
        shutil.rmtree(unix, ignore_errors=True)
        os.makedirs(unix)
        self.addCleanup(self._remove_if_passed, unix)
        return Tree(unix, "C:\\" + name)

    def _remove_if_passed(self, path):
        outcome = getattr(self, "_outcome", None)
        if outcome is not None and not outcome.success:
            print(f"kept {path}", file=sys.stderr)
        else:
            shutil.rmtree(path, ignore_errors=True)

    def run_program(self, exe, *args, tree, log="OSTREL.LOG", cwd=None,
                    env=None):
        log_path = tree.path(log)
        before = tree.read(log) if os.path.isfile(log_path) else b""
        argv = [exe] + list(args)
        done = wine(argv, cwd=cwd or tree.unix, env=env)
        after = tree.read(log) if os.path.isfile(log_path) else b""
        return Run(argv, done, before, after)

    def assertBody(self, run, expected):
        self.assertEqual(0, run.status, run.describe())
        self.assertEqual(expected, run.body(), run.describe())

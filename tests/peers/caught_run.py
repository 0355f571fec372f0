"""Catches a run of Ostrel while it holds a link's busy flag.

Ostrel takes a link's busy flag, works on the link's outbound and removes
the flag again, all within one short run. To let a test show what binkd does
in that moment, the run is watched with inotify on the outbound directory;
as soon as the busy flag is created the process gets SIGSTOP, and it goes on
with SIGCONT when the test has seen enough. The stop is a race against the
run itself, so the caller gives the link enough entries to work on and the
catch is confirmed afterwards: the process must be stopped and the flag must
still be there.
"""

import ctypes
import ctypes.util
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "scenario"))

from harness import CHILD_TZ, RunResult  # noqa: E402

IN_MOVED_TO = 0x00000080
IN_CREATE = 0x00000100
IN_CLOEXEC = 0o2000000
IN_NONBLOCK = 0o4000
_EVENT = struct.Struct("iIII")

_libc = ctypes.CDLL(ctypes.util.find_library("c") or None, use_errno=True)


class DirectoryWatch:
    """Names created in (or moved into) one directory, as inotify reports
    them."""

    def __init__(self, directory):
        self.fd = _libc.inotify_init1(IN_CLOEXEC | IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        wd = _libc.inotify_add_watch(self.fd, os.fsencode(directory),
                                     IN_CREATE | IN_MOVED_TO)
        if wd < 0:
            err = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(err, "inotify_add_watch", directory)

    def wait_for(self, name, keep_waiting, timeout):
        """True as soon as `name` appears; False when `keep_waiting()` turns
        false or `timeout` seconds pass first."""
        wanted = os.fsencode(name)
        deadline = time.monotonic() + timeout
        while keep_waiting() and time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            offset = 0
            while offset < len(data):
                _, _, _, length = _EVENT.unpack_from(data, offset)
                start = offset + _EVENT.size
                found = data[start:start + length].rstrip(b"\0")
                offset = start + length
                if found == wanted:
                    return True
        return False

    def close(self):
        os.close(self.fd)


def process_state(pid):
    """The state letter of /proc/PID/stat ("T" when stopped), or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return None
    return stat.rsplit(b")", 1)[1].split()[0].decode()


class CaughtRun:
    """One run of the program under test, stopped while it holds `flag`.

    Use as a context manager: on leaving, the run is continued and waited
    for (and killed if it overstays), whatever happened in between.
    """

    def __init__(self, scenario, flag_dir, flag_name, timeout=60):
        self.scenario = scenario
        self.flag_path = os.path.join(flag_dir, flag_name)
        self.flag_name = flag_name
        self.flag_dir = flag_dir
        self.timeout = timeout
        self.proc = None
        self.caught = False
        self.result = None

    def __enter__(self):
        s = self.scenario
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "TZ": CHILD_TZ, "LC_ALL": "C"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        self._log_offset = (os.path.getsize(s.log_path)
                            if os.path.isfile(s.log_path) else 0)
        # Files rather than pipes: a stopped child must never wait on us.
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        watch = DirectoryWatch(self.flag_dir)
        try:
            self.proc = subprocess.Popen(
                [s.exe], cwd=s.root, env=env, stdin=subprocess.DEVNULL,
                stdout=self._out, stderr=self._err)
            if watch.wait_for(self.flag_name,
                              lambda: self.proc.poll() is None,
                              self.timeout):
                os.kill(self.proc.pid, signal.SIGSTOP)
                self._wait_stopped()
        finally:
            watch.close()
        self.caught = (process_state(self.proc.pid) == "T"
                       and os.path.exists(self.flag_path))
        return self

    def _wait_stopped(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            state = process_state(self.proc.pid)
            if state in ("T", "Z", None):
                return
            time.sleep(0.005)

    def finish(self):
        """Lets the run go on to its end; returns its RunResult."""
        if self.result is not None:
            return self.result
        try:
            os.kill(self.proc.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
        try:
            status = self.proc.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)
            raise AssertionError(
                f"{self.scenario.exe} still running after {self.timeout} s"
                "; killed")
        self._out.seek(0)
        self._err.seek(0)
        self.result = RunResult([self.scenario.exe], status,
                                self._out.read(), self._err.read(),
                                self.scenario.log_path, self._log_offset)
        return self.result

    def __exit__(self, exc_type, exc, tb):
        try:
            if self.proc is not None:
                try:
                    self.finish()
                except AssertionError:
                    # The test's own failure, if any, is the one to show.
                    if exc_type is None:
                        raise
        finally:
            self._out.close()
            self._err.close()
        return False

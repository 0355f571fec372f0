"""binkd as the peer of Ostrel's tests.

binkd is the mailer that shares the outbound on Linux. A test runs two real
binkd systems on 127.0.0.1, each with a configuration file of its own (never
the system's, whose paths point into /var and which removes busy flags older
than 12 hours): ours, 2:463/68, whose outbound Ostrel cleans, and the link,
2:463/52. Neither runs as a daemon: the calling side is `binkd -p -P ADDR`
(poll that node, quit when done), the answering side is `binkd -i` (inetd
mode) on the one connection that the test's own listener accepted. Every
process is started in its own process group, waited for with a timeout and
killed by its group id when it overstays.

For the moments when one binkd must be caught holding a busy flag, a fake
peer speaks just the opening of a binkp session (system name and address)
and then stays silent: the real binkd at the other end has taken the link's
busy flag and waits for the rest.

A mailer may run as an unprivileged account of its own, as binkd commonly
does: Mailer.run_as gives it its directories and starts binkd through
setpriv, which executes binkd in place, so the process a test waits for and
kills is binkd itself.
"""

import grp
import os
import pwd
import shutil
import signal
import socket
import stat
import struct
import subprocess
import time

OUR_ADDRESS = "2:463/68"
LINK_ADDRESS = "2:463/52"
# binkd builds and locks the outbound names in lower case: net 463 and node
# 52 give 01cf0034, node 68 gives 01cf0044.
LINK_BASE = "01cf0034"

PASSWORD = "sesame"

# The unprivileged account a mailer runs as when it is not root.
MAILER_USER = "nobody"
MAILER_GROUP = "nogroup"

SESSION_TIMEOUT = 30  # one whole binkd session, seconds
WAIT_STEP = 0.02


class BinkdMissing(Exception):
    pass


def binkd_path():
    """binkd's executable; a missing binkd is an error, never a skip."""
    found = shutil.which("binkd")
    if found:
        return found
    # Debian installs it in sbin, which a user's PATH may leave out.
    for candidate in ("/usr/sbin/binkd", "/usr/local/sbin/binkd"):
        if os.access(candidate, os.X_OK):
            return candidate
    raise BinkdMissing("binkd is not installed (test.sh installs the Debian "
                       "package binkd)")


def binkd_env():
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "TZ": "UTC", "LC_ALL": "C"}


def account_ids(user=MAILER_USER, group=MAILER_GROUP):
    """(uid, gid) of an account and group of this system."""
    return pwd.getpwnam(user).pw_uid, grp.getgrnam(group).gr_gid


def as_account(argv, user=MAILER_USER, group=MAILER_GROUP):
    """`argv` run as `user`:`group` with no other groups."""
    return [shutil.which("setpriv") or "/usr/bin/setpriv",
            f"--reuid={user}", f"--regid={group}", "--clear-groups",
            "--"] + list(argv)


def give_tree(path, user=MAILER_USER, group=MAILER_GROUP):
    """`path` and everything below it belong to `user`:`group`."""
    uid, gid = account_ids(user, group)
    os.chown(path, uid, gid, follow_symlinks=False)
    for dirpath, dirnames, filenames in os.walk(path):
        for name in dirnames + filenames:
            os.chown(os.path.join(dirpath, name), uid, gid,
                     follow_symlinks=False)


def open_for_others(path):
    """Lets other users list and pass the directory `path` (mkdtemp makes
    it 0700): binkd lists the directory above its outbound for the other
    zones' outbounds. Checks that they can reach it at all: a temporary
    directory below a private home would keep an unprivileged mailer out
    whatever the test does."""
    os.chmod(path, stat.S_IMODE(os.stat(path).st_mode)
             | stat.S_IROTH | stat.S_IXOTH)
    parent = os.path.dirname(os.path.realpath(path))
    while True:
        if not os.stat(parent).st_mode & stat.S_IXOTH:
            raise AssertionError(f"{parent} cannot be passed by other users; "
                                 "set TMPDIR to a directory they can reach")
        if parent == os.path.dirname(parent):
            break
        parent = os.path.dirname(parent)


def wait_for(predicate, timeout, what):
    """Polls `predicate` until it is true; raises after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(WAIT_STEP)


class Processes:
    """Every process a test started, so that none outlives the test."""

    def __init__(self):
        self._procs = []

    def start(self, argv, **kwargs):
        proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self._procs.append(proc)
        return proc

    def wait(self, proc, timeout=SESSION_TIMEOUT):
        """Exit status of `proc`; it is killed when it overstays."""
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill(proc)
            raise AssertionError(
                f"{proc.args!r} still running after {timeout} s; killed")

    @staticmethod
    def kill(proc):
        # binkd's client manager forks one child per call: the whole
        # process group goes.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass

    def stop_all(self):
        for proc in self._procs:
            if proc.poll() is None:
                self.kill(proc)
            else:
                # Children of an exited leader may still be around.
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
        self._procs = []


class Listener:
    """A TCP listener on 127.0.0.1 at a port the system chose."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]

    @property
    def host(self):
        return f"127.0.0.1:{self.port}"

    def accept(self, timeout=SESSION_TIMEOUT):
        self.sock.settimeout(timeout)
        try:
            conn, _ = self.sock.accept()
        except socket.timeout:
            raise AssertionError("no call reached the listener") from None
        conn.settimeout(None)
        return conn

    def has_pending_call(self):
        """True when a connection waits to be accepted; takes it."""
        self.sock.settimeout(0)
        try:
            conn, _ = self.sock.accept()
        except (BlockingIOError, socket.timeout):
            return False
        conn.close()
        return True

    def close(self):
        self.sock.close()


class Mailer:
    """One binkd system: its directories, configuration file and log."""

    def __init__(self, root, name, address, outbound):
        self.name = name
        self.address = address
        self.dir = os.path.join(root, name)
        self.outbound = outbound
        self.inbound = os.path.join(self.dir, "inb")
        self.temp = os.path.join(self.dir, "tmp")
        for d in (self.outbound, self.inbound, self.temp):
            os.makedirs(d, exist_ok=True)
        self.config = os.path.join(self.dir, "binkd.cfg")
        self.log = os.path.join(self.dir, "binkd.log")
        self.stderr = os.path.join(self.dir, "binkd.stderr")
        self.user = None  # (user, group) binkd runs as; None: as we do

    def run_as(self, user=MAILER_USER, group=MAILER_GROUP):
        """From now on binkd runs as `user`:`group`, who gets this system's
        directories: its configuration, log, inbounds and outbound. The
        directories above them must let the user through (open_for_others)
        and the files its flow files list must be the user's as well."""
        self.user = (user, group)
        give_tree(self.dir, user, group)
        give_tree(self.outbound, user, group)

    def _argv(self, *args):
        argv = [binkd_path()] + list(args)
        if self.user is None:
            return argv
        return as_account(argv, *self.user)

    def configure(self, peer_address, peer_host="-", extra=()):
        """Writes the configuration: one node, the peer, with a password.

        `peer_host` is where the peer answers ("-" when it only calls us).
        Short timeouts keep a failing session from holding a test up;
        `hold-skipped 0` lets files the peer skipped go out in the next
        session at once.
        """
        lines = [
            f"domain fidonet {self.outbound} 2",
            f"address {self.address}@fidonet",
            f'sysname "{self.name}"',
            'sysop "Tester"',
            'location "Loopback"',
            "nodeinfo 115200,TCP,BINKP",
            f"inbound {self.inbound}",
            f"inbound-nonsecure {self.inbound}",
            f"temp-inbound {self.temp}",
            f"log {self.log}",
            "loglevel 4",
            "conlog 0",
            "timeout 15",
            "connect-timeout 5",
            "call-delay 1",
            "rescan-delay 1",
            "hold-skipped 0",
            f"node {peer_address}@fidonet {peer_host} {PASSWORD}",
        ] + list(extra)
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        return self.config

    def read_log(self):
        if not os.path.exists(self.log):
            return ""
        with open(self.log, "r", encoding="latin-1") as f:
            return f.read()

    def _stderr_file(self):
        return open(self.stderr, "ab")

    def start_poll(self, procs, node):
        """`binkd -p -P node`: calls `node` and quits when done."""
        with self._stderr_file() as err:
            return procs.start(self._argv("-q", "-p", "-P", node,
                                          self.config),
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=err,
                               env=binkd_env(), cwd=self.dir)

    def start_answer(self, procs, conn):
        """`binkd -i` on an accepted connection; our copy of it is closed,
        so the caller sees the end of the session when binkd exits."""
        with self._stderr_file() as err:
            proc = procs.start(self._argv("-q", "-i", self.config),
                               stdin=conn, stdout=conn, stderr=err,
                               env=binkd_env(), cwd=self.dir)
        conn.close()
        return proc

    def read_stderr(self):
        if not os.path.exists(self.stderr):
            return ""
        with open(self.stderr, "r", encoding="latin-1") as f:
            return f.read()

    def inbound_files(self):
        """{name: bytes} of what this system received."""
        found = {}
        for name in sorted(os.listdir(self.inbound)):
            path = os.path.join(self.inbound, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    found[name] = f.read()
        return found


def session(procs, caller, callee, listener):
    """One real session: `caller` polls `callee`, which answers in inetd
    mode on the connection the listener accepts. Returns both statuses."""
    poll = caller.start_poll(procs, callee.address)
    conn = listener.accept()
    answer = callee.start_answer(procs, conn)
    return procs.wait(poll), procs.wait(answer)


# binkp frames: a two-byte big-endian header whose top bit marks a command,
# then the command number and its text.
M_NUL = 0
M_ADR = 1


def binkp_command(number, text):
    data = bytes([number]) + text.encode("ascii")
    return struct.pack(">H", 0x8000 | len(data)) + data


class FakePeer:
    """The opening of a binkp session and then silence.

    Given a connected socket, it sends a system name and the address
    `address`; the binkd at the other end looks the address up, takes that
    node's busy flag and waits for the password or the answer to its own.
    Closing the socket ends the session.
    """

    def __init__(self, conn, address):
        self.conn = conn
        self.conn.sendall(binkp_command(M_NUL, "SYS fake peer")
                          + binkp_command(M_ADR, f"{address}@fidonet"))

    def close(self):
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.conn.close()


def connect(listener, timeout=10):
    return socket.create_connection(("127.0.0.1", listener.port),
                                    timeout=timeout)

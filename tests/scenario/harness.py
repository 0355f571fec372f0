"""Scenario-test harness: runs the real executable in a throw-away tree.

Every scenario is a fresh temporary directory holding a program directory
``prog/`` with a copy of the executable named by OSTREL_EXE (so the program
finds its control file and resolves relative names there, as in a real
installation), plus ``out/`` and ``pkt/`` for the default outbound and packet
directory. The directory is removed when the test passes and kept, with its
path printed, when it fails.

The child always runs with TZ=UTC and LC_ALL=C, so dates, ages and the log's
time stamps do not depend on the machine running the tests.
"""

import array
import calendar
import fcntl
import hashlib
import os
import pwd
import re
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

CHILD_TZ = "UTC"


def _version_number():
    """The version number the build wrote into the program, asked of the
    executable once. OSTREL_VERSION, when set, gives it instead: the Windows
    build has no -V to ask."""
    number = os.environ.get("OSTREL_VERSION")
    if number:
        return number
    exe = os.environ.get("OSTREL_EXE")
    if not exe or not os.path.isfile(exe):
        sys.exit(f"OSTREL_EXE={exe} must name the executable under test")
    out = subprocess.run([exe, "-V"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=False).stdout
    match = re.fullmatch(rb"Ostrel ([0-9]+(?:\.[0-9]+)*)\.[A-Z]+\n", out)
    if not match:
        sys.exit(f"{exe} -V said {out!r}, not its version")
    return match.group(1).decode("ascii")


VERSION_NUMBER = _version_number()
# Linux builds say LNX, other Unix-likes UNX.
VERSION = "Ostrel " + VERSION_NUMBER + "." + (
    "LNX" if sys.platform.startswith("linux") else "UNX")
CONTROL_NAME = "prog/ostrel.ctl"

MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun",
          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")
WEEKDAYS = ("Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat")

_MONTH_RE = "(?:" + "|".join(MONTHS) + ")"
_WEEKDAY_RE = "(?:" + "|".join(WEEKDAYS) + ")"
_DAY_RE = "(?:0[1-9]|[12][0-9]|3[01])"

# The build date always has a two-digit day ("Jan 03 2000", never "Jan  3").
BANNER_RE = re.compile(
    ("\n" + re.escape(VERSION) + r" \(c\) Ostrel team \(" + _MONTH_RE + " "
     + _DAY_RE + r" [0-9]{4}\)\nNo warranty! Use at your own risk!\n")
    .encode("ascii"))

# The run header is written without a time stamp; its date is replaced by a
# fixed token so that whole logs can be compared.
_START_RE = re.compile(
    r"\n-------- " + _WEEKDAY_RE + " " + _DAY_RE + " " + _MONTH_RE
    + r" [0-9]{2}, ")
_STAMP_RE = re.compile(r"\n(?:[01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] ")

START_LINE = "-------- DATE, " + VERSION + " starting."
# The line before the closing line, in its documented form (ostrelx(1));
# outside a kill run it names the mode and says "would be".
SUMMARY_RE = re.compile(
    r"Summary(?: \((nokill|preview)\))?: ([0-9]+) links? scanned "
    r"\(([0-9]+) busy\), ([0-9]+) files? (?:would be )?killed "
    r"\((?:[0-9]+\.[0-9] [KMGT]iB, )?([0-9]+) bytes?\), "
    r"([0-9]+) lines? (?:would be )?cut, ([0-9]+) requests? sent "
    r"\(([0-9]+) links? paused, ([0-9]+) unlinked\), ([0-9]+) failures?")
SUMMARY_FIELDS = ("links", "busy", "killed", "bytes", "cut", "requests",
                  "paused", "unlinked", "failures")
NOKILL_LINE = "Running in NOKILL mode"
ENDING_LINE = "Ending. Active 1 secs."

# Keywords the harness writes by default, in this order.
DEFAULT_KEYWORDS = ("ADDRESS", "OUTBOUND", "PKTDIR", "LOG",
                    "AREAFIX", "ALLFIX", "LINK")

YES_NO_KEYWORDS = (
    "NOTIFYSYSOP", "CLEARNOTEXIST", "CLEARSENT", "NOKILLMODE",
    "SHOWDESCNOKILL", "SHOWTOTAL", "SORTLINKS", "STOREEMPTYLO",
    "STOREEMPTYOUT", "USEBOLD", "USETEARLINE", "KILLLOSTTICS",
    "USECREATIME", "SHOWCONFIG", "CONLOG")

# Small files are kept whole in a snapshot so a failing comparison shows the
# change; big ones (the executable) only by digest.
_SNAPSHOT_INLINE_LIMIT = 64 * 1024


def line_error(line, text):
    """Console text of a control-file error tied to a line."""
    return f"\nError in line {line}: {text}\n"


def already_defined(line, keyword):
    return f'\nError in line {line}: "{keyword}" is already defined.\n'


def error(text):
    """Console text of an error without a line number."""
    return f"\nError: {text}\n"


def not_defined(keyword):
    return error(f'"{keyword}" not defined.')


def unrecognized(keyword):
    return error(f'unrecognized value for "{keyword}".')


_LINE_ERROR_RE = re.compile(r"\nError in line (\d+): ")
_UNRECOGNIZED_RE = re.compile(r'\nError: unrecognized value for "([A-Z]+)"')


def _keyword_line(control_text, keyword):
    """Number of the first line of `control_text` whose keyword is
    `keyword` (in any case), or None."""
    for number, line in enumerate(control_text.split("\n"), 1):
        words = line.split()
        if words and words[0].upper() == keyword:
            return number
    return None


def place_lines(message, control_path, control_text):
    """What ostrelx says after a control-file `message`: where it is.

    A list of (line number or None, quoted text or None) for the lines in
    the compiler's form "<file>:<line>: <text>" that follow it: one for an
    error of a line, with the text at fault, the line of the value for a
    value not recognized, both LINK lines for a link given twice, and the
    file alone for a file that holds no setting at all. The text is None
    where any piece of the line may stand (a table of messages gives the
    message, not the piece quoted).
    """
    match = _LINE_ERROR_RE.match(message)
    if match:
        return [(int(match.group(1)), None)]
    match = _UNRECOGNIZED_RE.match(message)
    if match:
        return [(_keyword_line(control_text, match.group(1)), None)]
    if message.endswith(" defined twice.\n"):
        return [(None, None), (None, None)]
    if message == "\nError: links not defined.\n" and not any(
            line.strip() and not line.strip().startswith(";")
            for line in control_text.replace("\x00", "").split("\n")):
        return [("file", "the control file is empty" if not
                 control_text.strip() else
                 "the control file holds only comments and blank lines")]
    return []


def check_placed(test, text, message, control_path, control_text):
    """Asserts that `text` is `message` followed by exactly the place lines
    of place_lines, each quoting a piece of the control file."""
    test.assertTrue(text is not None and text.startswith(message),
                    f"{text!r} does not start with {message!r}")
    rest = text[len(message):].split("\n")
    test.assertEqual("", rest.pop(), f"{text!r} must end with a line end")
    expected = place_lines(message, control_path, control_text)
    test.assertEqual(len(expected), len(rest), f"place lines of {text!r}")
    for (line, quoted), got in zip(expected, rest):
        if line == "file":
            test.assertEqual(f"{control_path}: {quoted}", got)
            continue
        m = re.fullmatch(re.escape(control_path) + r":(\d+): (.+)", got)
        test.assertIsNotNone(m, f"{got!r} is no place in {control_path}")
        if line is not None:
            test.assertEqual(line, int(m.group(1)), got)
        piece = m.group(2)
        if quoted is not None:
            test.assertEqual(quoted, piece)
        elif len(piece) > 120 and piece.endswith("..."):
            piece = piece[:-3]
        test.assertTrue(piece in control_text or "?" in piece,
                        f"{piece!r} is not a piece of the control file")


def cant_open(path, reason=None):
    """The fatal message for a file that cannot be opened; ostrelx says the
    system's `reason` (an errno name, or its text) on the line after."""
    # The trailing blank before the line feed is part of the message.
    text = f"\nError: Can't open file {path} \n"
    if isinstance(reason, int):
        reason = os.strerror(reason)
    return text + (f"{reason}\n" if reason else "")


def lock_directory_advice(directory, user=None):
    """The line after a lock that cannot be made: the log's `directory` must
    be there and writable by `user` (a passwd name; by default the one the
    tests run as), whom the run acts as."""
    if user is None:
        user = pwd.getpwuid(os.geteuid()).pw_name
    return ("The lock file is made beside the log: the log's directory "
            f"{directory} must exist and be writable by user {user}\n")


# Outbound names of a link, as the program builds them on POSIX: lower case,
# "/" separators, relative to the scenario root.

MAIN_ZONE = 2  # the zone of the default ADDRESS 2:463/68
FLOW_LETTERS = "cidfnh"
NETMAIL_LETTERS = "cidonh"
BOX_FLAVOURS = ("immed", "crash", "direct", "normal", "hold")


def parse_address(text):
    """(zone, net, node, point) of a full address "Z:N/F" or "Z:N/F.P"."""
    zone, rest = text.split(":")
    net, rest = rest.split("/")
    node, _, point = rest.partition(".")
    return int(zone), int(net), int(node), int(point or 0)


def outbound_base(address, outbound="out", main_zone=MAIN_ZONE):
    """A link's outbound names without their extension."""
    zone, net, node, point = parse_address(address)
    directory = outbound
    if zone != main_zone:
        directory += "." + f"{zone:03x}"[:3]
    base = f"{directory}/{net:04x}{node:04x}"
    if point:
        base += f".pnt/0000{point:04x}"
    return base


def flow_name(address, letter="f", **kw):
    """Flow file ("cidfnh") or box list ("1".."9") of a link."""
    return outbound_base(address, **kw) + "." + letter + "lo"


def netmail_name(address, letter="o", **kw):
    return outbound_base(address, **kw) + "." + letter + "ut"


def busy_name(address, **kw):
    return outbound_base(address, **kw) + ".bsy"


def call_name(address, **kw):
    return outbound_base(address, **kw) + ".csy"


def _base32(value, digits):
    out = ""
    for _ in range(digits - 1):
        out = chr(_base32_digit(value % 32)) + out
        value //= 32
    return chr(_base32_digit(value)) + out


def _base32_digit(d):
    return ord("0") + d if d < 10 else ord("A") + d - 10


def box_names(address, boxes="boxes", domain="DOMAIN"):
    """The nine box directories of a link, box 1 first."""
    zone, net, node, point = parse_address(address)
    b32 = (_base32(zone, 2) + _base32(net, 3) + _base32(node, 3) + "."
           + _base32(point, 2))
    dotted = f"{zone}.{net}.{node}.{point}"
    return ([f"{boxes}/{b32}", f"{boxes}/{b32}H", f"{boxes}/{dotted}",
             f"{boxes}/{dotted}.H"]
            + [f"{boxes}/{domain}.{dotted}.{flavour}"
               for flavour in BOX_FLAVOURS])


def link_value(address="2:463/52", echoes="14", files="30", netmail=""):
    """A LINK value whose two passwords are "-".

    "-" keeps the link out of pause and unlink requests, so a run that
    finds old mail logs only the scan and its cleaning.
    """
    value = f"{address} - {echoes} - {files}"
    return value + (f" {netmail}" if netmail != "" else "")


class Item:
    """A file listed in a flow file: its absolute path and size.

    Its text form is the tail of an item line, "<path> (<size>)".
    """

    def __init__(self, path, size):
        self.path = path
        self.size = size

    def __str__(self):
        return f"{self.path} ({self.size})"


def tic_text(file_name, area="TESTFILES", eol="\r\n"):
    """A small TIC file describing `file_name`."""
    return eol.join([f"Area {area}", f"File {file_name}",
                     f"Desc Test file {file_name}", "Origin 2:463/68", ""])


def normalise_log(text):
    """Log text with time stamps removed and the run date made constant."""
    text = _START_RE.sub("\n-------- DATE, ", text)
    return _STAMP_RE.sub("\n", text)


def parse_summary(line):
    """The figures of a summary line as a dict (with "mode": "kill",
    "nokill" or "preview"), or None when `line` is not one."""
    m = SUMMARY_RE.fullmatch(line or "")
    if not m:
        return None
    figures = dict(zip(SUMMARY_FIELDS, (int(g) for g in m.groups()[1:])))
    figures["mode"] = m.group(1) or "kill"
    return figures


_DELETING_RE = re.compile(r"\.\.Deleting (?!empty \?lo file ).* \(([0-9]+)\)")
_CUTTING_RE = re.compile(
    r"\.\.(?:File not found\. |File already sent\. )?Cutting  ")
_REQUEST_RE = re.compile(r"\.Generating (?:pause|unlink) message to ")
_PACKET_FAILED = (".Error writing ", ".Can't create packet in ")


def figures_of_log(lines):
    """What a kill run's log lines list, counted as its summary counts it:
    links scanned and busy, files deleted (a "Deleting" line whose
    "Can't delete" does not follow) with their sizes, lines cut, and
    requests whose packet was written."""
    fig = dict.fromkeys(("links", "busy", "killed", "bytes", "cut",
                         "requests"), 0)
    for i, line in enumerate(lines):
        after = lines[i + 1] if i + 1 < len(lines) else ""
        deleting = _DELETING_RE.fullmatch(line)
        if line.startswith("Scanning outbound for "):
            fig["links"] += 1
        elif line.startswith("..Link busy: "):
            # Busy: its flag is there; a flag that could not be made for
            # another reason is a failure, not a busy link.
            fig["busy"] += 1
        elif deleting and not after.startswith("..Can't delete "):
            fig["killed"] += 1
            fig["bytes"] += int(deleting.group(1))
        elif _CUTTING_RE.match(line):
            fig["cut"] += 1
        elif _REQUEST_RE.match(line) and not after.startswith(_PACKET_FAILED):
            fig["requests"] += 1
    return fig


def _to_bytes(data):
    if isinstance(data, bytes):
        return data
    return data.encode("latin-1")


def _control_value(line, keyword):
    """The value of `keyword` on a control-file line, or None."""
    line = line.split(";", 1)[0].split("\x00", 1)[0].strip(" \t\r")
    parts = line.split(None, 1)
    if len(parts) == 2 and parts[0].upper() == keyword:
        return parts[1].rstrip()
    return None


def tree_state(root):
    """Every name below `root` (root included) with its kind, bytes, mode,
    owner, size and modification and change times, and each directory's
    listing: what a run that changes nothing must leave exactly as it was. Access times are
    left out, since reading a file is what a check does."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in [""] + sorted(dirnames + filenames):
            full = os.path.join(dirpath, name) if name else dirpath
            if name == "" and dirpath != root:
                continue
            st = os.lstat(full)
            entry = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode),
                     st.st_uid, st.st_gid, st.st_size, st.st_mtime_ns,
                     st.st_ctime_ns)
            if stat.S_ISDIR(st.st_mode):
                entry += (tuple(sorted(os.listdir(full))),)
            elif stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    entry += (f.read(),)
            elif stat.S_ISLNK(st.st_mode):
                entry += (os.readlink(full),)
            found[os.path.relpath(full, root)] = entry
    return found


def journal_field(field):
    """A field of an attic journal's record, decoded: "-" is empty, %XX a
    byte."""
    if field == "-":
        return ""
    raw = field.encode("latin-1")
    out = bytearray()
    i = 0
    while i < len(raw):
        if raw[i:i + 1] == b"%":
            out.append(int(raw[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(raw[i])
            i += 1
    return out.decode("latin-1")


def stamp_days_ago(path, days, now=None):
    """Stamps `path` at noon UTC (the child's local time) `days` days before
    `now` (default: today), so that neither midnight nor daylight saving
    changes its age in days."""
    today = time.gmtime(now if now is not None else time.time())
    noon = calendar.timegm((today.tm_year, today.tm_mon, today.tm_mday,
                            12, 0, 0))
    stamp = noon - days * 86400
    os.utime(path, (stamp, stamp))


# The run's lock file is its log's name with this after it.
LOCK_SUFFIX = ".lck"


def leftovers_under(root):
    """Busy and call flags, "$$" copies of rebuilt flow files and "$"
    copies of ordered ones anywhere below `root`, relative to it."""
    found = []
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            if name.lower().endswith((".bsy", ".csy", "$")):
                found.append(os.path.relpath(os.path.join(dirpath, name),
                                             root))
    return sorted(found)


def uses_asan(exe):
    """True when `exe` loads the AddressSanitizer runtime dynamically.

    Such a build reserves terabytes of address space for its shadow, so a
    limit on the address space (RLIMIT_AS) stops it before it starts.
    """
    try:
        out = subprocess.run(["ldd", exe], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return False
    return b"libasan" in out


def child_env(extra=None):
    """The environment every run of the program gets: UTC, the C locale,
    and the sanitizers' options of the test run."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra or {})
    env["TZ"] = CHILD_TZ
    env["LC_ALL"] = "C"
    return env


def text_lines(lines):
    """A flow file or pause list as the program writes it: LF line ends."""
    return "".join(line + "\n" for line in lines).encode("latin-1")


class RunResult:
    """What one run of the program produced."""

    def __init__(self, argv, status, stdout, stderr, log_path, log_offset):
        self.argv = argv
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.log_path = log_path
        self.log_file_raw = None
        if log_path is not None and os.path.isfile(log_path):
            with open(log_path, "rb") as f:
                self.log_file_raw = f.read()
        # Only what this run appended: the log grows from run to run.
        if self.log_file_raw is None:
            self.log_raw = None
        else:
            self.log_raw = self.log_file_raw[log_offset:]

    @property
    def text(self):
        return self.stdout.decode("latin-1")

    @property
    def banner_end(self):
        """Offset just after the banner, or None when there is no banner."""
        m = BANNER_RE.match(self.stdout)
        return m.end() if m else None

    @property
    def after_banner(self):
        """What the run said besides its banner: the rest of standard
        output, then standard error (where ostrelx writes its errors)."""
        end = self.banner_end
        if end is None:
            return None
        return (self.stdout[end:] + self.stderr).decode("latin-1")

    @property
    def log(self):
        """This run's part of the log, normalised; None without a log."""
        if self.log_raw is None:
            return None
        return normalise_log(self.log_raw.decode("latin-1"))

    def log_lines(self):
        """This run's log lines without time stamps; empty lines dropped."""
        if self.log is None:
            return []
        return [line for line in self.log.split("\n") if line != ""]

    def body(self):
        """Log lines between the run's opening lines and its closing line.

        The start line, and in a nokill run "Running in NOKILL mode", open
        the run; "Ending. Active ..." closes it. None when the frame is not
        there, so a comparison with the expected lines fails visibly.
        """
        lines = self.log_lines()
        if not lines or lines[0] != START_LINE or not lines[-1].startswith(
                "Ending. Active ") or self.summary_line() is None:
            return None
        lines = lines[1:-2]
        if lines and lines[0] == NOKILL_LINE:
            lines = lines[1:]
        return lines

    def summary_line(self):
        """The summary line right before the closing line, or None."""
        lines = self.log_lines()
        if len(lines) < 2 or not lines[-1].startswith("Ending. Active "):
            return None
        return lines[-2] if SUMMARY_RE.fullmatch(lines[-2]) else None

    @property
    def summary(self):
        """The summary's figures (parse_summary), or None."""
        return parse_summary(self.summary_line())

    @property
    def printed_summary(self):
        """What ostrelx prints of the summary without -L: the logged line
        on a line of its own; "" when the log has none."""
        line = self.summary_line()
        return "" if line is None else "\n" + line + "\n"

    def log_has(self, text):
        return text in self.log_lines()

    def describe(self):
        return (f"\nargv: {self.argv}\nstatus: {self.status}\n"
                f"stdout: {self.stdout!r}\nstderr: {self.stderr!r}\n"
                f"log: {self.log!r}")


class Scenario:
    """One temporary tree with a program directory and helpers to fill it."""

    def __init__(self, root, exe):
        self.root = root
        self.prog = os.path.join(root, "prog")
        os.makedirs(self.prog)
        os.makedirs(os.path.join(root, "out"))
        os.makedirs(os.path.join(root, "pkt"))
        self.exe_name = os.path.basename(exe)
        self.exe = os.path.join(self.prog, self.exe_name)
        shutil.copy2(exe, self.exe)
        self.control_path = os.path.join(root, CONTROL_NAME)
        self.log_path = self.path("ostrel.log")

    def path(self, relpath=""):
        """Absolute path of `relpath` inside the scenario."""
        if relpath == "":
            return self.root
        return os.path.join(self.root, relpath)

    # Control file.

    def default_control(self):
        """The minimal valid control file as (keyword, value) pairs."""
        return [
            ("ADDRESS", "2:463/68"),
            ("OUTBOUND", self.path("out")),
            ("PKTDIR", self.path("pkt")),
            ("LOG", self.path("ostrel.log")),
            ("AREAFIX", "Areafix PAUSE"),
            ("ALLFIX", "Allfix PAUSE"),
            ("LINK", "2:463/52 -- 14 -- 30"),
        ]

    def control_lines(self, replace=None, drop=(), add=(), prepend=()):
        """Lines of the default control file, changed as asked.

        `replace` maps a keyword to a new value (None removes the line); a
        keyword not among the defaults is appended. `drop` removes default
        keywords, `add` appends lines and `prepend` puts lines first.
        """
        pairs = self.default_control()
        for keyword, value in (replace or {}).items():
            keys = [k for k, _ in pairs]
            if keyword in keys:
                i = keys.index(keyword)
                if value is None:
                    del pairs[i]
                else:
                    pairs[i] = (keyword, value)
            elif value is not None:
                pairs.append((keyword, value))
        pairs = [(k, v) for k, v in pairs if k not in drop]
        return (list(prepend) + [f"{k} {v}" for k, v in pairs] + list(add))

    def write_control(self, lines=None, name=CONTROL_NAME, eol="\n",
                      final_eol=True, **changes):
        """Writes a control file and returns its absolute path.

        Without `lines` the default control file is written, changed by
        `changes` (see control_lines). Lines are text; any character,
        NUL included, is written as its byte (latin-1).
        """
        if lines is None:
            lines = self.control_lines(**changes)
        data = eol.join(lines)
        if final_eol and lines:
            data += eol
        path = self.write_raw(name, data)
        for line in lines:
            value = _control_value(line, "LOG")
            if value is not None:
                self.log_path = os.path.join(self.prog, value)
                break
        return path

    # Files.

    def write_raw(self, relpath, data):
        """Writes bytes (or latin-1 text) as given; returns the path."""
        path = self.path(relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(_to_bytes(data))
        return path

    def aged_file(self, relpath, content=b"", days=0, hours=None):
        """Creates a file whose age the program sees as given.

        With days only, the file is stamped at the child's local noon `days`
        days ago, so that neither midnight nor daylight saving changes its
        age in days. With hours, it is stamped at the start of the current
        hour minus `days` * 24 + `hours` hours, since ages in hours count
        whole hours only.
        """
        path = self.write_raw(relpath, content)
        if hours is None:
            stamp_days_ago(path, days)
        else:
            now = int(time.time())
            stamp = now - now % 3600 - (days * 24 + hours) * 3600
            os.utime(path, (stamp, stamp))
        return path

    def read(self, relpath):
        with open(self.path(relpath), "rb") as f:
            return f.read()

    def exists(self, relpath):
        return os.path.lexists(self.path(relpath))

    def item(self, relpath, size, days=0, content=None):
        """An aged file of `size` bytes; returns it as an Item."""
        data = content if content is not None else b"x" * size
        path = self.aged_file(relpath, _to_bytes(data), days=days)
        return Item(path, len(_to_bytes(data)))

    def tic(self, relpath, file_name, days=0, text=None):
        """An aged TIC file describing `file_name`; returns it as an Item."""
        data = tic_text(file_name) if text is None else text
        return self.item(relpath, None, days=days, content=data)

    def write_flow(self, relpath, lines, eol="\n", final_eol=True, days=1):
        """A flow file of the given lines; returns its absolute path.

        It is stamped `days` days ago, so that a rewrite shows in its time.
        """
        data = eol.join(lines)
        if final_eol and lines:
            data += eol
        return self.aged_file(relpath, _to_bytes(data), days=days)

    def listdir(self, relpath=""):
        """Sorted names in a directory; None when it does not exist."""
        path = self.path(relpath)
        if not os.path.isdir(path):
            return None
        return sorted(os.listdir(path))

    def leftovers(self):
        """Flags and temporary copies anywhere in the tree.

        After a run none may remain: busy and call flags, "$$" copies of
        rebuilt flow files and "$" copies of ordered ones.
        """
        return leftovers_under(self.root)

    def snapshot(self, relpath=""):
        """Every file and directory below `relpath` with contents and times."""
        base = self.path(relpath)
        found = {}
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            rel = os.path.relpath(dirpath, base)
            for d in dirnames:
                found[os.path.normpath(os.path.join(rel, d)) + "/"] = "dir"
            for name in sorted(filenames):
                full = os.path.join(dirpath, name)
                st = os.lstat(full)
                if stat.S_ISLNK(st.st_mode):
                    found[os.path.normpath(os.path.join(rel, name))] = (
                        "link to " + os.readlink(full), st.st_mtime_ns)
                    continue
                if not stat.S_ISREG(st.st_mode):
                    # A FIFO or device is never read: it could block or
                    # never end.
                    found[os.path.normpath(os.path.join(rel, name))] = (
                        "special", stat.S_IFMT(st.st_mode), st.st_mtime_ns)
                    continue
                with open(full, "rb") as f:
                    data = f.read()
                if len(data) > _SNAPSHOT_INLINE_LIMIT:
                    data = "sha256:" + hashlib.sha256(data).hexdigest()
                found[os.path.normpath(os.path.join(rel, name))] = (
                    data, st.st_mtime_ns)
        return found

    def state(self):
        """Every file and directory of the scenario except the log, which
        each run appends to, and the run's lock file beside it, which the
        first run makes."""
        found = self.snapshot()
        found.pop(os.path.relpath(self.log_path, self.root), None)
        found.pop(os.path.relpath(self.log_path + LOCK_SUFFIX, self.root),
                  None)
        return found

    # Running.

    def run(self, *args, cwd=None, timeout=30, exe=None, env=None, log=None,
            address_space=None, groups=None):
        """Runs the program and collects its output and log.

        The program is started by its absolute path unless `exe` names
        another argv[0] (a bare name is looked up in the PATH of `env`).
        The working directory is the scenario root unless `cwd` says
        otherwise. `log` overrides the LOG path taken from the last
        control file written. `address_space`, in bytes, limits what the
        run may map (RLIMIT_AS): more makes an allocation fail. `groups`
        are the run's supplementary groups (root only), as cron may give
        them.
        """
        def limit():
            if address_space is not None:
                resource.setrlimit(resource.RLIMIT_AS,
                                   (address_space, address_space))
            if groups is not None:
                os.setgroups(groups)
        argv = [self.exe if exe is None else exe] + list(args)
        log_path = self.log_path if log is None else log
        offset = 0
        if log_path is not None and os.path.isfile(log_path):
            offset = os.path.getsize(log_path)
        started = time.time()
        proc = subprocess.run(argv, cwd=cwd or self.root,
                              env=child_env(env),
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout,
                              preexec_fn=None if address_space is None
                              and groups is None else limit)
        result = RunResult(argv, proc.returncode, proc.stdout, proc.stderr,
                           log_path, offset)
        # Packets carry the time they were written; this brackets it.
        result.started = started
        result.finished = time.time()
        return result


class ScenarioTest(unittest.TestCase):
    """Base class: gives each test (and sub-test) fresh scenario trees."""

    def scenario(self, write_control=True, **changes):
        """A new scenario; by default with the default control file written.

        `changes` are passed to Scenario.control_lines.
        """
        exe = os.environ.get("OSTREL_EXE")
        if not exe:
            self.fail("OSTREL_EXE must name the executable under test")
        if not os.path.isfile(exe):
            self.fail(f"OSTREL_EXE={exe} is not a file")
        root = os.path.realpath(tempfile.mkdtemp(prefix="ostrel-scenario-"))
        self._scenario_roots.append((root, getattr(self, "_subtest", None)))
        s = Scenario(root, exe)
        if write_control:
            s.write_control(**changes)
        return s

    def run(self, result=None):
        if result is None:
            result = self.defaultTestResult()
        self._scenario_roots = []
        problems_before = len(result.failures) + len(result.errors)
        try:
            return super().run(result)
        finally:
            self._tidy_scenarios(result, problems_before)

    def _tidy_scenarios(self, result, problems_before):
        # A directory stays when its own sub-test failed or when the test
        # failed outside any sub-test; the rest go.
        problems = (result.failures + result.errors)[problems_before:]
        failed = {id(test) for test, _ in problems}
        whole_test_failed = id(self) in failed
        keep_all = os.environ.get("OSTREL_KEEP_SCENARIOS") == "1"
        for root, subtest in self._scenario_roots:
            if keep_all or whole_test_failed or (
                    subtest is not None and id(subtest) in failed):
                print(f"\nscenario kept: {root}", file=sys.stderr)
            else:
                shutil.rmtree(root, ignore_errors=True)

    # Assertions shared by the scenario files.

    def assertBody(self, result, expected):
        """A complete run that said nothing but its summary, whose log
        between the frame lines (and before the summary line) is exactly
        `expected`, and whose summary adds up."""
        self.assertEqual(0, result.status, result.describe())
        self.assertEqual(list(expected), result.body(), result.describe())
        self.assertEqual(result.printed_summary, result.after_banner,
                         result.describe())
        self.assertSummaryAddsUp(result, failures=0)

    def assertFailedBody(self, result, expected, failures=1):
        """A run that finished but met `failures` failed operations: status
        2, its summary and one line saying so on standard error, the log
        between the frame lines exactly `expected`, and a summary that adds
        up."""
        self.assertEqual(2, result.status, result.describe())
        self.assertEqual(list(expected), result.body(), result.describe())
        said = "operation" if failures == 1 else "operations"
        self.assertRegex(result.after_banner,
                         "^" + re.escape(result.printed_summary)
                         + rf"ostrelx: {failures} {said} failed; see /\S+\n$",
                         result.describe())
        self.assertSummaryAddsUp(result, failures=failures)

    def assertSummaryAddsUp(self, result, failures):
        """The summary line's figures are those the log lists: every one in
        a kill run; in a nokill run, whose log lists what it keeps, the
        links, busy links and failures, and no request."""
        summary = result.summary
        self.assertIsNotNone(summary, result.describe())
        listed = figures_of_log(result.log_lines())
        listed["failures"] = failures
        if summary["mode"] != "kill":
            listed = {k: listed[k] for k in ("links", "busy", "failures")}
            listed["requests"] = 0
        self.assertEqual(listed, {k: summary[k] for k in listed},
                         result.describe())

    def assertConsoleError(self, result, message):
        """Status 1 and only the fatal message after the banner (on
        standard error for ostrelx)."""
        self.assertEqual(1, result.status, result.describe())
        self.assertEqual(message, result.after_banner, result.describe())

    def hold(self, s, *args, timeout=120):
        """Starts a run with -L and returns it once it waits on a full
        console pipe that nobody reads, in the middle of whatever it was
        logging (a link's cleaning, with its flags in place)."""
        proc = subprocess.Popen([s.exe, "-L"] + list(args), cwd=s.root,
                                env=child_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            fd = proc.stdout.fileno()
            capacity = fcntl.fcntl(fd, fcntl.F_GETPIPE_SZ)
            waiting = array.array("i", [0])
            deadline = time.monotonic() + timeout
            while proc.poll() is None and time.monotonic() < deadline:
                fcntl.ioctl(fd, termios.FIONREAD, waiting)
                if waiting[0] >= capacity:
                    break
                time.sleep(0.01)
            self.assertIsNone(proc.poll(),
                              "the run ended without filling its console")
            self.assertEqual(capacity, waiting[0],
                             "the run never filled its console")
        except BaseException:
            self.drain(proc, timeout)
            raise
        return proc

    def drain(self, proc, timeout=120):
        """Reads a held run's console to its end; returns its status."""
        try:
            proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail(f"the run was still going after {timeout} seconds")
        return proc.returncode

    def assertNoLeftovers(self, scenario):
        self.assertEqual([], scenario.leftovers())

    def assertOutput(self, result, expected, status):
        """Banner first, then exactly `expected` (after the summary that a
        run which got to its end prints on standard output), and the exit
        status."""
        self.assertIsNotNone(result.banner_end,
                             "standard output does not start with the banner"
                             + result.describe())
        self.assertEqual(result.printed_summary + expected,
                         result.after_banner, result.describe())
        self.assertEqual(status, result.status, result.describe())

    def assertPackets(self, scenario, result, expected, relpath="pkt"):
        """The packet directory holds exactly the expected messages, in
        this order, each a well-formed packet written during the run.

        `expected` lists dicts as given by Packet.fields.
        """
        try:
            packets = read_packets(scenario, relpath)
        except PacketError as e:
            self.fail(f"{e}{result.describe()}")
        for p in packets:
            year, month, day, hour, minute, second = p.date_fields
            self.assertEqual(packet_date_string(*p.date_fields),
                             p.date_string, p.name)
            written = calendar.timegm((year, month, day, hour, minute,
                                       second))
            # time() is the kernel's coarse clock: it may lag the test's
            # clock by a tick, so a second at the start is allowed.
            self.assertTrue(int(result.started) - 1 <= written
                            <= result.finished, f"{p.name}: {p.date_fields}")
        self.assertEqual(expected, [p.fields() for p in packets],
                         result.describe())
        return packets


class OutboundTest(ScenarioTest):
    """Scenarios whose default link is 2:463/52 - 14 - 30 (link_value)."""

    def scenario(self, write_control=True, replace=None, **changes):
        replace = dict(replace or {})
        replace.setdefault("LINK", link_value())
        return super().scenario(write_control, replace=replace, **changes)



# Day numbers: days since 1 January 1980, the scale of the pause lists.

def day_number(day, month, year):
    """The day number of a date by the program's own formula."""
    c = (3 * ((year - 1) // 100 + 1)) // 4
    if month <= 2:
        return (365 * year + day + 31 * (month - 1) + (year - 1) // 4 - c
                - 723180)
    return (365 * year + day + 31 * (month - 1) + year // 4
            - (4 * month + 23) // 10 - c - 723180)


def today_day_number():
    """Today's day number for the child, whose local time is UTC."""
    today = time.gmtime()
    return day_number(today.tm_mday, today.tm_mon, today.tm_year)


# Netmail packets: a Type 2+ header, one packed message, the end word.

PACKET_HEADER = struct.Struct("<12H2B8s3H2s2B5HI")
MESSAGE_HEADER = struct.Struct("<7H")
PACKET_NAME_RE = re.compile(r"[0-9a-f]{8}\.pkt")
KLUDGE_RE = {
    "INTL": re.compile(r"INTL (\d+):(\d+)/(\d+) (\d+):(\d+)/(\d+)"),
    "FMPT": re.compile(r"FMPT ([1-9]\d*)"),
    "TOPT": re.compile(r"TOPT ([1-9]\d*)"),
    "MSGID": re.compile(r"MSGID: (\d+):(\d+)/(\d+)\.(\d+) ([0-9a-f]{8})"),
}


def format_address(zone, net, node, point):
    return f"{zone}:{net}/{node}.{point}"


class PacketError(ValueError):
    """A packet that does not follow the format the tosser expects."""


class Packet:
    """One decoded packet file holding one message.

    Decoding checks the layout and the constant fields and that the binary
    and textual copies of each address agree; what differs per message is
    left in the attributes for the tests to compare (see `fields`).
    """

    def __init__(self, name, data):
        self.name = name
        self.data = data
        if not PACKET_NAME_RE.fullmatch(name):
            raise PacketError(f"{name}: not an 8-hex-digit .pkt name")
        self.serial = int(name[:8], 16)
        if len(data) < PACKET_HEADER.size + MESSAGE_HEADER.size + 20:
            raise PacketError(f"{name}: only {len(data)} bytes")
        h = PACKET_HEADER.unpack_from(data, 0)
        (o_node, d_node, year, month, day, hour, minute, second, baud,
         ptype, o_net, d_net, prod_lo, major, password, o_zone, d_zone,
         aux_net, cw_copy, prod_hi, minor, cw, o_zone2, d_zone2, o_point,
         d_point, prod_data) = h
        constants = {"baud": (baud, 300), "type": (ptype, 2),
                     "product low": (prod_lo, 0xFF), "major": (major, 0xFF),
                     "aux net": (aux_net, 0),
                     "capability copy": (cw_copy, b"\x00\x01"),
                     "product high": (prod_hi, 0xFF), "minor": (minor, 0xFF),
                     "capability word": (cw, 1),
                     "origin zone copy": (o_zone2, o_zone),
                     "destination zone copy": (d_zone2, d_zone),
                     "product data": (prod_data, 0)}
        for what, (got, want) in constants.items():
            if got != want:
                raise PacketError(f"{name}: header {what} {got!r}, "
                                  f"expected {want!r}")
        self.packet_origin = format_address(o_zone, o_net, o_node, o_point)
        self.packet_destination = format_address(d_zone, d_net, d_node,
                                                 d_point)
        # The password field: the first 8 characters, zero-filled.
        self.password_field = password
        self.date_fields = (year, month + 1, day, hour, minute, second)

        pos = PACKET_HEADER.size
        (mtype, m_o_node, m_d_node, m_o_net, m_d_net, self.attribute,
         cost) = MESSAGE_HEADER.unpack_from(data, pos)
        if (mtype, cost) != (2, 0):
            raise PacketError(f"{name}: message type {mtype}, cost {cost}")
        pos += MESSAGE_HEADER.size
        date = data[pos:pos + 20]
        if date[19:] != b"\x00":
            raise PacketError(f"{name}: date field {date!r}")
        self.date_string = date[:19].decode("latin-1")
        pos += 20
        strings = []
        for _ in range(4):
            end = data.find(b"\x00", pos)
            if end < 0:
                raise PacketError(f"{name}: unterminated text")
            strings.append(data[pos:end].decode("latin-1"))
            pos = end + 1
        self.to_name, self.from_name, self.subject, text = strings
        if data[pos:] != b"\x00\x00":
            raise PacketError(f"{name}: packet end {data[pos:]!r}")

        # Kludges first, in their fixed order, each ended by CR.
        kludges = {}
        order = []
        while text.startswith("\x01"):
            end = text.find("\r")
            if end < 0:
                raise PacketError(f"{name}: kludge without CR")
            line = text[1:end]
            text = text[end + 1:]
            key = line.split(":")[0].split(" ")[0]
            order.append(key)
            kludges[key] = line
        self.kludge_lines = ["\x01" + kludges[k] for k in order]
        if [k for k in order if k not in ("FMPT", "TOPT")] != [
                "INTL", "MSGID", "PID"] or order != sorted(
                order, key=["INTL", "FMPT", "TOPT", "MSGID", "PID"].index):
            raise PacketError(f"{name}: kludges {order}")
        matches = {}
        for key, pattern in KLUDGE_RE.items():
            if key in kludges:
                m = pattern.fullmatch(kludges[key])
                if not m:
                    raise PacketError(f"{name}: {kludges[key]!r}")
                matches[key] = list(m.groups())
        if kludges["PID"] != "PID: " + VERSION:
            raise PacketError(f"{name}: {kludges['PID']!r}")
        d_z, d_n, d_f, o_z, o_n, o_f = map(int, matches["INTL"])
        o_p = int(matches["FMPT"][0]) if "FMPT" in matches else 0
        d_p = int(matches["TOPT"][0]) if "TOPT" in matches else 0
        if (m_o_node, m_o_net, m_d_node, m_d_net) != (
                o_f & 0xFFFF, o_n & 0xFFFF, d_f & 0xFFFF, d_n & 0xFFFF):
            raise PacketError(f"{name}: message header and INTL disagree")
        self.origin = format_address(o_z, o_n, o_f, o_p)
        self.destination = format_address(d_z, d_n, d_f, d_p)
        msgid = matches["MSGID"]
        if format_address(*map(int, msgid[:4])) != self.origin:
            raise PacketError(f"{name}: MSGID address is not the origin")
        if int(msgid[4], 16) != self.serial:
            raise PacketError(f"{name}: MSGID serial is not the file name")
        # What follows the kludges: body, CR, and the tearline if any.
        self.text = text

    def fields(self):
        """The per-message fields, for comparing with an expected dict."""
        return {
            "packet origin": self.packet_origin,
            "packet destination": self.packet_destination,
            "password": self.password_field,
            "origin": self.origin,
            "destination": self.destination,
            "to": self.to_name,
            "from": self.from_name,
            "subject": self.subject,
            "attribute": self.attribute,
            "text": self.text,
        }


def packet_password(text):
    """The 8-byte header field for a packet password (None: none)."""
    data = (text or "").encode("latin-1")[:8]
    return data + b"\x00" * (8 - len(data))


def message_text(body, tearline=False):
    """The message text after the kludges: body, CR, maybe the tearline."""
    return body + "\r" + ("--- \r" if tearline else "")


def netmail(origin, destination, to, sender, subject, body,
            packet_origin="2:463/52.0", packet_destination="2:463/68.0",
            password=None, attribute=0, tearline=False):
    """The fields of an expected message, as Packet.fields gives them.

    The packet defaults are those of the default link and main address:
    generated mail enters the tosser as if it came from the link.
    """
    return {
        "packet origin": packet_origin,
        "packet destination": packet_destination,
        "password": packet_password(password),
        "origin": origin,
        "destination": destination,
        "to": to,
        "from": sender,
        "subject": subject,
        "attribute": attribute,
        "text": message_text(body, tearline),
    }


# The default ADDRESS, as the messages show it.
MAIN_ADDRESS = "2:463/68.0"


def fix_request(robot, subject, body, unlink=False, link="2:463/52.0",
                fix=MAIN_ADDRESS, **kw):
    """(the log line announcing it, the message fields) of a pause or
    unlink request in the link's own name."""
    verb = "unlink" if unlink else "pause"
    return (f".Generating {verb} message to {robot} from {link}",
            netmail(link, fix, robot, "SysOp", subject, body,
                    packet_origin=link, **kw))


def packet_date_string(year, month, day, hour, minute, second):
    return (f"{day:02d} {MONTHS[month - 1]} {year % 100:02d}  "
            f"{hour:02d}:{minute:02d}:{second:02d}")


def read_packets(scenario, relpath="pkt"):
    """The decoded packets of a directory in the order they were written.

    Every file there must be a complete packet: the writer leaves no
    temporary file behind. Serials rise within a run and names are
    fixed-width hex, so name order is write order.
    """
    names = scenario.listdir(relpath) or []
    return [Packet(name, scenario.read(os.path.join(relpath, name)))
            for name in names]

"""crashmail as the tosser that reads Ostrel's netmail packets.

A test gives crashmail a throw-away setup of its own: a prefs file (never the
system's; crashmail would otherwise read one from its working directory),
the directory Ostrel wrote its packets to as INBOUND, a netmail area and a BAD
area as *.msg directories, and a log. It is run once with TOSS and a timeout.

What crashmail does, as these tests rely on it:
- its exit status is 0 even when it refuses a packet; a refused packet is
  renamed to "<name>.bad" in the inbound and its log gets a line starting
  with "!", so those are what tells acceptance;
- it routes (here: loses to BAD, with a "!" line) a netmail that is not
  addressed to one of its own addresses, so every message destination must
  be one of its AKAs;
- with CHECKPKTDEST it refuses a packet not addressed to one of its AKAs;
- it checks a packet password only for a node configured with one; its log
  line "Tossing <packet> (<n>K) from <origin> (<date>) / <flags>" names the
  packet origin and has the flag "pw" when the packet carries a password;
- it stores the message header fields as FTS-0001 stored messages, taking
  zones and points from the INTL, FMPT and TOPT lines, keeps the message text
  as it came, and adds the Sent bit to the attribute.
"""

import os
import re
import shlex
import shutil
import struct
import subprocess

TOSS_TIMEOUT = 30  # seconds for one crashmail run

# Attribute bits crashmail may set itself while importing.
ATTR_SENT = 0x0008
ATTR_IN_TRANSIT = 0x0020
ATTR_LOCAL = 0x0100
TOSSER_BITS = ATTR_SENT | ATTR_IN_TRANSIT | ATTR_LOCAL
ATTR_KILL_SENT = 0x0080

# FTS-0001 stored message: three names, the date, then 16-bit fields.
_HEADER = struct.Struct("<36s36s72s20s13H")
HEADER_SIZE = _HEADER.size  # 190

_TOSSING_RE = re.compile(
    r"Tossing (\S+) \(\d+K\) from (\S+) \(.*\) / (.*)$")


class CrashmailMissing(Exception):
    pass


def crashmail_path():
    """crashmail's executable; a missing crashmail is an error, never a
    skip."""
    found = shutil.which("crashmail")
    if found:
        return found
    for candidate in ("/usr/bin/crashmail", "/usr/local/bin/crashmail"):
        if os.access(candidate, os.X_OK):
            return candidate
    raise CrashmailMissing("crashmail is not installed (test.sh installs the "
                           "Debian package crashmail)")


def address_tuple(text):
    """(zone, net, node, point) of "Z:N/F" or "Z:N/F.P"."""
    zone, rest = text.split(":")
    net, rest = rest.split("/")
    node, _, point = rest.partition(".")
    return int(zone), int(net), int(node), int(point or 0)


def _text(field):
    return field.split(b"\0", 1)[0].decode("latin-1")


class StoredMessage:
    """One *.msg file of an area."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            data = f.read()
        if len(data) < HEADER_SIZE:
            raise AssertionError(f"{path}: {len(data)} bytes, shorter than "
                                 "a message header")
        (from_name, to_name, subject, date, self.times_read, dest_node,
         orig_node, self.cost, orig_net, dest_net, dest_zone, orig_zone,
         dest_point, orig_point, self.reply_to, self.attribute,
         self.next_reply) = _HEADER.unpack_from(data)
        self.from_name = _text(from_name)
        self.to_name = _text(to_name)
        self.subject = _text(subject)
        self.date = _text(date)
        self.orig = (orig_zone, orig_net, orig_node, orig_point)
        self.dest = (dest_zone, dest_net, dest_node, dest_point)
        text, _, self.after_text = data[HEADER_SIZE:].partition(b"\0")
        self.text = text.decode("latin-1")

    def lines(self):
        """The text split at CR; a final CR leaves no empty last item."""
        text = self.text[:-1] if self.text.endswith("\r") else self.text
        return text.split("\r")

    def describe(self):
        return (f"\n{self.path}: from {self.from_name!r} {self.orig} to "
                f"{self.to_name!r} {self.dest}, subject {self.subject!r}, "
                f"date {self.date!r}, attribute {self.attribute:#06x}\n"
                f"text {self.text!r}")


class TossResult:
    def __init__(self, argv, status, stdout, stderr, log):
        self.argv = argv
        self.status = status
        self.stdout = stdout.decode("latin-1")
        self.stderr = stderr.decode("latin-1")
        self.log = log

    def log_lines(self):
        return self.log.splitlines()

    def error_lines(self):
        """Log lines of refusals and errors: they start with "!"."""
        return [line for line in self.log_lines() if line.startswith("!")]

    def tossed(self):
        """{packet name: (origin, [flags])} from the "Tossing" lines."""
        found = {}
        for line in self.log_lines():
            m = _TOSSING_RE.search(line)
            if m:
                found[m.group(1)] = (m.group(2), m.group(3).split(", "))
        return found

    def describe(self):
        return (f"\ncrashmail argv: {self.argv}\nstatus: {self.status}\n"
                f"stdout: {self.stdout!r}\nstderr: {self.stderr!r}\n"
                f"log:\n{self.log}")


class Tosser:
    """One crashmail system in `directory`, tossing from `inbound`.

    `akas` are its own addresses, the first one the main address; the
    netmail and BAD areas use it. `passwords` maps a node address to the
    packet password crashmail checks for that node.
    """

    def __init__(self, directory, inbound, akas, passwords=None,
                 outbound=None, log_level=3):
        self.dir = directory
        self.inbound = inbound
        self.akas = list(akas)
        self.passwords = passwords or {}
        self.netmail = os.path.join(directory, "netmail")
        self.bad = os.path.join(directory, "bad")
        self.outbound = outbound or os.path.join(directory, "out")
        self.temp = os.path.join(directory, "tmp")
        for d in (self.netmail, self.bad, self.outbound, self.temp):
            os.makedirs(d, exist_ok=True)
        self.prefs = os.path.join(directory, "crashmail.prefs")
        self.log = os.path.join(directory, "crashmail.log")
        lines = [
            'SYSOP "Test Sysop"',
            f'LOGFILE "{self.log}"',
            f"LOGLEVEL {log_level}",
            # Without a stats file crashmail reports a write error at exit.
            f'STATSFILE "{os.path.join(directory, "crashmail.stats")}"',
            f'INBOUND "{inbound}"',
            f'OUTBOUND "{self.outbound}"',
            f'TEMPDIR "{self.temp}"',
            f'CREATEPKTDIR "{self.temp}"',
            f'PACKETDIR "{self.outbound}"',
            # Packets must be addressed to us: Ostrel's go to its main
            # address, which is one of ours.
            "CHECKPKTDEST",
        ]
        for aka in self.akas:
            lines += [f"AKA {aka}", 'DOMAIN "FidoNet"']
        lines += self._node_lines() + self._area_lines(self.akas[0])
        with open(self.prefs, "w") as f:
            f.write("\n".join(lines) + "\n")

    def _node_lines(self):
        return [f'NODE {node} "" "{password}"'
                for node, password in self.passwords.items()]

    def _area_lines(self, main):
        return [f'NETMAIL "NETMAIL" {main} MSG "{self.netmail}"',
                f'AREA "BAD" {main} MSG "{self.bad}"']

    def toss(self, timeout=TOSS_TIMEOUT):
        argv = [crashmail_path(), "SETTINGS", self.prefs, "TOSS"]
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "TZ": "UTC", "LC_ALL": "C"}
        try:
            proc = subprocess.run(argv, cwd=self.dir, env=env,
                                  stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(
                f"{argv!r} still running after {timeout} s; killed") from None
        log = ""
        if os.path.isfile(self.log):
            with open(self.log, "rb") as f:
                log = f.read().decode("latin-1")
        return TossResult(argv, proc.returncode, proc.stdout, proc.stderr,
                          log)

    @staticmethod
    def _messages(directory):
        names = [n for n in os.listdir(directory) if n.endswith(".msg")]
        names.sort(key=lambda n: int(n[:-4]) if n[:-4].isdigit() else -1)
        return [StoredMessage(os.path.join(directory, n)) for n in names]

    def netmail_messages(self):
        return self._messages(self.netmail)

    def bad_messages(self):
        return self._messages(self.bad)


# crashmail as the system's own AreaFix.
#
# What crashmail 1.7 does here, as the AreaFix tests rely on it:
# - it logs AreaFix requests ("+ ... AreaFix: Request from <node>", and
#   "AreaFix: Detached from <area>", "AreaFix: Wrong password ...") only
#   with LOGLEVEL 4 or more;
# - it carries out nothing unless a ROUTE line covers the node that asked,
#   since every request is answered by netmail to that node ("! No route
#   found for <node>");
# - a NODE line must come before the AREA lines that export to it, else
#   it stops at once ("Unconfigured node");
# - it rewrites its prefs file in place after an AreaFix request changed
#   something (NODE flags such as PASSIVE, EXPORT lists), writing full
#   four-part addresses;
# - it answers each request with a netmail, subject "AreaFix response",
#   written unpacked into the outbound as "<node>.out";
# - echomail goes out as unpacked packets named in each node's flow file.

_PACKED_MESSAGE = struct.Struct("<7H")
_PACKET_HEADER_SIZE = 58
_DATE_SIZE = 20


class PackedMessage:
    """One message of a packet file (FTS-0001)."""

    def __init__(self, to_name, from_name, subject, text):
        self.to_name = to_name
        self.from_name = from_name
        self.subject = subject
        self.text = text

    def lines(self):
        """The text split at CR, each line without trailing blanks."""
        return [line.rstrip(" ") for line in self.text.split("\r")]

    def describe(self):
        return (f"\nto {self.to_name!r} from {self.from_name!r} subject "
                f"{self.subject!r}\ntext {self.text!r}")


def packed_messages(path):
    """The messages of the packet file `path`."""
    with open(path, "rb") as f:
        data = f.read()
    pos = _PACKET_HEADER_SIZE
    found = []
    while True:
        if pos + 2 > len(data):
            raise AssertionError(f"{path}: packet ends without its end mark")
        (kind,) = struct.unpack_from("<H", data, pos)
        if kind == 0:
            return found
        if kind != 2:
            raise AssertionError(f"{path}: message type {kind} at {pos}")
        pos += _PACKED_MESSAGE.size + _DATE_SIZE
        strings = []
        for _ in range(4):
            end = data.find(b"\0", pos)
            if end < 0:
                raise AssertionError(f"{path}: unterminated text at {pos}")
            strings.append(data[pos:end].decode("latin-1"))
            pos = end + 1
        found.append(PackedMessage(*strings))


def flow_packets(flow_path):
    """The packet files a flow file lists, as paths."""
    if not os.path.isfile(flow_path):
        return []
    with open(flow_path, encoding="latin-1") as f:
        entries = [line.strip() for line in f]
    return [entry.lstrip("^#~-!@") for entry in entries
            if entry.lower().endswith(".pkt")]


class Node:
    """A node crashmail exchanges mail with: its packet password ("" for
    none), its AreaFix password and the areas it is subscribed to."""

    def __init__(self, address, areafix_password, areas,
                 packet_password=""):
        self.address = address
        self.areafix_password = areafix_password
        self.areas = tuple(areas)
        self.packet_password = packet_password


class AreafixTosser(Tosser):
    """crashmail as the tosser and AreaFix of the system `akas[0]`.

    It tosses from `inbound`, shares `outbound` with the mailer, answers
    requests to `areafix_name`, and knows `nodes` (Node) with the echo
    `areas` (names) they are subscribed to.
    """

    def __init__(self, directory, inbound, outbound, akas, nodes, areas,
                 areafix_name):
        self.nodes = list(nodes)
        self.areas = list(areas)
        self.areafix_name = areafix_name
        self.area_dirs = {}
        super().__init__(directory, inbound, akas, outbound=outbound,
                         log_level=5)

    def _node_lines(self):
        lines = []
        for node in self.nodes:
            lines += [f'NODE {node.address} "" "{node.packet_password}"',
                      f'AREAFIXINFO "{node.areafix_password}" "" "" ""']
        return lines

    def _area_lines(self, main):
        lines = [
            f'AREAFIXNAME "{self.areafix_name}"',
            # Answers go straight to the node that asked.
            f'ROUTE "*:*/*.*" "*:*/*.*" {main}',
        ] + super()._area_lines(main)
        for area in self.areas:
            path = os.path.join(self.dir, "areas", area.lower())
            os.makedirs(path, exist_ok=True)
            self.area_dirs[area] = path
            exports = [n.address for n in self.nodes if area in n.areas]
            lines.append(f'AREA "{area}" {main} MSG "{path}"')
            if exports:
                lines.append("EXPORT " + " ".join(exports))
        return lines

    def toss(self, timeout=TOSS_TIMEOUT):
        """As Tosser.toss; the result's log is this run's part only."""
        offset = (os.path.getsize(self.log) if os.path.isfile(self.log)
                  else 0)
        result = super().toss(timeout)
        result.log = result.log[offset:]
        return result

    def read_prefs(self):
        """({node: set of NODE flags}, {area: set of exporting nodes}) as
        the prefs file says now; nodes as address_tuple."""
        flags, exports = {}, {}
        area = None
        with open(self.prefs, encoding="latin-1") as f:
            for line in f:
                tokens = shlex.split(line)
                if not tokens:
                    continue
                keyword = tokens[0].upper()
                if keyword == "NODE":
                    flags[address_tuple(tokens[1])] = {
                        t.upper() for t in tokens[4:]}
                elif keyword == "AREA":
                    area = tokens[1]
                    exports[area] = set()
                elif keyword == "EXPORT" and area is not None:
                    # "%" marks a read-only and "&" a write-only export.
                    exports[area] |= {address_tuple(t.lstrip("%&"))
                                      for t in tokens[1:]}
        return flags, exports

    def post_echomail(self, area, from_node, text):
        """An echomail message in `area` from `from_node`, as a packet from
        that node in the inbound (made by crashwrite, crashmail's own
        packet writer)."""
        body = os.path.join(self.dir, "echomail.txt")
        with open(body, "w", encoding="latin-1") as f:
            f.write(text + "\n")
        writer = os.path.join(os.path.dirname(crashmail_path()),
                              "crashwrite")
        main = "%d:%d/%d.%d" % address_tuple(self.akas[0])
        argv = [writer, "DIR", self.inbound, "FROMNAME", "Test Sysop",
                "FROMADDR", from_node, "PKTTOADDR", main, "SUBJECT",
                "Hello", "AREA", area, "ORIGIN", "Test uplink", "TEXT", body]
        proc = subprocess.run(argv, cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TOSS_TIMEOUT)
        if proc.returncode != 0:
            raise AssertionError(f"{argv!r}: status {proc.returncode}\n"
                                 + proc.stdout.decode("latin-1"))

"""Crash injection of the real program: outbounds, kills and invariants.

Used by test_crash_injection.py (bounded, in ./test.sh), test_full_disk.py
and tools/crash_long.py (many random kills).

A run of the program is killed with SIGKILL just before its N-th
file-system call by the LD_PRELOAD library crashshim.c (built here with
cc). The state it leaves is checked against the state before the run (S0)
and the state an uninterrupted run leaves (R):

- every flow-file entry that R keeps is still listed in the flow file of
  its slot (or, where that file is gone, in its temporary copy), no line
  appears that the slot did not hold before (nothing duplicated, invented
  or cut in half), and a rewritten flow file ends with a complete line;
- every file that R keeps is there with its bytes;
- the pause lists are there, well formed, and list every configured link
  they listed before;
- every packet in PKTDIR is a complete packet;
- the status file (STATUSFILE) is the one the previous run left, byte for
  byte, or a complete new one that passes the checks of
  tests/support/status_file.py: never missing, never half written;
- no file of an unknown kind appeared;
- owners and modes: the outbound, PKTDIR, the boxes and the pause lists'
  directory belong to the mailer's user (a test user with a group of its
  own when the tests run as root), and flow files and pause lists have modes of their own. Every
  flow file and pause list keeps its owner, group and mode (a rewritten
  one inherits them), every directory there keeps its owner, group and
  mode, whatever the run makes there takes its directory's owner and group
  (a directory its mode too), and packets and their temporary files are
  neither group-writable nor readable by others. Owners are checked only
  as root; modes always.

Then the stale busy flags of the killed run are removed (as a mailer's
stale-flag rule or the sysop does) and the program runs again to the end:
it must exit 0 and leave the same outbound as R, apart from what the killed
run already killed. Details that are not failures but worth knowing
(debris, duplicate or lost requests) are counted in Figures.
"""

import calendar
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHIM_SOURCE = os.path.join(HERE, "crashshim.c")

# The outbound names and day numbers come from the scenario harness: one
# copy of each rule the tests share.
sys.path.insert(0, os.path.join(HERE, "..", "scenario"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import harness  # noqa: E402
import status_file  # noqa: E402
import test_users  # noqa: E402

MAIN = (2, 463, 68, 0)
FLOW_RE = re.compile(r"\.[cidfnh]lo$", re.IGNORECASE)
BOX_LIST_RE = re.compile(r"\.[1-9]lo$", re.IGNORECASE)
FLAG_RE = re.compile(r"\.(bsy|csy)$", re.IGNORECASE)
PAUSE_LINE_RE = re.compile(rb"^\S+ [0-9]+$")
# The status file, and what the previous run left there.
STATUS_REL = "prog/status.json"
OLD_STATUS = (b'{"schema": 1, "version": "an older run", "controlFile": "c",'
              b' "mode": "kill", "start": 1, "startUtc": '
              b'"1970-01-01T00:00:01Z", "end": 2, "endUtc": '
              b'"1970-01-01T00:00:02Z", "exitStatus": 0, "signal": null, '
              b'"fatal": null, "log": "complete", "totals": {"linksScanned":'
              b' 0, "linksBusy": 0, "killedFiles": 0, "killedBytes": 0, '
              b'"cutLines": 0, "requests": 0, "linksPaused": 0, '
              b'"linksUnlinked": 0, "failures": 0}, "links": [], '
              b'"failures": [], "failuresOmitted": 0}\n')

# Modes a root run with umask 022 would not give a file it makes itself
# (0644), so that one it failed to carry over shows.
FLOW_MODE = 0o664
PAUSE_MODE = 0o660
DIR_MODE = 0o775
PKTDIR_MODE = 0o770
# The run's umask: what the program makes without choosing a mode gets
# 0644 (files) or 0755 (directories).
RUN_UMASK = 0o022
# Where the mailer's user owns things: the outbound and its zone
# directories, PKTDIR, the file boxes, the directory of the pause lists and
# the flag file, and the files the flow files list and the housekeeping
# directories, as on a node where the mailer and the tosser make them all
# (a root run acts as that user and could not delete them otherwise).
OWNED_TOPS = ("out", "pkt", "boxes", "prog", "files", "inb", "bad", "tmp",
              "attic")


def mailer_owner():
    """(uid, gid) the outbound is handed to when the tests run as root: a
    test user with a group of its own; None otherwise, and then owners are
    not checked."""
    if os.geteuid() != 0:
        return None
    return test_users.mailer_ids()


# ---------------------------------------------------------------- building

def shim_env(shim, exe, **settings):
    """The environment of a run of `exe` under the crash library `shim`
    with the OSTREL_* `settings` (names without the prefix, e.g.
    FULL_AT=3): a build with AddressSanitizer is told to accept the library
    before its runtime."""
    env = {"LD_PRELOAD": shim}
    if harness.uses_asan(exe):
        opts = os.environ.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (opts + ":" if opts else "") + \
            "verify_asan_link_order=0"
    env.update({"OSTREL_" + name: str(value)
                for name, value in settings.items()})
    return env


def build_shim(directory):
    """Compiles crashshim.c into `directory`; returns the library's path."""
    out = os.path.join(directory, "crashshim.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-Wall", "-Wno-format-truncation", "-o", out,
                    SHIM_SOURCE, "-ldl"], check=True,
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return out


def address_text(zone, net, node, point=0):
    return f"{zone}:{net}/{node}.{point}"


def outbound_base(zone, net, node, point=0):
    return harness.outbound_base(address_text(zone, net, node, point),
                                 main_zone=MAIN[0])


def box_one(zone, net, node, point=0):
    return harness.box_names(address_text(zone, net, node, point))[0]


def tic_text(name, area, desc):
    return (f"Area {area}\r\nOrigin 2:463/68\r\nFile {name}\r\n"
            f"Desc {desc}\r\nLDesc {desc}, the long story\r\n"
            f"Crc 12345678\r\n").encode("ascii")


class Tree:
    """A scratch tree with a program directory and a realistic outbound.

    `variant` picks switches and ages (tools/crash_long.py draws them at
    random); the default is the full scenario of the bounded test.
    """

    def __init__(self, root, exe, variant=None, link_exe=False):
        self.root = root
        self.variant = dict(DEFAULT_VARIANT, **(variant or {}))
        self.prog = os.path.join(root, "prog")
        os.makedirs(self.prog, exist_ok=True)
        for d in ("out", "pkt"):
            os.makedirs(os.path.join(root, d))
        self.exe = os.path.join(self.prog, "ostrelx")
        if link_exe:
            # The program finds its directory through argv[0], so a link
            # does; it keeps the executable off a small file system.
            os.symlink(os.path.realpath(exe), self.exe)
        else:
            shutil.copy2(exe, self.exe)
        self.links = []  # (address tuple, areafix pw, allfix pw)
        self._build()
        self.owner = mailer_owner()
        self._hand_over()

    def path(self, rel):
        return os.path.join(self.root, rel)

    def write(self, rel, data, days=None):
        path = self.path(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        if days is not None:
            today = time.gmtime()
            noon = calendar.timegm((today.tm_year, today.tm_mon,
                                    today.tm_mday, 12, 0, 0))
            stamp = noon - days * 86400
            os.utime(path, (stamp, stamp))
        return path

    def flow(self, rel, lines, days=1):
        self.write(rel, "".join(line + "\n" for line in lines), days=days)

    def _build(self):
        v = self.variant
        rng = random.Random(v["seed"])
        a = self.path
        age = v["age"]
        today = harness.today_day_number()

        # A: notified, sorted flow files, passwords from the password list,
        # old bundle, old and fresh file echoes, plain, missing and sent
        # entries, a packet, a crash flow file and old netmail.
        b = outbound_base(2, 463, 52)
        self.write("out/0001aaaa.mo0", b"A" * 1500, days=age(20))
        self.write("out/0002aaaa.tu1", b"a" * 700, days=2)
        self.write("files/fe1.zip", b"F" * 3000, days=1)
        self.write("inb/fe1.tic", tic_text("fe1.zip", "NEWFILES", "Old one"),
                   days=age(40))
        self.write("files/fe2.zip", b"f" * 900, days=1)
        self.write("inb/fe2.tic", tic_text("fe2.zip", "NEWFILES", "Fresh"),
                   days=3)
        self.write("files/readme.txt", b"read me\n", days=100)
        self.write("out/0000beef.pkt", b"P" * 200, days=5)
        lines = ["^" + a("out/0001aaaa.mo0"), "^" + a("out/0002aaaa.tu1"),
                 "#" + a("files/fe1.zip"), "#" + a("inb/fe1.tic"),
                 "#" + a("files/fe2.zip"), "^" + a("inb/fe2.tic"),
                 a("files/readme.txt"), "#" + a("out/gone.we0"),
                 "~" + a("files/sent.zip"), "^" + a("out/0000beef.pkt")]
        # A long flow file is flushed in pieces while it is rebuilt.
        lines += ["#" + a(f"out/bulk/{i:04x}bulk.we{i % 10}")
                  for i in range(v["bulk"])]
        if v["shuffle"]:
            rng.shuffle(lines)
        self.flow(b + ".flo", lines)
        self.write("out/0003aaaa.fr0", b"C" * 400, days=age(30))
        self.flow(b + ".clo", [a("out/0003aaaa.fr0")])
        self.write(b + ".out", b"N" * 300, days=age(90))
        self.write(b + ".hut", b"n" * 100, days=5)
        self.links.append(("NS2:463/52 * 14 * 30 60", (2, 463, 52, 0)))

        # B: kill-all link with an old TIC in its hold flow file and in a
        # file box.
        b = outbound_base(2, 463, 70)
        self.write("out/0004bbbb.sa0", b"S" * 800, days=5)
        self.write("files/b1.zip", b"B" * 1200, days=1)
        self.write("inb/b1.tic", tic_text("b1.zip", "BFILES", "Bee"),
                   days=age(25))
        self.write("files/b.txt", b"b text", days=3)
        self.flow(b + ".hlo", ["^" + a("out/0004bbbb.sa0"),
                               "#" + a("files/b1.zip"), "#" + a("inb/b1.tic"),
                               a("files/b.txt")])
        if v["boxes"]:
            box = box_one(2, 463, 70)
            self.write(box + "/box1.zip", b"X" * 600, days=1)
            self.write(box + "/box1.tic",
                       tic_text("box1.zip", "BOXFILES", "Boxed"),
                       days=age(30))
            self.write(box + "/note.txt", b"note", days=1)
        self.links.append(("#2:463/70 Pw70 10 -- 20", (2, 463, 70, 0)))

        # C: a point of ours whose old file echo gets it unlinked.
        b = outbound_base(2, 463, 68, 10)
        self.write("files/c1.zip", b"c" * 2500, days=1)
        self.write("inb/c1.tic", tic_text("c1.zip", "CFILES", "Sea"),
                   days=age(10))
        self.flow(b + ".flo", ["#" + a("files/c1.zip"), "#" + a("inb/c1.tic")])
        self.links.append((".10 -- 14 Pw10 U7", (2, 463, 68, 10)))

        # D: another zone, nothing old: left alone.
        b = outbound_base(1, 100, 1)
        self.write("out.001/0001dddd.mo0", b"D" * 300, days=3)
        self.flow(b + ".flo", ["^" + a("out.001/0001dddd.mo0")])
        self.links.append(("1:100/1 -- 14 -- 30", (1, 100, 1, 0)))

        # E: asked through the superuser, already paused for echoes.
        b = outbound_base(2, 5020, 1234)
        self.write("out/0005eeee.we0", b"E" * 1000, days=age(30))
        self.flow(b + ".dlo", ["^" + a("out/0005eeee.we0"),
                               "^" + a("out/lost.th0")])
        self.links.append(("2:5020/1234 + 21 + 45", (2, 5020, 1234, 0)))

        # F: old mail reported and kept, still asked to pause.
        b = outbound_base(2, 463, 80)
        self.write("out/0006ffff.th0", b"T" * 500, days=age(40))
        self.flow(b + ".ilo", ["^" + a("out/0006ffff.th0")])
        self.links.append(("2:463/80 Pw80 N14 - N30", (2, 463, 80, 0)))

        # G: the mailer holds its busy flag: not to be touched.
        b = outbound_base(2, 463, 90)
        self.write("out/0007gggg.mo0", b"G" * 100, days=age(50))
        self.flow(b + ".flo", ["^" + a("out/0007gggg.mo0")])
        self.write(b + ".bsy", b"", days=0)
        self.links.append(("2:463/90 -- 14 -- 30", (2, 463, 90, 0)))

        # H and I: nothing waits for them, and their directories (a point
        # directory and a zone directory) are not there; with file boxes
        # the run makes them while it looks at the link.
        self.links.append(("2:463/52.5 -- 14 -- 30", (2, 463, 52, 5)))
        self.links.append(("3:633/1 -- 14 -- 30", (3, 633, 1, 0)))

        if v["many_links"]:
            # More links with old bundles, so that a kill can fall between
            # the links of a longer run.
            for i in range(v["many_links"]):
                node = 200 + i
                b = outbound_base(2, 463, node)
                name = f"out/{i:04x}{node:04x}.mo{i % 10}"
                self.write(name, b"M" * (100 + i), days=age(15 + i))
                self.write(f"out/{i:04x}{node:04x}.tu0", b"m" * 50, days=1)
                self.flow(b + ".flo", ["^" + a(name),
                                       "^" + a(f"out/{i:04x}{node:04x}.tu0")])
                self.links.append((f"2:463/{node} Pw{node} 14 -- 30",
                                   (2, 463, node, 0)))

        self.write("prog/echolist.lst",
                   f"2:5020/1234.0 {today - 3}\n2:463/99.0 100\n")
        if v["fecholist"]:
            self.write("prog/fecholist.lst",
                       f"2:463/52.0 0\n1:100/1.0 {today - 100}\n")
        self.write("prog/passwords.lst", "2:463/52 Secret52\n")
        self.write(STATUS_REL, OLD_STATUS)
        self.write("bad/old.pkt", b"old", days=40)
        self.write("bad/new.pkt", b"new", days=2)
        self.write("tmp/a.old", b"a", days=3)
        self.write("tmp/keep.old", b"k", days=3)

        control = [
            "ADDRESS 2:463/68",
            f"OUTBOUND {a('out')}",
            f"PKTDIR {a('pkt')}",
            f"LOG {v['log']}",
            "REPORT report.txt",
            "KILLEDINFO killed.txt",
            "FLAG ostrel.flg",
            "PASSWORDLST passwords.lst",
            "ECHOLIST echolist.lst",
            "FECHOLIST fecholist.lst",
            "SHOWDESC 2",
            "SHOWTOTAL YES",
            "USETEARLINE YES",
            "AREAFIX AreaFix %PAUSE %-ALL",
            "ALLFIX AllFix %PAUSE %UNLINK",
            "SUPERUSER 2:463/68.1 SuperPw",
            "AKA 2:5020/4680",
            f"KILLDIR {a('bad')} 30",
            f"KILLFILE {a('tmp/*.old')} 24",
            "NOKILLFILE keep.old",
            "STATUSFILE status.json",
        ]
        if v["boxes"]:
            control.append(f"BOXES {a('boxes')}")
        if v["attic"]:
            os.makedirs(a("attic"), exist_ok=True)
            control.append(f"ATTIC {a('attic')} 14")
        for keyword in ("CLEARSENT", "CLEARNOTEXIST", "NOTIFYSYSOP",
                        "STOREEMPTYLO", "STOREEMPTYOUT", "SORTLINKS",
                        "NOKILLMODE", "KILLLOSTTICS"):
            if v[keyword.lower()]:
                control.append(f"{keyword} YES")
        control += [f"LINK {line}" for line, _ in self.links]
        self.write("prog/ostrel.ctl", "\n".join(control) + "\n")

    def _hand_over(self):
        """Gives the outbound side of the tree to the mailer's user, as on
        a real system where the mailer and the tosser run as their own
        user and Ostrel from root's crontab; flow files, pause lists and
        the directories get their distinctive modes."""
        pause = set(self.pause_list_paths().values())
        # The outbound's parent too: zone directories are made there.
        os.chmod(self.root, DIR_MODE)
        self._give(self.root)
        for top in OWNED_TOPS:
            base = self.path(top)
            tops = [base] + ([os.path.join(self.root, n)
                              for n in sorted(os.listdir(self.root))
                              if n.startswith("out.")] if top == "out" else [])
            for start in tops:
                if not os.path.isdir(start):
                    continue
                for dirpath, _, filenames in os.walk(start):
                    rel_dir = os.path.relpath(dirpath, self.root)
                    os.chmod(dirpath, PKTDIR_MODE if rel_dir == "pkt"
                             else DIR_MODE)
                    self._give(dirpath)
                    for name in filenames:
                        path = os.path.join(dirpath, name)
                        rel = os.path.relpath(path, self.root)
                        kind = kind_of(rel)
                        if kind == "flow":
                            os.chmod(path, FLOW_MODE)
                        elif rel in pause:
                            os.chmod(path, PAUSE_MODE)
                        elif top == "prog" and kind != "status":
                            # The program and its settings: root's; the
                            # status file is what the runs as the mailer
                            # left.
                            continue
                        self._give(path)

    def _give(self, path):
        if self.owner is not None:
            os.lchown(path, *self.owner)

    def pause_list_paths(self):
        return {"echoes": "prog/echolist.lst",
                "fileechoes": "prog/fecholist.lst"}

    def link_addresses(self):
        return {addr for _, addr in self.links}


DEFAULT_VARIANT = {
    "seed": 1,
    "log": "ostrel.log",
    "age": lambda days: days,
    "shuffle": True,
    "boxes": True,
    "many_links": 0,
    "bulk": 0,
    "clearsent": True,
    "clearnotexist": False,
    "notifysysop": True,
    "storeemptylo": False,
    "storeemptyout": False,
    "sortlinks": False,
    "nokillmode": False,
    "killlosttics": False,
    "fecholist": True,
    "attic": False,
}


def random_variant(rng):
    """A variant for the long runs: switches and ages drawn at random."""
    spread = rng.choice([0, 5, 20])
    offsets = {}

    def age(days):
        # Each age moves by the same random offset for one tree, so that
        # old items sometimes turn fresh and the other way round.
        if days not in offsets:
            offsets[days] = rng.randint(-spread, spread)
        return max(0, days + offsets[days])

    return {
        "seed": rng.randrange(1 << 30),
        "age": age,
        "shuffle": rng.random() < 0.7,
        "boxes": rng.random() < 0.7,
        "many_links": rng.choice([0, 0, 3, 8]),
        "bulk": rng.choice([0, 0, 150]),
        "clearsent": rng.random() < 0.5,
        "clearnotexist": rng.random() < 0.4,
        "notifysysop": rng.random() < 0.5,
        "storeemptylo": rng.random() < 0.3,
        "storeemptyout": rng.random() < 0.3,
        "sortlinks": rng.random() < 0.3,
        "nokillmode": rng.random() < 0.1,
        "killlosttics": rng.random() < 0.3,
        # Without a list of paused file echoes the run starts one.
        "fecholist": rng.random() < 0.8,
    }


# ---------------------------------------------------------------- running

class Runner:
    """Runs the program of a tree, optionally under the crash library."""

    def __init__(self, shim, exe):
        self.shim = shim
        self.asan = harness.uses_asan(exe)

    def env(self, crash_at=None, trace=None, audit=None, full=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "TZ": "UTC", "LC_ALL": "C"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        if crash_at is not None or trace or audit or full:
            env["LD_PRELOAD"] = self.shim
            if self.asan:
                # The library comes before the sanitizer runtime, which then
                # only has to accept that order.
                opts = env.get("ASAN_OPTIONS", "")
                env["ASAN_OPTIONS"] = (opts + ":" if opts else "") + \
                    "verify_asan_link_order=0"
        if crash_at is not None:
            env["OSTREL_CRASH_AT"] = str(crash_at)
        if full:
            # (call, directory, "space" or "inodes")
            env["OSTREL_FULL_AT"] = str(full[0])
            env["OSTREL_FULL_UNDER"] = full[1]
            env["OSTREL_FULL_KIND"] = full[2]
        if trace:
            env["OSTREL_CRASH_TRACE"] = trace
        if audit:
            env["OSTREL_CRASH_AUDIT"] = audit
        return env

    def run(self, tree_root, crash_at=None, trace=None, audit=None,
            full=None, timeout=120):
        exe = os.path.join(tree_root, "prog", "ostrelx")
        proc = subprocess.run([exe], cwd=tree_root,
                              env=self.env(crash_at, trace, audit, full),
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, umask=RUN_UMASK)
        return proc

    def count_calls(self, tree_root, trace_path):
        """Runs to the end with the trace on; returns the traced calls."""
        if os.path.exists(trace_path):
            os.unlink(trace_path)
        proc = self.run(tree_root, trace=trace_path)
        if proc.returncode != 0:
            raise AssertionError(
                f"traced run failed: {proc.returncode}\n{proc.stdout!r}\n"
                f"{proc.stderr!r}")
        with open(trace_path, encoding="latin-1") as f:
            return [line.rstrip("\n").split(" ", 3) for line in f]


def copy_tree(src, dst):
    shutil.copytree(src, dst, symlinks=True)
    copy_owners(src, dst)


def copy_owners(src, dst):
    """Gives everything under `dst` (a copy of `src`) the owner, group and
    mode of its original; a copy made by root is root's otherwise."""
    if os.geteuid() != 0:
        return
    for dirpath, dirnames, filenames in os.walk(src):
        rel = os.path.relpath(dirpath, src)
        for name in [""] + dirnames + filenames:
            st = os.lstat(os.path.join(dirpath, name))
            there = os.path.normpath(os.path.join(dst, rel, name))
            os.lchown(there, st.st_uid, st.st_gid)
            if not os.path.islink(there):
                # chown drops set-id bits: the mode goes last.
                os.chmod(there, st.st_mode & 0o7777)


class State(tuple):
    """(files, directories) of a snapshot; `stats` holds (uid, gid,
    permission bits) of each of them by relative path."""

    stats = {}


def snapshot(root):
    """{relative path: bytes} of every file, and the set of directories."""
    files = {}
    dirs = set()
    stats = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        for d in dirnames:
            dirs.add(os.path.normpath(os.path.join(rel, d)))
        for name in [""] + dirnames + filenames:
            relpath = os.path.normpath(os.path.join(rel, name))
            if relpath == "prog/ostrelx" or relpath.startswith("filler"):
                continue
            st = os.lstat(os.path.join(dirpath, name))
            stats[relpath] = (st.st_uid, st.st_gid, st.st_mode & 0o7777)
            if name in filenames:
                with open(os.path.join(dirpath, name), "rb") as f:
                    files[relpath] = f.read()
    state = State((files, dirs))
    state.stats = stats
    return state


# ---------------------------------------------------------------- kinds

def kind_of(rel):
    name = os.path.basename(rel)
    top = rel.split("/", 1)[0]
    if rel in ("prog/ostrel.log", "prog/ostrel.log.lck", "prog/report.txt",
               "prog/killed.txt", "prog/ostrel.ctl", "prog/passwords.lst"):
        return "run"
    if rel == "prog/ostrel.flg":
        return "flag"
    if top == "attic":
        return "attic"
    if rel == STATUS_REL:
        return "status"
    if rel in ("prog/echolist.lst", "prog/fecholist.lst"):
        return "pause"
    if "$" in name:
        return "temp"
    if top == "pkt":
        if name.lower().endswith(".pkt"):
            return "packet"
        if name.lower().endswith(".tmp"):
            return "temp"
        return "junk"
    if FLAG_RE.search(name):
        return "busy"
    if top.startswith("out") and BOX_LIST_RE.search(name):
        return "boxlist"
    if top.startswith("out") and FLOW_RE.search(name):
        return "flow"
    return "data"


def lines_of(data):
    """Non-empty lines of a flow file as the program reads them."""
    out = []
    for line in data.split(b"\n"):
        if line.endswith(b"\r"):
            line = line[:-1]
        if line:
            out.append(line)
    return out


def counts(lines):
    c = {}
    for line in lines:
        c[line] = c.get(line, 0) + 1
    return c


def parse_packet(data):
    """(origin, destination, to, from, subject, text) of a complete packet
    of one message, or None when it is not one."""
    if len(data) < 58 + 14 + 20 + 4 + 2:
        return None
    (onode, dnode) = struct.unpack_from("<HH", data, 0)
    (ptype,) = struct.unpack_from("<H", data, 18)
    (onet, dnet) = struct.unpack_from("<HH", data, 20)
    (ozone, dzone) = struct.unpack_from("<HH", data, 34)
    (opoint, dpoint) = struct.unpack_from("<HH", data, 50)
    if ptype != 2 or struct.unpack_from("<H", data, 58)[0] != 2:
        return None
    pos = 58 + 14
    if data[pos + 19] != 0:
        return None
    pos += 20
    fields = []
    for _ in range(4):
        end = data.find(b"\0", pos)
        if end < 0:
            return None
        fields.append(data[pos:end])
        pos = end + 1
    if data[pos:] != b"\0\0":
        return None
    text = re.sub(rb"\x01MSGID: [^\r]*\r", b"", fields[3])
    return ((ozone, onet, onode, opoint), (dzone, dnet, dnode, dpoint),
            fields[0], fields[1], fields[2], text)


def pause_links(data):
    """Addresses (zone, net, node, point) listed in a pause list, and
    whether every line is well formed."""
    found = set()
    ok = data == b"" or data.endswith(b"\n")
    for line in data.split(b"\n"):
        if line.endswith(b"\r"):
            line = line[:-1]
        if not line:
            continue
        if not PAUSE_LINE_RE.match(line):
            ok = False
            continue
        m = re.match(rb"(\d+):(\d+)/(\d+)\.(\d+) ", line)
        if m:
            found.add(tuple(int(x) for x in m.groups()))
    return found, ok


# ---------------------------------------------------------------- checks

class Figures:
    """What a series of kills tried and found."""

    def __init__(self):
        self.kills = 0
        self.second_runs = 0
        self.checks = 0
        self.violations = []
        self.stale_flags = 0
        self.debris = 0
        self.duplicate_packets = 0
        self.lost_packets_after_kill = 0
        self.unrecorded_requests = 0
        self.flag_missing = 0
        self.unsynced = set()
        self.by_call = {}

    def check(self, ok, text):
        self.checks += 1
        if not ok:
            self.violations.append(text)
        return ok

    def summary(self):
        lines = [
            f"kills tried: {self.kills}",
            f"second runs: {self.second_runs}",
            f"invariant checks: {self.checks}",
            f"violations: {len(self.violations)}",
            f"stale busy flags left by a kill: {self.stale_flags}",
            f"temporary files left after the second run: {self.debris}",
            f"duplicate packets after a kill: {self.duplicate_packets}",
            f"packets of an uninterrupted run missing after a kill: "
            f"{self.lost_packets_after_kill}",
            f"requests whose link is not in its pause list: "
            f"{self.unrecorded_requests}",
            f"packets waiting without the flag file: {self.flag_missing}",
            f"files published before their data was synced: "
            f"{len(self.unsynced)}",
        ]
        if self.by_call:
            lines.append("kills by call: " + ", ".join(
                f"{k} {v}" for k, v in sorted(self.by_call.items())))
        return "\n".join(lines)


def flow_content(files, rel):
    """A slot's lines: the flow file, else the temporary copy that may
    stand for it (last two characters "$$", or the last one "$")."""
    if rel in files:
        return files[rel], rel
    for copy in (rel[:-2] + "$$", rel[:-1] + "$"):
        if copy in files:
            return files[copy], copy
    return None, None


def owned_area(rel):
    """True for what lies where the mailer's user owns things (OWNED_TOPS
    and the zone directories)."""
    top = rel.split("/", 1)[0]
    return top in OWNED_TOPS or top.startswith("out.")


def describe(stat):
    return f"{stat[0]}:{stat[1]} mode {stat[2]:04o}"


def check_owners(fig, label, tree, s0, prev, state):
    """Owners and modes of `state`, the result of a run (killed or not)
    that started from `prev`. What was there in S0 and still is keeps its
    owner and group (a flow file or pause list its mode too: a rewritten
    one inherits them); what is new takes its directory's owner and group,
    a directory its mode too; packets and their temporary files are
    neither group-writable nor readable by others. Owners and groups are
    checked only when the tree was handed to the mailer's user."""
    f0, d0 = s0
    fp, dp = prev
    fs, ds = state
    stats0 = s0.stats
    stats = state.stats
    owners = tree.owner is not None

    def parent_of(rel):
        return stats.get(os.path.dirname(rel) or ".")

    def same(have, want, what, mode=True):
        if not (owners or mode):
            return
        ok = have[:2] == want[:2] or not owners
        if mode:
            ok = ok and have[2] == want[2]
            fig.check(ok, f"{label}: {what} is {describe(have)}, "
                      f"not {describe(want)}")
        else:
            fig.check(ok, f"{label}: {what} is owned {have[0]}:{have[1]}, "
                      f"not {want[0]}:{want[1]}")

    for rel in sorted(ds):
        if not owned_area(rel) or rel not in stats:
            continue
        if rel in d0 and rel in dp:
            same(stats[rel], stats0[rel], f"directory {rel}")
        elif parent_of(rel) is not None and owners:
            same(stats[rel], parent_of(rel),
                 f"new directory {rel} (against its directory)")
    for rel in sorted(fs):
        if not owned_area(rel) or rel not in stats:
            continue
        kind = kind_of(rel)
        if kind == "run":
            continue  # log, reports, settings: wherever the sysop puts them
        have = stats[rel]
        if kind in ("flow", "pause"):
            stood_in = kind == "flow" and flow_content(fp, rel)[0] is not None
            if rel in f0 and (rel in fp or stood_in):
                same(have, stats0[rel], f"{kind} file {rel}")
                continue
        if rel.startswith("pkt/") and kind in ("packet", "temp"):
            fig.check(have[2] & 0o037 == 0,
                      f"{label}: {rel} has mode {have[2]:04o}: a packet is "
                      f"neither group-writable nor readable by others")
        if rel in f0 and rel in fp:
            same(have, stats0[rel], f"{rel}", mode=False)
        elif parent_of(rel) is not None and owners:
            same(have, parent_of(rel),
                 f"new {kind} file {rel} (against its directory)",
                 mode=False)


def check_state(fig, label, tree, s0, state, r, final=False, records=True,
                prev=None):
    """Invariants of `state` (after a kill, or after the second run when
    `final`) against S0 and R; the same hold for both. Without `records`
    (a full disk, where a record that cannot be written is a log line),
    requests and the flag file are not checked against their records.
    `prev` is the state the run started from, S0 unless given."""
    check_owners(fig, label, tree, s0, s0 if prev is None else prev, state)
    f0, _ = s0
    fs, _ = state
    fr, _ = r
    slots = {p for p in list(f0) + list(fr) if kind_of(p) == "flow"}
    for slot in sorted(slots):
        data, where = flow_content(fs, slot)
        want = counts(lines_of(fr.get(slot, b"")))
        had = counts(lines_of(f0.get(slot, b"")))
        if data is None:
            fig.check(not want, f"{label}: flow file {slot} is missing "
                      f"but holds entries to keep")
            continue
        have = counts(lines_of(data))
        for line, n in want.items():
            fig.check(have.get(line, 0) >= n,
                      f"{label}: {where} lost the entry {line!r}")
        for line, n in have.items():
            fig.check(n <= had.get(line, 0),
                      f"{label}: {where} holds {line!r} {n} times, "
                      f"{had.get(line, 0)} before")
        fig.check(data == f0.get(slot) or data == b"" or
                  data.endswith(b"\n"),
                  f"{label}: {where} ends in the middle of a line")
    for rel, data in fr.items():
        if kind_of(rel) == "data":
            fig.check(fs.get(rel) == data,
                      f"{label}: {rel} to keep is gone or changed")
    for rel in fs:
        kind = kind_of(rel)
        if rel in f0 or rel in fr:
            continue
        fig.check(kind in ("temp", "packet", "busy", "boxlist", "run",
                           "flag", "pause", "attic"),
                  f"{label}: unexpected new file {rel} ({kind})")
    links = tree.link_addresses()
    for category, rel in tree.pause_list_paths().items():
        before, _ = pause_links(f0.get(rel, b""))
        before &= links
        if not before:
            continue
        if not fig.check(rel in fs, f"{label}: pause list {rel} is gone"):
            continue
        now, ok = pause_links(fs[rel])
        fig.check(ok, f"{label}: pause list {rel} is not well formed")
        for addr in sorted(before - now):
            fig.check(False, f"{label}: pause list {rel} lost {addr}")
    for rel, data in fs.items():
        if kind_of(rel) == "packet":
            fig.check(parse_packet(data) is not None,
                      f"{label}: {rel} is not a complete packet")
    check_status(fig, label, f0, fs, final)
    # A request stands for a paused link: the link is listed before its
    # request appears. Any new packet comes with the flag file.
    lists = {c: pause_links(fs.get(rel, b""))[0]
             for c, rel in tree.pause_list_paths().items()}
    new_packets = [(rel, p) for rel, p in
                   ((rel, parse_packet(data)) for rel, data in fs.items()
                    if kind_of(rel) == "packet" and rel not in f0)
                   if p is not None]
    if not records:
        return
    for rel, p in new_packets:
        category = {b"AreaFix": "echoes", b"AllFix": "fileechoes"}.get(p[2])
        if category and p[0] in links:
            fig.check(p[0] in lists[category],
                      f"{label}: request {rel} from {p[0]} is not in the "
                      f"{category} pause list")
    if new_packets:
        fig.check("prog/ostrel.flg" in fs,
                  f"{label}: packets wait without the flag file")


def check_attic(fig, label, tree, s0, state):
    """With an attic, each file a kill took is in its place (its line kept)
    or in the attic with its journal record; never neither, and nothing in
    the attic without a record. The housekeeping's files are deleted."""
    f0, _ = s0
    fs, _ = state
    kept = {}  # original path -> the attic's file, as relative paths
    for rel, data in fs.items():
        if not rel.startswith("attic/") or os.path.basename(rel) != "journal":
            continue
        where = os.path.dirname(rel)
        for line in data.decode("latin-1").splitlines():
            fields = line.split(" ")
            if len(fields) == 7 and fields[0] == "kill":
                original = os.path.relpath(
                    harness.journal_field(fields[3]), tree.root)
                kept[original] = (where + "/" +
                                  harness.journal_field(fields[4]))
    recorded = set(kept.values())
    for rel in fs:
        name = os.path.basename(rel)
        # The run's own records beside the kept files: the journal, the
        # requests it sent, the link's notice and the kill report.
        if (rel.startswith("attic/") and name not in ("journal", "requests")
                and not name.startswith(("notice.txt", "killed.txt"))):
            fig.check(rel in recorded,
                      f"{label}: {rel} is in the attic without its record")
    for rel, data in f0.items():
        if kind_of(rel) != "data" or rel in fs or \
                rel.split("/", 1)[0] in ("bad", "tmp"):
            continue
        there = kept.get(rel)
        fig.check(there is not None and fs.get(there) == data,
                  f"{label}: {rel} is neither in its place nor in the attic")


def check_status(fig, label, f0, fs, final):
    """The status file is there, and either the one the run started with or
    a complete new one; after a run that got to its end, a new one."""
    if not fig.check(STATUS_REL in fs, f"{label}: the status file is gone"):
        return
    data = fs[STATUS_REL]
    if data == f0.get(STATUS_REL):
        fig.check(not final, f"{label}: the run left the old status file")
        return
    problems = status_file.check(data)
    fig.check(not problems, f"{label}: the status file is not whole: "
              + "; ".join(problems[:3]))


def packets_of(files):
    out = []
    for rel, data in files.items():
        if kind_of(rel) == "packet":
            p = parse_packet(data)
            if p is not None:
                out.append(p)
    return out


def killed_something(s0, sk):
    """True when the killed run deleted a file or cut a flow-file line."""
    f0, _ = s0
    fk, _ = sk
    for rel, data in f0.items():
        kind = kind_of(rel)
        if kind == "data" and rel not in fk:
            return True
        if kind == "flow":
            now, _ = flow_content(fk, rel)
            if now is None:
                return True
            have = counts(lines_of(now))
            for line, n in counts(lines_of(data)).items():
                if have.get(line, 0) < n:
                    return True
    return False


def compare_final(fig, label, tree, s0, sk, s2, r, records=True):
    """The second run's result against the uninterrupted run's."""
    check_state(fig, label, tree, s0, s2, r, final=True, records=records,
                prev=sk)
    f2, _ = s2
    fr, _ = r
    exact = not killed_something(s0, sk)
    if exact:
        # Nothing was killed yet: the outbound must be exactly R's.
        for rel in sorted(set(fr) | set(f2)):
            kind = kind_of(rel)
            if kind in ("flow", "data"):
                fig.check(f2.get(rel) == fr.get(rel),
                          f"{label}: {rel} differs from an uninterrupted run")
        for category, rel in tree.pause_list_paths().items():
            fig.check(pause_links(f2.get(rel, b""))[0] ==
                      pause_links(fr.get(rel, b""))[0],
                      f"{label}: pause list {rel} differs from an "
                      f"uninterrupted run")
    want = packets_of(fr)
    have = packets_of(f2)
    for p in want:
        if p in have:
            have.remove(p)
        elif exact:
            fig.check(False, f"{label}: packet to {p[2]!r} ({p[4]!r}) of an "
                      f"uninterrupted run is missing")
        else:
            fig.lost_packets_after_kill += 1
    fig.duplicate_packets += len(have)
    # Requests stand for paused links: each one's link should be listed.
    lists = {c: pause_links(f2.get(rel, b""))[0]
             for c, rel in tree.pause_list_paths().items()}
    for p in packets_of(f2):
        category = {b"AreaFix": "echoes", b"AllFix": "fileechoes"}.get(p[2])
        if category and p[0] not in lists[category]:
            fig.unrecorded_requests += 1
    if packets_of(f2) and "prog/ostrel.flg" not in f2:
        fig.flag_missing += 1
    fig.debris += sum(1 for rel in f2 if kind_of(rel) in ("temp", "boxlist")
                      and rel not in fr)


def remove_stale_flags(fig, root, s0):
    """Removes busy and call flags the killed run left (not S0's)."""
    f0, _ = s0
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            rel = os.path.relpath(os.path.join(dirpath, name), root)
            if kind_of(rel) == "busy" and rel not in f0:
                os.unlink(os.path.join(dirpath, name))
                fig.stale_flags += 1


class Experiment:
    """One tree: its S0, its uninterrupted result R and the call trace.

    The tree's control file and flow files name absolute paths, as a real
    outbound's do, so every run happens at the same place: the tree is
    built there once, kept aside, and put back before each run.
    """

    def __init__(self, work, exe, runner, variant=None):
        self.work = work
        self.runner = runner
        self.live = os.path.join(work, "live")
        self.pristine = os.path.join(work, "pristine")
        self.tree = Tree(self.live, exe, variant)
        self.s0 = snapshot(self.live)
        self.day = harness.today_day_number()
        copy_tree(self.live, self.pristine)
        self.trace = runner.count_calls(self.live,
                                        os.path.join(work, "trace.txt"))
        self.r = snapshot(self.live)

    @property
    def calls(self):
        return len(self.trace)

    def reset(self):
        shutil.rmtree(self.live)
        copy_tree(self.pristine, self.live)

    def changing_points(self, writes=False):
        """Kill points that leave distinct states: call 1, and every call
        right after one that changes a file other than the log. Without
        `writes`, points right after a buffered write are left out too:
        the data reaches the file only when the stream is closed."""
        log = os.path.join(self.live, "prog", "ostrel.log")
        points = [1]
        writing = set()
        for i, (_, function, mode, path) in enumerate(self.trace[:-1]):
            if path == log or path.startswith(("pipe:", "/dev/")):
                continue
            opens = function.startswith(("fopen", "open"))
            if opens and mode != "w" and not set(mode) & set("wa+"):
                continue
            if opens:
                writing.add(path)
            if function in ("fclose", "close"):
                if path not in writing:
                    continue
                writing.discard(path)
            if function in ("fwrite", "fputs", "fputc", "write") \
                    and not writes:
                continue
            points.append(i + 2)
        return points

    def audit(self, fig):
        """Runs once with the durability audit; notes unsynced publishes."""
        self.reset()
        path = os.path.join(self.work, "audit.txt")
        if os.path.exists(path):
            os.unlink(path)
        proc = self.runner.run(self.live, audit=path)
        fig.check(proc.returncode == 0, "audited run failed")
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    _, src, dst = line.split()
                    fig.unsynced.add(os.path.relpath(dst, self.live))

    def kill_at(self, fig, n, keep_failures=None):
        """Kills a run before call `n`, checks, runs again and compares.
        Returns False when the run ended before call `n`."""
        if harness.today_day_number() != self.day:
            return True  # midnight passed: ages moved, skip this point
        self.reset()
        proc = self.runner.run(self.live, crash_at=n)
        if proc.returncode == 0:
            return False
        before = len(fig.violations)
        if n - 1 < len(self.trace):
            call = self.trace[n - 1]
            label = (f"kill before call {n} ({call[1]} "
                     f"{os.path.relpath(call[3], self.live) if call[3].startswith('/') else call[3]})")
            kind = call[1]
        else:
            label, kind = f"kill before call {n}", "?"
        fig.kills += 1
        fig.by_call[kind] = fig.by_call.get(kind, 0) + 1
        fig.check(proc.returncode == -9,
                  f"{label}: run ended with {proc.returncode}, not SIGKILL: "
                  f"{proc.stderr[-2000:]!r}")
        sk = snapshot(self.live)
        check_state(fig, label, self.tree, self.s0, sk, self.r, final=False)
        if self.tree.variant["attic"]:
            check_attic(fig, label, self.tree, self.s0, sk)
        remove_stale_flags(fig, self.live, self.s0)
        second = self.runner.run(self.live)
        fig.second_runs += 1
        fig.check(second.returncode == 0 and b"ERROR" not in second.stderr
                  and b"runtime error" not in second.stderr,
                  f"{label}: second run failed with {second.returncode}: "
                  f"{second.stdout[-500:]!r} {second.stderr[-2000:]!r}")
        s2 = snapshot(self.live)
        if harness.today_day_number() == self.day:
            compare_final(fig, label + ", then a full run", self.tree,
                          self.s0, sk, s2, self.r)
        if len(fig.violations) > before and keep_failures is not None:
            kept = os.path.join(keep_failures, f"failed-k{n}")
            shutil.rmtree(kept, ignore_errors=True)
            copy_tree(self.live, kept)
        return True


def new_workdir(prefix="ostrel-crash-"):
    """A fresh directory for one experiment. As root it is the mailer's,
    as a node's spool is: a root run acts as the mailer's user, who must
    reach the tree and may keep the log beside it."""
    work = os.path.realpath(tempfile.mkdtemp(prefix=prefix))
    owner = mailer_owner()
    if owner is not None:
        os.chmod(work, 0o755)
        os.chown(work, *owner)
    return work

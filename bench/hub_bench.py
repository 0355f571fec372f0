#!/usr/bin/env python3
"""Hub outbound benchmark for ostrelx.

Generates a BinkleyTerm-style hub outbound (links over nets, nodes, points and a
second zone; flow files with echomail bundles, file echoes with their TICs,
plain files, missing and sent entries; netmail; file boxes), then times

  * reference_walker (bench/reference_walker.cpp): reads every flow file once
    and stat()s every listed file once -- the floor; and with --protocol,
    which adds the busy flags of every link and a read of every listed TIC
    (work a run cannot leave out), for comparison;
  * ostrelx -n (nokill mode) on the same outbound, and on one twice its size;
  * ostrelx in kill mode on a fresh copy, against its floor: exactly the
    deletions and writes it made, replayed minimally on a second copy (each
    file written to a temporary name, synced, renamed over);
  * ostrelx (a kill run with nothing old) on a sorted ("S") link whose flow file holds N shuffled
    file+TIC pairs, against N/2 pairs (ordering of flow files);
  * bounded memory: ostrelx -n and a kill run on a flow file holding one 400 MiB line (sparse),
    their peak RSS and the log's growth for the line; on a sorted link of 2,000,000
    entries, their peak RSS; and on a file box of 1,000,000 files, their peak RSS and
    time, also of another ostrelx (--box-baseline, an older build) for comparison.

It prints time ratios and peak memory next to their targets. It reports and
does not gate: the exit status is 0 unless a program crashed or failed.

Usage: bench/hub_bench.py [--quick] [--memory-only] [--links N] [--entries M] [--ostrelx PATH]
                          [--box-files N] [--box-baseline PATH]
"""

import argparse
import collections
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAIN_ZONE, MAIN_NET, MAIN_NODE = 2, 463, 68
DAY = 86400
BUNDLE_DAYS = ("mo", "tu", "we", "th", "fr", "sa", "su")
FLAVOURS = (("f", 60), ("h", 15), ("c", 10), ("d", 5), ("i", 5), ("n", 5))

failures = []  # crashes and failed runs; they make the exit status 1


def say(text=""):
    print(text, flush=True)


def exit_status():
    """0, or 1 after naming the runs that failed."""
    if failures:
        say("FAILED runs: " + "; ".join(failures))
        return 1
    return 0


# ---------------------------------------------------------------- running

class RunResult:
    def __init__(self, seconds, status, maxrss_kib, timed_out, stdout_path):
        self.seconds = seconds
        self.status = status          # exit status, or -signal
        self.maxrss_kib = maxrss_kib
        self.timed_out = timed_out
        self.stdout_path = stdout_path

    @property
    def ok(self):
        return not self.timed_out and self.status == 0

    def output(self):
        try:
            with open(self.stdout_path, "r", errors="replace") as f:
                return f.read()
        except OSError:
            return ""


def run_timed(argv, out_path, timeout):
    """Runs argv with stdout and stderr to out_path; wall time, status and
    the peak RSS of the child (wait4). The child gets its own process group,
    which is killed when the timeout passes."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
    actions = [(os.POSIX_SPAWN_OPEN, 1, out_path, flags, 0o644),
               (os.POSIX_SPAWN_DUP2, 1, 2),
               (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions, setpgroup=0)
    fired = threading.Event()
    lock = threading.Lock()
    reaped = [False]

    def kill():
        with lock:
            if not reaped[0]:
                fired.set()
                try:
                    os.killpg(pid, signal.SIGKILL)
                except OSError:
                    pass

    timer = threading.Timer(timeout, kill)
    timer.daemon = True
    timer.start()
    _, wstatus, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    with lock:
        reaped[0] = True
    timer.cancel()
    if os.WIFSIGNALED(wstatus):
        status = -os.WTERMSIG(wstatus)
    else:
        status = os.WEXITSTATUS(wstatus)
    return RunResult(elapsed, status, usage.ru_maxrss, fired.is_set(), out_path)


TIME_V = "/usr/bin/time"


def run_with_rss(argv, out_path, timeout):
    """One run whose peak RSS is measured with /usr/bin/time -v when present,
    else from the child's rusage (wait4). Returns (RunResult, rss_kib, how)."""
    if os.access(TIME_V, os.X_OK):
        res = run_timed([TIME_V, "-v"] + argv, out_path, timeout)
        text = res.output()
        m = re.search(r"Maximum resident set size \(kbytes\):\s*(\d+)", text)
        sig = re.search(r"Command terminated by signal (\d+)", text)
        code = re.search(r"Command exited with non-zero status (\d+)", text)
        if sig:
            res.status = -int(sig.group(1))
        elif code:
            res.status = int(code.group(1))
        if m:
            return res, int(m.group(1)), "/usr/bin/time -v"
        return res, res.maxrss_kib, "rusage"
    res = run_timed(argv, out_path, timeout)
    return res, res.maxrss_kib, "rusage"


def check(res, what):
    """Notes a crash or a failure; True when the run is usable."""
    if res.timed_out:
        say("  %s: timed out (killed after the time limit)" % what)
        return False
    if res.status != 0:
        kind = "killed by signal %d" % -res.status if res.status < 0 else "exit status %d" % res.status
        say("  %s: FAILED (%s); output:" % (what, kind))
        for line in res.output().strip().splitlines()[-15:]:
            say("    " + line)
        failures.append("%s: %s" % (what, kind))
        return False
    return True


SLOW_RUN = 30.0  # seconds; a warm-up slower than this is followed by one timed run only


def repeats_after(warm_seconds):
    return 1 if warm_seconds is not None and warm_seconds > SLOW_RUN else 3


def best_of(argv, out_path, timeout, what, repeats=3, before=None):
    """Best wall time of `repeats` runs, or None when a run failed."""
    best = None
    for _ in range(repeats):
        if before:
            before()
        res = run_timed(argv, out_path, timeout)
        if not check(res, what):
            return None
        best = res.seconds if best is None else min(best, res.seconds)
    return best


def mib(kib):
    return kib / 1024.0


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return None
    return a / b


def fmt_ratio(r):
    return "n/a" if r is None else "%.2f" % r


def fmt_rss(result):
    if result["rss"] is None:
        return "n/a"
    return "%.1f MiB [%s]" % (mib(result["rss"]), result["rss_how"])


def fmt_secs(s):
    return "n/a" if s is None else "%.3f s" % s


# ---------------------------------------------------------------- building

def build_walker(tmp):
    exe = os.path.join(tmp, "reference_walker")
    src = os.path.join(REPO, "bench", "reference_walker.cpp")
    subprocess.run(["g++", "-O2", "-std=c++17", "-o", exe, src], check=True, timeout=300)
    return exe


def build_ostrelx():
    build = os.path.join(REPO, "build-bench")
    subprocess.run(["cmake", "-S", REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DOSTREL_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL,
                   timeout=600)
    subprocess.run(["cmake", "--build", build, "-j2"], check=True, stdout=subprocess.DEVNULL,
                   timeout=1800)
    return os.path.join(build, "ostrelx")


# ---------------------------------------------------------------- outbound

def hex_name(net, node):
    return "%04x%04x" % (net, node)


def link_dir(out, zone, net, node, point):
    d = out if zone == MAIN_ZONE else "%s.%03x" % (out, zone)
    if point:
        d = os.path.join(d, hex_name(net, node) + ".pnt")
    return d


def flow_base(out, zone, net, node, point):
    d = link_dir(out, zone, net, node, point)
    return os.path.join(d, "0000%04x" % point if point else hex_name(net, node))


def base32(v, digits):
    def ch(d):
        return chr(ord("0") + d) if d < 10 else chr(ord("A") + d - 10)
    if digits == 2:
        return ch(v // 32) + ch(v % 32)
    return ch(v // 1024) + ch((v % 1024) // 32) + ch(v % 32)


def addr_text(a):
    z, n, f, p = a
    return "%d:%d/%d" % (z, n, f) + (".%d" % p if p else "")


def make_links(count, rng):
    """Link addresses: about 8% in zone 1, 20% points (a third of them the
    hub's own), the rest nodes of zone 2 over several nets."""
    zone1 = max(1, count * 8 // 100)
    points = count * 20 // 100
    nodes = count - zone1 - points
    addrs = []
    k = 0
    while len(addrs) < nodes:
        net, node = 450 + (k // 120) * 7, 1 + (k % 120) * 3
        k += 1
        if (net, node) != (MAIN_NET, MAIN_NODE):
            addrs.append((2, net, node, 0))
    own = points // 3
    for p in range(own):
        addrs.append((2, MAIN_NET, MAIN_NODE, 1 + p))
    for p in range(points - own):
        boss = addrs[(p // 8) % max(1, nodes)]
        addrs.append((2, boss[1], boss[2], 1 + p % 8 + (p // (8 * max(1, nodes))) * 8))
    for k in range(zone1):
        net, node = 100 + k // 60, 1 + k % 60
        addrs.append((1, net, node, (k % 10) + 1 if k % 10 == 9 else 0))
    assert len(set(addrs)) == len(addrs)
    rng.shuffle(addrs)
    return addrs


class Gen:
    """Writes files with given ages and counts what it made."""

    def __init__(self, rng, now):
        self.rng = rng
        self.now = now
        self.files = 0
        self.dirs = set()
        self.counter = 0

    def mkdir(self, d):
        if d not in self.dirs:
            os.makedirs(d, exist_ok=True)
            self.dirs.add(d)

    def unique(self):
        self.counter += 1
        return self.counter

    def write(self, path, data=b"", age=0):
        self.mkdir(os.path.dirname(path))
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        if data:
            os.write(fd, data)
        os.close(fd)
        if age:
            t = self.now - age * DAY - self.rng.randint(0, 600)
            os.utime(path, (t, t))
        self.files += 1


def split_counts(total, n, rng):
    weights = [rng.lognormvariate(0.0, 1.1) for _ in range(n)]
    s = sum(weights)
    counts = [int(w / s * total) for w in weights]
    for i in range(total - sum(counts)):
        counts[i % n] += 1
    return counts


def tic_text(area, name, link, size):
    return ("Area %s\r\nOrigin 2:463/68\r\nFrom 2:463/68\r\nTo %s\r\nFile %s\r\nSize %d\r\n"
            "Desc a file for the hub benchmark\r\nLdesc one line of long description\r\n"
            "Path 2:463/68 0\r\nSeenby 2:463/68\r\nPw secret\r\n"
            % (area, link, name, size)).encode()


def generate(root, links, entries, seed, boxes=True):
    """Builds a hub outbound under root and its control files; returns info."""
    rng = random.Random(seed)
    g = Gen(rng, time.time())
    out = os.path.join(root, "outbound")
    fe = os.path.join(root, "fileecho")
    ticdir = os.path.join(root, "ticout")
    plain = os.path.join(root, "files")
    boxdir = os.path.join(root, "boxes")
    for d in (out, fe, ticdir, plain, boxdir, os.path.join(root, "pkt")):
        g.mkdir(d)

    addrs = make_links(links, rng)
    counts = split_counts(entries, links, rng)
    areas = ["area%02d" % i for i in range(40)]
    pool_size = max(20, entries // 25)
    pool = []  # shared file-echo files: (path, name, size)
    for i in range(pool_size):
        area = rng.choice(areas)
        name = "fe%06d.zip" % i
        size = rng.randint(1, 300) if rng.random() < 0.1 else 0
        path = os.path.join(fe, area, name)
        g.write(path, b"x" * size, age=rng.randint(0, 40))
        pool.append((path, name, size, area))

    stats = collections.Counter()
    ctl_links = []
    flow_files = 0
    for idx, addr in enumerate(addrs):
        z, n, f, p = addr
        atext = addr_text(addr)
        ldir = link_dir(out, z, n, f, p)
        base = flow_base(out, z, n, f, p)
        # fresh links only wait; stale ones hold old bundles and TICs; stale
        # and messy ones also list missing and sent files
        r = rng.random()
        profile = "fresh" if r < 0.70 else ("stale" if r < 0.85 else "messy")
        keep_e = rng.choice((14, 14, 14, 7, 30))
        keep_f = rng.choice((14, 14, 21, 30))
        sort = rng.random() < 0.10
        notify = rng.random() < 0.05

        def fresh_age(keep):
            return rng.randint(0, max(0, keep - 1))

        def age_for(keep):
            if profile == "stale" and rng.random() < 0.35:
                return keep + rng.randint(1, 45)
            return fresh_age(keep)

        lines = []
        left = counts[idx]
        while left > 0:
            r = rng.random()
            if r < 0.45 or (left == 1 and r < 0.75):
                name = "%08x.%s%s" % (g.unique(), rng.choice(BUNDLE_DAYS), rng.choice("0123456789ab"))
                path = os.path.join(ldir, name)
                size = rng.randint(1, 200) if rng.random() < 0.1 else 0
                g.write(path, b"b" * size, age=age_for(keep_e))
                if rng.random() < 0.005:  # listed in another case than on disk
                    path = os.path.join(ldir, name.upper())
                    stats["case"] += 1
                lines.append("^" + path)
                stats["bundle"] += 1
                left -= 1
            elif r < 0.75 and left >= 2:
                if rng.random() < 0.8:
                    # a file of the file area, shared by the links: listed
                    # without a prefix, so a kill only cuts the line
                    fpath, fname, fsize, area = rng.choice(pool)
                    fline = fpath
                else:
                    # a pass-through copy of this link: deleted with its line
                    area = rng.choice(areas)
                    fname = "pt%07d.zip" % g.unique()
                    fsize = 0
                    fpath = os.path.join(fe, "pass", fname)
                    g.write(fpath, b"", age=rng.randint(0, 40))
                    fline = "#" + fpath
                tname = "%08x.tic" % g.unique()
                tpath = os.path.join(ticdir, tname)
                if rng.random() < 0.02:  # a TIC describing another file
                    other = "other%06d.zip" % g.unique()
                    g.write(tpath, tic_text(area, other, atext, 0), age=age_for(keep_f))
                    stats["mismatch"] += 1
                else:
                    g.write(tpath, tic_text(area, fname, atext, fsize), age=age_for(keep_f))
                    stats["pair"] += 1
                lines.append(fline)
                lines.append("^" + tpath)
                left -= 2
            elif r < 0.76:
                tname = "%08x.tic" % g.unique()
                tpath = os.path.join(ticdir, tname)
                g.write(tpath, tic_text("area00", "lost%06d.zip" % g.unique(), atext, 0),
                        age=age_for(keep_f))
                lines.append("^" + tpath)
                stats["lone tic"] += 1
                left -= 1
            elif r < 0.77:
                name = "%08x.pkt" % g.unique()
                path = os.path.join(ldir, name)
                g.write(path, b"p" * 60, age=fresh_age(keep_e))
                lines.append("^" + path)
                stats["packet"] += 1
                left -= 1
            elif r < 0.87 or profile == "fresh":
                name = "f%07d.dat" % g.unique()
                path = os.path.join(plain, name)
                g.write(path, b"", age=rng.randint(0, 60))
                lines.append(path)
                stats["plain"] += 1
                left -= 1
            elif r < 0.95:
                kind = rng.random()
                if kind < 0.5:
                    path = os.path.join(ldir, "%08x.%s1" % (g.unique(), rng.choice(BUNDLE_DAYS)))
                    lines.append("^" + path)
                elif kind < 0.8:
                    path = os.path.join(fe, rng.choice(areas), "gone%06d.zip" % g.unique())
                    lines.append("#" + path)
                elif kind < 0.95:
                    lines.append(os.path.join(plain, "gone%07d.dat" % g.unique()))
                else:
                    lines.append("^" + os.path.join(root, "nowhere", "x%06d.zip" % g.unique()))
                stats["missing"] += 1
                left -= 1
            else:
                path = os.path.join(ldir, "%08x.%s2" % (g.unique(), rng.choice(BUNDLE_DAYS)))
                lines.append("~" + path)
                stats["sent"] += 1
                left -= 1

        if sort:
            rng.shuffle(lines)
        # Spread the lines over one to three flavours.
        nflav = 1 if len(lines) < 30 else rng.choice((1, 1, 2, 3))
        flavours = []
        while len(flavours) < nflav:
            fl = rng.choices([x for x, _ in FLAVOURS], [w for _, w in FLAVOURS])[0]
            if fl not in flavours:
                flavours.append(fl)
        chunks = [[] for _ in flavours]
        i = 0
        while i < len(lines):
            # keep a file and its TIC together
            take = 2 if not sort and i + 1 < len(lines) and \
                lines[i + 1].endswith(".tic") and not lines[i].endswith(".tic") else 1
            chunks[rng.randrange(len(chunks))].extend(lines[i:i + take])
            i += take
        crlf = rng.random() < 0.2
        upper = rng.random() < 0.02
        for fl, chunk in zip(flavours, chunks):
            if not chunk:
                continue
            path = base + "." + fl + "lo"
            if upper:
                d, b = os.path.split(path)
                path = os.path.join(d, b.upper())
            eol = "\r\n" if crlf else "\n"
            g.write(path, (eol.join(chunk) + eol).encode())
            flow_files += 1
        unused = [fl for fl, _ in FLAVOURS if fl not in flavours]
        if unused and rng.random() < 0.01:
            g.write(base + "." + unused[0] + "lo", b"")  # an empty flow file
            stats["empty flow"] += 1

        netmail_days = None
        if rng.random() < 0.5:
            netmail_days = rng.choice((7, 14, 30))
        if rng.random() < 0.06:
            nage = 40 if profile == "stale" else rng.randint(0, 5)
            g.write(base + rng.choice((".out", ".hut", ".cut")), b"n" * 120, age=nage)
            stats["netmail"] += 1
        if rng.random() < 0.005:
            g.write(base + ".bsy", b"")
            stats["busy"] += 1
        if boxes and rng.random() < 0.03:
            kind = rng.choice(("base", "baseh", "dotted", "domain"))
            if kind == "base":
                bname = base32(z, 2) + base32(n, 3) + base32(f, 3) + "." + base32(p, 2)
            elif kind == "baseh":
                bname = base32(z, 2) + base32(n, 3) + base32(f, 3) + "." + base32(p, 2) + "H"
            elif kind == "dotted":
                bname = "%d.%d.%d.%d" % (z, n, f, p)
            else:
                bname = "fidonet.%d.%d.%d.%d.%s" % (z, n, f, p, rng.choice(("normal", "hold", "crash")))
            for _ in range(rng.randint(1, 4)):
                ext = rng.choice(("zip", "mo0", "tu1", "txt"))
                g.write(os.path.join(boxdir, bname, "box%06d.%s" % (g.unique(), ext)), b"",
                        age=age_for(keep_e))
            stats["box"] += 1

        flags = ("S" if sort else "") + ("N" if notify else "")
        echo = ("U" if profile == "stale" and rng.random() < 0.1 else "") + str(keep_e)
        line = "LINK %s%s -- %s -- %d" % (flags, atext, echo, keep_f)
        if netmail_days:
            line += " %d" % netmail_days
        ctl_links.append(line)

    ctl = os.path.join(root, "ostrel.ctl")
    write_ctl(ctl, root, ctl_links, boxes=boxes)
    ctl_noboxes = os.path.join(root, "ostrel-noboxes.ctl")
    write_ctl(ctl_noboxes, root, ctl_links, boxes=False)
    return {"root": root, "outbound": out, "ctl": ctl, "ctl_noboxes": ctl_noboxes, "links": links,
            "files": g.files, "flow_files": flow_files, "stats": stats}


def write_ctl(path, root, link_lines, boxes=True, showdesc=True, killedinfo=True):
    head = [
        "ADDRESS         2:463/68",
        "OUTBOUND        %s" % os.path.join(root, "outbound"),
        "PKTDIR          %s" % os.path.join(root, "pkt"),
        "LOG             %s" % os.path.join(root, "ostrel.log"),
        "REPORT          %s" % os.path.join(root, "report.txt"),
    ]
    if killedinfo:
        head.append("KILLEDINFO      %s" % os.path.join(root, "killed.txt"))
    head.append("FLAG            %s" % os.path.join(root, "ostrel.flg"))
    if boxes:
        head.append("BOXES           %s" % os.path.join(root, "boxes"))
    if showdesc:
        head.append("SHOWDESC        2")
    head += [
        "CLEARNOTEXIST   YES",
        "CLEARSENT       YES",
        "KILLLOSTTICS    YES",
        "SHOWTOTAL       YES",
        "NOTIFYSYSOP     NO",
        "AREAFIX         AreaFix  %PAUSE  -*",
        "ALLFIX          AllFix   %PAUSE  -*",
    ]
    with open(path, "w") as f:
        f.write("\n".join(head + link_lines) + "\n")


def clear_run_files(root):
    for name in ("ostrel.log", "report.txt", "killed.txt", "ostrel.flg"):
        try:
            os.unlink(os.path.join(root, name))
        except FileNotFoundError:
            pass


def log_summary(root):
    try:
        with open(os.path.join(root, "ostrel.log"), "r", errors="replace") as f:
            text = f.read()
    except OSError:
        return 0, 0
    return text.count("\n"), text.count("Scanning outbound for ")


def walker_counts(res):
    m = re.search(r"flow files (\d+), entries (\d+), found (\d+), missing (\d+), bytes (\d+)",
                  res.output())
    return tuple(int(x) for x in m.groups()) if m else None


# ---------------------------------------------------------------- kill floor

RUN_LOG = "ostrel.log"


def tree_state(root):
    """{relative path: (size, mtime in ns)} of every file below `root`
    except the log, which a run appends to rather than writes."""
    state = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if rel == RUN_LOG:
                continue
            st = os.lstat(path)
            state[rel] = (st.st_size, st.st_mtime_ns)
    return state


def kill_work(before, after_root):
    """What a kill run did, from the tree before it (`before`, a
    tree_state) and the tree after it: the files it deleted, and the files
    it wrote (rewritten flow files, new packets, lists and reports) with
    their contents."""
    after = tree_state(after_root)
    deleted = sorted(r for r in before if r not in after)
    written = []
    for rel in sorted(after):
        if before.get(rel) != after[rel]:
            with open(os.path.join(after_root, rel), "rb") as f:
                written.append((rel, f.read()))
    return deleted, written


def next_hundredth(last):
    """Waits, a millisecond at a time, until the clock's hundredth of a
    second is not `last`; returns it. A packet's name and MSGID come from
    the clock, one per hundredth, so that no later run repeats them."""
    while True:
        tick = int(time.time() * 100)
        if tick != last:
            return tick
        time.sleep(0.001)


def replay_kill(root, deleted, written, serial_clock=False):
    """The floor of a kill run: exactly its deletions and writes, done
    minimally on a copy of the outbound it ran on; each file written to a
    temporary name, synced, and renamed over. With `serial_clock`, each
    packet waits for a hundredth of its own, as the run's must. Seconds
    taken."""
    t0 = time.perf_counter()
    for rel in deleted:
        os.unlink(os.path.join(root, rel))
    tick = None
    for rel, data in written:
        if serial_clock and rel.endswith(".pkt"):
            tick = next_hundredth(tick)
        path = os.path.join(root, rel)
        temp = path + ".replay"
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, data)
        os.fsync(fd)
        os.close(fd)
        os.rename(temp, path)
    return time.perf_counter() - t0


# ---------------------------------------------------------------- ordering

def strip_all_prefixes(s):
    return s[1:] if s[:1] in ("#", "^", "~") else s


def is_bundle_ext(ext):
    return len(ext) == 3 and ext[:2].lower() in BUNDLE_DAYS


def tic_file_value(path):
    try:
        with open(path, "rb") as f:
            for raw in f:
                line = raw.decode("latin-1").rstrip("\r\n")
                if line[:5].lower() == "file ":
                    return line[5:].lstrip(" \t\r")
    except OSError:
        return None
    return None


def four_pass_order(records):
    """The ordering of flow files: packets, bundles, each TIC after its file,
    the rest; records stay as they are."""
    written = [False] * len(records)
    out = []

    def emit(i):
        written[i] = True
        out.append(records[i])

    for i, r in enumerate(records):
        if r[-4:].lower() == ".pkt":
            emit(i)
    for i, r in enumerate(records):
        if not written[i] and is_bundle_ext(r[-3:]) and r[-4:-3] == ".":
            emit(i)
    by_name = collections.defaultdict(collections.deque)
    for i, r in enumerate(records):
        if r[-3:].lower() != "tic":
            by_name[strip_all_prefixes(r).rsplit("/", 1)[-1].lower()].append(i)
    for i, r in enumerate(records):
        if written[i] or r[-3:].lower() != "tic" or r[-4:-3] != ".":
            continue
        value = tic_file_value(strip_all_prefixes(r))
        if value is None:
            continue
        q = by_name.get(value.lower())
        while q and written[q[0]]:
            q.popleft()
        if q:
            emit(q.popleft())
            emit(i)
    for i in range(len(records)):
        if not written[i]:
            emit(i)
    return out


def ordering_bench(root, ostrelx, pairs, timeout, seed):
    rng = random.Random(seed + 7)
    g = Gen(rng, time.time())
    fe = os.path.join(root, "fileecho", "ordr")
    ticdir = os.path.join(root, "ticout")
    outdir = os.path.join(root, "bundles")
    items = []  # lines of pair i, with an occasional bundle, packet or lone TIC
    for i in range(pairs):
        name = "o%06d.zip" % i
        fpath = os.path.join(fe, name)
        tpath = os.path.join(ticdir, "%08x.tic" % (i + 1))
        g.write(fpath, b"", age=rng.randint(0, 5))
        told = name.upper() if i % 100 == 30 else name  # case does not matter
        g.write(tpath, tic_text("ordr", told, "2:463/52", 0), age=rng.randint(0, 5))
        item = ["#" + fpath, "^" + tpath]
        if i % 100 == 0:
            b = os.path.join(outdir, "%08x.%s0" % (i, BUNDLE_DAYS[i % 7]))
            g.write(b, b"", age=rng.randint(0, 5))
            item.append("^" + b)
        if i % 200 == 50:
            b = os.path.join(outdir, "%08x.pkt" % i)
            g.write(b, b"", age=rng.randint(0, 5))
            item.append("^" + b)
        if i % 200 == 150:
            b = os.path.join(ticdir, "lone%04x.tic" % i)
            g.write(b, tic_text("ordr", "notlisted%06d.zip" % i, "2:463/52", 0),
                    age=rng.randint(0, 5))
            item.append("^" + b)
        items.append(item)
    results = {}
    for n in (pairs // 2, pairs):
        sub = os.path.join(root, "p%d" % n)
        os.makedirs(os.path.join(sub, "outbound"))
        os.makedirs(os.path.join(sub, "pkt"))
        lines = [x for item in items[:n] for x in item]
        rng.shuffle(lines)
        content = ("\n".join(lines) + "\n").encode()
        flow = os.path.join(sub, "outbound", "01cf0034.flo")
        ctl = os.path.join(sub, "ostrel.ctl")
        write_ctl(ctl, sub, ["LINK S2:463/52 -- 14 -- 14"], boxes=False)

        def restore(flow=flow, content=content, sub=sub):
            with open(flow, "wb") as f:
                f.write(content)
            clear_run_files(sub)

        # A kill run: nothing is old enough to kill, so it only orders (a
        # nokill run leaves the flow file as it is).
        argv = [ostrelx, ctl]
        outp = os.path.join(sub, "stdout.txt")
        restore()
        res, rss, how = run_with_rss(argv, outp, timeout)
        if not check(res, "ostrelx, %d shuffled pairs" % n):
            results[n] = (None, rss, None)
            break
        reps = repeats_after(res.seconds)
        best = best_of(argv, outp, timeout, "ostrelx, %d shuffled pairs" % n, repeats=reps,
                       before=restore)
        with open(flow, "r", errors="replace") as f:
            got = [l.rstrip("\r\n") for l in f if l.strip("\r\n")]
        same = got == four_pass_order(lines)
        results[n] = (best, rss, same)
        say("  %d pairs: %s (best of %d), peak RSS %.1f MiB [%s], result equals the four-pass "
            "order: %s" % (n, fmt_secs(best), reps, mib(rss), how, "yes" if same else "NO"))
        if best is None:
            break
    return results


# ---------------------------------------------------------------- bounded memory

MEMORY_TARGET_MIB = 64


def log_size(root):
    """Bytes and lines of the log under `root` (0, 0 when there is none)."""
    try:
        with open(os.path.join(root, "ostrel.log"), "rb") as f:
            data = f.read()
    except OSError:
        return 0, 0
    return len(data), data.count(b"\n")


def memory_run(root, ctl, ostrelx, args, timeout, what):
    """One run with a fresh log: (RunResult, peak RSS in KiB, how, log bytes,
    log lines), or None when it failed."""
    clear_run_files(root)
    out = os.path.join(root, "stdout.txt")
    res, rss, how = run_with_rss([ostrelx, ctl] + args, out, timeout)
    if not check(res, what):
        return None
    size, lines = log_size(root)
    return res, rss, how, size, lines


def long_line_bench(root, ostrelx, size, timeout):
    """A flow file holding one line of `size` bytes, sparse (a hole between
    its two ends: no disk used), between an old and a fresh bundle; ostrelx
    -n and a kill run, each against the same outbound without the line, so
    that the log's growth is the line's alone. The kill run writes the line
    into the rebuilt flow file (`size` bytes of disk, freed after).
    Returns {mode: (seconds, rss KiB, how, log growth bytes, lines)}."""
    start = b"/files/" + b"x" * 40
    end = b"z.zip"

    def setup(with_line):
        shutil.rmtree(root, ignore_errors=True)
        g = Gen(random.Random(1), time.time())
        out = os.path.join(root, "outbound")
        g.mkdir(os.path.join(root, "pkt"))
        old = os.path.join(out, "00000001.mo0")
        fresh = os.path.join(out, "00000002.tu0")
        g.write(old, b"b" * 100, age=30)
        g.write(fresh, b"b" * 100, age=1)
        with open(os.path.join(out, "01cf0034.flo"), "wb") as f:
            f.write(("^%s\n" % old).encode())
            if with_line:
                f.write(start)
                f.seek(size - len(start) - len(end), os.SEEK_CUR)
                f.write(end + b"\n")
            f.write(("^%s\n" % fresh).encode())
        ctl = os.path.join(root, "ostrel.ctl")
        write_ctl(ctl, root, ["LINK 2:463/52 -- 14 -- 14"], boxes=False,
                  showdesc=False)
        return ctl

    results = {}
    for mode, args in (("nokill", ["-n"]), ("kill", [])):
        if mode == "kill":
            st = os.statvfs(os.path.dirname(root))
            if st.f_bavail * st.f_frsize < size + (1 << 30):
                say("  kill run: skipped (the rebuilt flow file needs %.1f GiB of disk)"
                    % (size / 2.0 ** 30 + 1))
                continue
        base = memory_run(root, setup(False), ostrelx, args, timeout,
                          "ostrelx %s, without the long line" % mode)
        run = memory_run(root, setup(True), ostrelx, args, timeout,
                         "ostrelx %s, one %d MiB line" % (mode, size >> 20))
        if base is None or run is None:
            continue
        res, rss, how, log_bytes, log_lines = run
        grown = (log_bytes - base[3], log_lines - base[4])
        results[mode] = (res.seconds, rss, how) + grown
        say("  %s: %s, peak RSS %.1f MiB [%s]; the log grew by %d lines, %d bytes for "
            "the line" % (mode, fmt_secs(res.seconds), mib(rss), how, grown[1], grown[0]))
    shutil.rmtree(root, ignore_errors=True)
    return results


def sorted_link_bench(root, ostrelx, entries, timeout, seed):
    """A sorted link ("S") whose flow file lists `entries` shuffled entries
    (bundles and files of a pool of fresh ones, and a few packets); nothing
    is old, so each run only orders it (or leaves it in its order) and
    reads it: ostrelx -n, then a kill run.
    Returns {mode: (seconds, rss KiB, how, left in its order)}."""
    rng = random.Random(seed + 11)
    g = Gen(rng, time.time())
    out = os.path.join(root, "outbound")
    files = os.path.join(root, "files")
    g.mkdir(os.path.join(root, "pkt"))
    pool = []
    for i in range(1000):
        bundle = os.path.join(out, "%08x.%s0" % (i, BUNDLE_DAYS[i % 7]))
        g.write(bundle, b"", age=rng.randint(0, 5))
        pool.append("^" + bundle)
        plain = os.path.join(files, "f%06d.zip" % i)
        g.write(plain, b"", age=rng.randint(0, 5))
        pool.append(plain)
    for i in range(10):
        packet = os.path.join(out, "%08x.pkt" % (0x1000 + i))
        g.write(packet, b"p" * 60, age=0)
        pool.append("^" + packet)
    flow = os.path.join(out, "01cf0034.flo")
    with open(flow, "w") as f:
        left = entries
        while left > 0:
            n = min(left, 100000)
            f.write("".join(rng.choice(pool) + "\n" for _ in range(n)))
            left -= n
    before = os.stat(flow)
    ctl = os.path.join(root, "ostrel.ctl")
    write_ctl(ctl, root, ["LINK S2:463/52 -- 14 -- 14"], boxes=False, showdesc=False)
    say("  flow file: %d entries, %.1f MiB" % (entries, before.st_size / 2.0 ** 20))
    results = {}
    for mode, args in (("nokill", ["-n"]), ("kill", [])):
        run = memory_run(root, ctl, ostrelx, args, timeout,
                         "ostrelx %s, sorted link of %d entries" % (mode, entries))
        if run is None:
            continue
        res, rss, how, _, lines = run
        with open(os.path.join(root, "ostrel.log"), "r", errors="replace") as f:
            left_alone = "left in its order" in f.read()
        after = os.stat(flow)
        unchanged = (after.st_size, after.st_mtime_ns) == (before.st_size, before.st_mtime_ns)
        results[mode] = (res.seconds, rss, how, left_alone)
        say("  %s: %s, peak RSS %.1f MiB [%s]; log %d lines, says it is left in its "
            "order: %s, flow file unchanged: %s"
            % (mode, fmt_secs(res.seconds), mib(rss), how, lines,
               "yes" if left_alone else "no", "yes" if unchanged else "no"))
    shutil.rmtree(root, ignore_errors=True)
    return results


def make_box(box, files):
    """`files` empty echomail bundles, 20 days old, in the directory `box`.
    Empty: a file with bytes costs the disk a block to write and to free
    again, which would be timed as the kill run's."""
    os.makedirs(box, exist_ok=True)
    stamp = time.time() - 20 * DAY
    for i in range(files):
        name = "%08x.%s%d" % (i, BUNDLE_DAYS[i % 7], i % 10)
        fd = os.open(os.path.join(box, name), os.O_WRONLY | os.O_CREAT, 0o644)
        os.utime(fd, (stamp, stamp))
        os.close(fd)


def box_bench(root, programs, files, timeout):
    """A file box of link 2:463/52 holding `files` old bundles, which the
    link (echoes kept 14 days) is to lose: ostrelx -n lists and keeps them,
    a kill run deletes them; each of `programs` ((label, path)) in turn, the
    box made anew for each kill run. KILLEDINFO is not set: a block of
    empty files only is held whole, to be taken back at the link's end.
    Returns {(label, mode): (seconds, rss KiB, how, files left in the box)}."""
    box = os.path.join(root, "boxes", "2.463.52.0")
    for d in ("outbound", "pkt"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    ctl = os.path.join(root, "ostrel.ctl")
    write_ctl(ctl, root, ["LINK 2:463/52 -- 14 -- 14"], showdesc=False, killedinfo=False)
    results = {}
    for mode, args in (("nokill", ["-n"]), ("kill", [])):
        for label, ostrelx in programs:
            if not os.path.isdir(box) or len(os.listdir(box)) != files:
                shutil.rmtree(box, ignore_errors=True)
                t0 = time.time()
                make_box(box, files)
                say("  box of %d files made in %.1f s" % (files, time.time() - t0))
            run = memory_run(root, ctl, ostrelx, args, timeout,
                             "ostrelx %s (%s), box of %d files" % (mode, label, files))
            if run is None:
                continue
            res, rss, how, _, lines = run
            left = len(os.listdir(box))
            results[(label, mode)] = (res.seconds, rss, how, left)
            say("  %s, %s: %s, peak RSS %.1f MiB [%s]; log %d lines, files left in the box: %d"
                % (label, mode, fmt_secs(res.seconds), mib(rss), how, lines, left))
    shutil.rmtree(root, ignore_errors=True)
    return results


def box_summary(files, labels, res):
    for mode in ("nokill", "kill"):
        r = res.get((labels[0], mode))
        if r is None:
            say("box of %d files, %s: no figure" % (files, mode))
            continue
        line = ("peak RSS, box of %d files, %s: %.1f MiB (target under %d MiB); %s"
                % (files, mode, mib(r[1]), MEMORY_TARGET_MIB, fmt_secs(r[0])))
        before = res.get((labels[-1], mode)) if len(labels) > 1 else None
        if before is not None:
            line += ("; %s: %.1f MiB, %s; RSS ratio %s, time ratio %s"
                     % (labels[-1], mib(before[1]), fmt_secs(before[0]),
                        fmt_ratio(ratio(r[1], before[1])), fmt_ratio(ratio(r[0], before[0]))))
        say(line)


def memory_summary(long_size, long_res, sorted_entries, sorted_res):
    for mode in ("nokill", "kill"):
        r = long_res.get(mode)
        if r is None:
            say("one %d MiB line, %s: no figure" % (long_size >> 20, mode))
            continue
        say("peak RSS, one %d MiB line, %s: %.1f MiB (target under %d MiB)"
            % (long_size >> 20, mode, mib(r[1]), MEMORY_TARGET_MIB))
        say("log growth for the %d MiB line, %s: %d lines, %d bytes (target: at most "
            "one short line)" % (long_size >> 20, mode, r[4], r[3]))
    for mode in ("nokill", "kill"):
        r = sorted_res.get(mode)
        if r is None:
            say("sorted link of %d entries, %s: no figure" % (sorted_entries, mode))
            continue
        say("peak RSS, sorted link of %d entries, %s: %.1f MiB (target under %d MiB); "
            "left in its order: %s" % (sorted_entries, mode, mib(r[1]), MEMORY_TARGET_MIB,
                                       "yes" if r[3] else "no"))


# ---------------------------------------------------------------- main

def measure_outbound(info, walker, ostrelx, timeout, tmp, skip_ostrelx=False,
                     rounds=5):
    """The walker, the walker with the protocol and ostrelx -n on one
    outbound: after a warm-up of each, `rounds` rounds of one run of each in
    turn, and the best of each. Taking them in turn puts the machine's
    drift (other guests, the page cache) on all three alike."""
    root, out = info["root"], info["outbound"]
    wout = os.path.join(tmp, "walker.txt")
    oout = os.path.join(tmp, "ostrelx.txt")
    res = run_timed([walker, out], wout, timeout)  # warm-up
    check(res, "reference walker")
    before = walker_counts(res)
    say("  reference walker: %s" % res.output().strip())
    result = {"walker": None, "protocol": None, "nokill": None, "rss": None,
              "rss_how": "", "intact": None, "counts": before, "timed_out": False}
    programs = [("walker", [walker, out], "reference walker", None),
                ("protocol", [walker, "--protocol", out], "reference walker --protocol",
                 None)]
    argv = [ostrelx, info["ctl"], "-n"]
    nlines = nscans = 0
    if skip_ostrelx:
        say("  ostrelx -n: skipped (the smaller outbound already ran out of time)")
    else:
        clear_run_files(root)
        res, rss, how = run_with_rss(argv, oout, timeout)  # warm-up, measures memory
        nlines, nscans = log_summary(root)
        if check(res, "ostrelx -n"):
            result["rss"], result["rss_how"] = rss, how
            if res.seconds <= SLOW_RUN:
                programs.append(("nokill", argv, "ostrelx -n", lambda: clear_run_files(root)))
            else:
                result["nokill"] = res.seconds  # too slow to repeat
        else:
            result["timed_out"] = res.timed_out
            say("  ostrelx -n: no figure; when it stopped the log held %d lines, %d of %d "
                "links scanned" % (nlines, nscans, info["links"]))
    run_timed([walker, "--protocol", out], wout, timeout)  # warm-up
    for _ in range(rounds):
        for key, prog_argv, what, before_run in programs:
            best = best_of(prog_argv, wout if key != "nokill" else oout, timeout, what,
                           repeats=1, before=before_run)
            if best is not None and (result[key] is None or best < result[key]):
                result[key] = best
    say("  reference walker: %s; with flags and TIC reads: %s (best of %d rounds)"
        % (fmt_secs(result["walker"]), fmt_secs(result["protocol"]), rounds))
    if result["nokill"] is not None:
        say("  ostrelx -n: %s (best of %d rounds); log %d lines, %d links scanned"
            % (fmt_secs(result["nokill"]), rounds, nlines, nscans))
        if nscans == 0:
            say("  note: ostrelx scanned no link -- the figures say nothing yet")
    res = run_timed([walker, out], wout, timeout)
    after = walker_counts(res)
    result["intact"] = before is not None and after is not None and before[1:] == after[1:]
    say("  listed files unchanged by the nokill runs: %s" % ("yes" if result["intact"] else "NO"))
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--links", type=int, default=2000)
    ap.add_argument("--entries", type=int, default=200000)
    ap.add_argument("--pairs", type=int, default=20000,
                    help="file+TIC pairs of the ordering run (default 20000)")
    ap.add_argument("--ostrelx", help="ostrelx to measure (default: a Release build "
                    "in build-bench/)")
    ap.add_argument("--quick", action="store_true", help="small sizes for a smoke run")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=300.0, help="seconds per program run")
    ap.add_argument("--tmp", help="directory for the generated outbounds (default: system temp)")
    ap.add_argument("--keep", action="store_true", help="keep the generated outbounds")
    ap.add_argument("--long-line-mib", type=int, default=400,
                    help="the long flow-file line, in MiB (default 400; sparse)")
    ap.add_argument("--sorted-entries", type=int, default=2000000,
                    help="entries of the big sorted link (default 2000000)")
    ap.add_argument("--box-files", type=int, default=1000000,
                    help="files of the big file box (default 1000000)")
    ap.add_argument("--box-baseline",
                    help="another ostrelx (an older build) also run on the big file box")
    ap.add_argument("--memory-only", action="store_true",
                    help="only the long line, the big sorted link and the big file box")
    args = ap.parse_args()
    if args.quick:
        args.links, args.entries, args.pairs = 100, 5000, 1000
        args.long_line_mib, args.sorted_entries, args.box_files = 64, 200000, 200000
    args.pairs = max(2, args.pairs)

    tmp = tempfile.mkdtemp(prefix="ostrel-bench-", dir=args.tmp)
    try:
        return bench(args, tmp)
    finally:
        if args.keep:
            say("generated files kept in %s" % tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


def memory_bench(args, tmp, ostrelx):
    """The inputs no run may hold whole: a long flow-file line, a big sorted
    link and a big file box; returns a function that prints their results."""
    size = args.long_line_mib << 20
    say("bounded memory: a flow file holding one %d MiB line (sparse)" % args.long_line_mib)
    lres = long_line_bench(os.path.join(tmp, "long-line"), ostrelx, size, args.timeout)
    say("bounded memory: sorted link S2:463/52 of %d entries, nothing old"
        % args.sorted_entries)
    sres = sorted_link_bench(os.path.join(tmp, "sorted"), ostrelx, args.sorted_entries,
                             args.timeout, args.seed)
    say("bounded memory: a file box of 2:463/52 holding %d old empty bundles "
        "(KILLEDINFO not set)" % args.box_files)
    programs = [("ostrelx", ostrelx)]
    if args.box_baseline:
        programs.append(("baseline", os.path.abspath(args.box_baseline)))
        say("  baseline: %s" % programs[-1][1])
    bres = box_bench(os.path.join(tmp, "box"), programs, args.box_files, args.timeout)

    def summary():
        memory_summary(size, lres, args.sorted_entries, sres)
        box_summary(args.box_files, [label for label, _ in programs], bres)
    return summary


def bench(args, tmp):
    if args.memory_only:
        ostrelx = os.path.abspath(args.ostrelx) if args.ostrelx else build_ostrelx()
        say("Ostrel benchmark, bounded memory only; ostrelx: %s" % ostrelx)
        summary = memory_bench(args, tmp, ostrelx)
        say("")
        say("== results ==")
        summary()
        return exit_status()
    st = os.statvfs(tmp)
    free_gib = st.f_bavail * st.f_frsize / 2.0 ** 30
    need_gib = args.entries * 4 * 4096 / 2.0 ** 30 * 0.6
    say("Ostrel hub benchmark: %d links, %d flow-file entries, %d ordering pairs; "
        "%.1f GiB free in %s" % (args.links, args.entries, args.pairs, free_gib, tmp))
    if free_gib < need_gib + 1:
        say("not enough free disk space (about %.1f GiB needed)" % (need_gib + 1))
        return 0

    walker = build_walker(tmp)
    ostrelx = os.path.abspath(args.ostrelx) if args.ostrelx else build_ostrelx()
    say("ostrelx: %s" % ostrelx)
    say("reference walker: %s" % walker)

    # single size
    t0 = time.time()
    single = generate(os.path.join(tmp, "single"), args.links, args.entries, args.seed)
    say("outbound: %d links, %d entries in %d flow files, %d files made in %.1f s"
        % (args.links, args.entries, single["flow_files"], single["files"], time.time() - t0))
    say("  entries: " + ", ".join("%s %d" % kv for kv in sorted(single["stats"].items())))
    # The same outbound once more for the kill run: flow files name their
    # files by absolute paths, so a copy would kill the original's files.
    killcopy = os.path.join(tmp, "single-kill")
    kinfo = generate(killcopy, args.links, args.entries, args.seed)
    s = measure_outbound(single, walker, ostrelx, args.timeout, tmp)

    # the same outbound without BOXES, for comparison
    clear_run_files(single["root"])
    argv = [ostrelx, single["ctl_noboxes"], "-n"]
    nobox = None
    if s["nokill"] is not None:
        reps = repeats_after(s["nokill"])
        nobox = best_of(argv, os.path.join(tmp, "ostrelx.txt"), args.timeout,
                        "ostrelx -n (no BOXES)", repeats=reps,
                        before=lambda: clear_run_files(single["root"]))
        say("  ostrelx -n without BOXES: %s (best of %d)" % (fmt_secs(nobox), reps))

    # kill mode on a fresh copy, and its floor on a second one
    kill_ctl = kinfo["ctl"]
    # The floor is replayed on a copy: its flow files still name the kill
    # run's files, but the replay reads none of them.
    floorcopy = os.path.join(tmp, "single-floor")
    subprocess.run(["cp", "-a", killcopy, floorcopy], check=True, timeout=1800)
    kbefore = tree_state(killcopy)
    # The read a run cannot leave out, on the outbound as the run finds it.
    kprotocol = best_of([walker, "--protocol", kinfo["outbound"]],
                        os.path.join(tmp, "w.txt"), args.timeout,
                        "reference walker --protocol (kill outbound)")
    subprocess.run(["sync"], check=True, timeout=600)
    kres, krss, khow = run_with_rss([ostrelx, kill_ctl], os.path.join(tmp, "kill.txt"),
                                    args.timeout)
    kok = check(kres, "ostrelx (kill mode)")
    klines, kscans = log_summary(killcopy)
    kfloor = kclock = None
    if kok:
        say("  kill run: %.3f s; log %d lines, %d links scanned" % (kres.seconds, klines, kscans))
        deleted, written = kill_work(kbefore, killcopy)
        # Twice on two copies: once as plain file work, once with the
        # packets' serial clock.
        clockcopy = os.path.join(tmp, "single-floor-clock")
        subprocess.run(["cp", "-a", floorcopy, clockcopy], check=True, timeout=1800)
        subprocess.run(["sync"], check=True, timeout=600)
        kfloor = replay_kill(floorcopy, deleted, written)
        subprocess.run(["sync"], check=True, timeout=600)
        kclock = replay_kill(clockcopy, deleted, written, serial_clock=True)
        shutil.rmtree(clockcopy, ignore_errors=True)
        say("  kill floor: %d files deleted, %d written (%d packets) replayed in %.3f s, "
            "%.3f s with the packets' serial clock; the walk with flags and TIC reads %.3f s"
            % (len(deleted), len(written),
               sum(1 for rel, _ in written if rel.endswith(".pkt")), kfloor, kclock,
               kprotocol))
    else:
        say("  kill run: no figure; when it stopped the log held %d lines, %d of %d links scanned"
            % (klines, kscans, args.links))
    wres = run_timed([walker, os.path.join(killcopy, "outbound")], os.path.join(tmp, "w.txt"),
                     args.timeout)
    kafter = walker_counts(wres)
    shutil.rmtree(single["root"], ignore_errors=True)
    shutil.rmtree(killcopy, ignore_errors=True)
    shutil.rmtree(floorcopy, ignore_errors=True)

    # doubled size
    t0 = time.time()
    double = generate(os.path.join(tmp, "double"), 2 * args.links, 2 * args.entries, args.seed + 1)
    say("doubled outbound: %d links, %d entries in %d flow files, %d files made in %.1f s"
        % (2 * args.links, 2 * args.entries, double["flow_files"], double["files"],
           time.time() - t0))
    d = measure_outbound(double, walker, ostrelx, args.timeout, tmp,
                         skip_ostrelx=s["timed_out"])
    shutil.rmtree(double["root"], ignore_errors=True)

    # ordering
    say("ordering: link S2:463/52, flow file of shuffled file+TIC pairs")
    oroot = os.path.join(tmp, "order")
    ores = ordering_bench(oroot, ostrelx, args.pairs, args.timeout, args.seed)
    shutil.rmtree(oroot, ignore_errors=True)

    memory = memory_bench(args, tmp, ostrelx)

    # summary
    say("")
    say("== results (%d links, %d entries; doubled %d, %d) ==" % (args.links, args.entries,
        2 * args.links, 2 * args.entries))
    say("reference walker: %s, ostrelx -n: %s" % (fmt_secs(s["walker"]), fmt_secs(s["nokill"])))
    say("nokill / walker time ratio: %s (target <= 2.0)" % fmt_ratio(ratio(s["nokill"], s["walker"])))
    say("nokill without BOXES / walker: %s (for comparison)" % fmt_ratio(ratio(nobox, s["walker"])))
    say("nokill / walker with flags and TIC reads (protocol floor): %s (target <= 1.2)"
        % fmt_ratio(ratio(s["nokill"], s["protocol"])))
    say("doubled / single (nokill): %s (target <= 2.1)" % fmt_ratio(ratio(d["nokill"], s["nokill"])))
    say("doubled / single (walker): %s (for comparison)" % fmt_ratio(ratio(d["walker"], s["walker"])))
    say("nokill / walker time ratio, doubled: %s" % fmt_ratio(ratio(d["nokill"], d["walker"])))
    say("peak RSS nokill: %s (for comparison)" % fmt_rss(s))
    say("peak RSS nokill, doubled: %s (target <= 12 MiB)" % fmt_rss(d))
    checked = [x["intact"] for x in (s, d) if x["intact"] is not None]
    say("listed files unchanged by nokill: %s" % ("n/a" if not checked else
                                                  "yes" if all(checked) else "NO"))
    if kok:
        line = "kill run: %.3f s, peak RSS %.1f MiB [%s]" % (kres.seconds, mib(krss), khow)
        if s["counts"] and kafter:
            line += "; flow-file entries %d -> %d, missing %d -> %d" % (
                s["counts"][1], kafter[1], s["counts"][3], kafter[3])
        say(line)
        if kfloor:
            say("kill run / its floor (the same deletions and writes replayed): %s "
                "(target <= 1.5)" % fmt_ratio(ratio(kres.seconds, kfloor)))
            say("kill run / its floor with the packets' serial clock: %s (for comparison)"
                % fmt_ratio(ratio(kres.seconds, kclock)))
            say("kill run / (its floor with the serial clock + the walk with flags and TIC "
                "reads): %s (for comparison)"
                % fmt_ratio(ratio(kres.seconds, kclock + kprotocol)))
    else:
        say("kill run: %s after %.0f s" % ("timed out" if kres.timed_out else "failed",
                                          kres.seconds))
    half, full = ores.get(args.pairs // 2), ores.get(args.pairs)
    if half and full and half[0] is not None and full[0] is not None:
        say("ordering %d / %d pairs: %s (target <= 2.2); %s and %s"
            % (args.pairs, args.pairs // 2, fmt_ratio(ratio(full[0], half[0])),
               fmt_secs(full[0]), fmt_secs(half[0])))
        say("ordering result equals the four-pass order: %s"
            % ("yes" if half[2] and full[2] else "NO"))
        say("peak RSS ordering %d pairs: %.1f MiB (target < 32 MiB)" % (args.pairs, mib(full[1])))
    elif half and half[0] is not None:
        say("ordering: %d pairs %s (result equals the four-pass order: %s); %d pairs gave no "
            "figure (failed or timed out)" % (args.pairs // 2, fmt_secs(half[0]),
                                              "yes" if half[2] else "NO", args.pairs))
    else:
        say("ordering: no figures (a run failed or timed out)")
    memory()
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())

"""Findings of the fuzz targets, as whole-program runs of the real
executable (OSTREL_EXE). Their raw inputs are in findings/<target>/ and are
replayed by run.sh as well.

A trailing CR is never part of an entry or a value (CR LF and LF files read
alike, and so does a line that an editor or a double conversion left with
CR CR LF): a flow-file entry and the "File " value of a TIC are the text
before all of its trailing CRs.
"""

import calendar
import os
import shutil
import subprocess
import tempfile
import time
import unittest


class Tree:
    def __init__(self, exe):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="ostrel-fuzzfind-"))
        for d in ("prog", "out", "pkt", "files"):
            os.makedirs(self.path(d))
        self.exe = self.path("prog/ostrelx")
        shutil.copy2(exe, self.exe)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def write(self, rel, data, days=None):
        with open(self.path(rel), "wb") as f:
            f.write(data)
        if days is not None:
            t = time.gmtime()
            stamp = calendar.timegm((t.tm_year, t.tm_mon, t.tm_mday, 12, 0,
                                     0)) - days * 86400
            os.utime(self.path(rel), (stamp, stamp))

    def control(self, link, extra=()):
        lines = ["ADDRESS 2:463/68", f"OUTBOUND {self.path('out')}",
                 f"PKTDIR {self.path('pkt')}", "LOG ostrel.log",
                 "AREAFIX AreaFix %PAUSE", "ALLFIX AllFix %PAUSE",
                 f"LINK {link}"] + list(extra)
        self.write("prog/ostrel.ctl", ("\n".join(lines) + "\n").encode())

    def run(self, *args):
        proc = subprocess.run([self.exe] + list(args), cwd=self.root,
                              env={"PATH": os.environ.get("PATH", "/bin"),
                                   "TZ": "UTC", "LC_ALL": "C"},
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)
        with open(self.path("prog/ostrel.log"), "rb") as f:
            return proc, f.read()

    def entries(self, rel):
        with open(self.path(rel), "rb") as f:
            return [line.rstrip(b"\r") for line in f.read().split(b"\n")
                    if line.rstrip(b"\r")]


class FindingTest(unittest.TestCase):
    """A fresh tree for each finding, kept when the test fails."""

    def setUp(self):
        exe = os.environ.get("OSTREL_EXE")
        if not exe or not os.path.isfile(exe):
            self.fail("OSTREL_EXE must name the executable under test")
        self.t = Tree(exe)

    def tearDown(self):
        if self._outcome.success:
            shutil.rmtree(self.t.root, ignore_errors=True)
        else:
            print(f"\nkept: {self.t.root}")


class TrailingCarriageReturns(FindingTest):

    def test_entry_with_cr_cr_lf_names_its_file(self):
        # fuzz_flow_file, findings/fuzz_flow_file/cr-cr-lf-entry: the fresh
        # bundle's entry was looked up with a CR, found missing and, with
        # CLEARNOTEXIST, cut although the bundle is there.
        t = self.t
        fresh = t.path("out/0001aaaa.tu0")
        old = t.path("out/0002aaaa.mo0")
        t.write("out/0001aaaa.tu0", b"fresh", days=1)
        t.write("out/0002aaaa.mo0", b"old", days=20)
        t.write("out/01cf0034.flo",
                b"^" + fresh.encode() + b"\r\r\n^" + old.encode() + b"\r\n",
                days=1)
        t.control("2:463/52 - 14 - 30", ["CLEARNOTEXIST YES"])
        proc, log = t.run()
        self.assertEqual(0, proc.returncode, proc.stdout)
        self.assertNotIn(b"File not found", log)
        self.assertEqual([b"^" + fresh.encode()],
                         t.entries("out/01cf0034.flo"))
        self.assertTrue(os.path.exists(fresh))
        self.assertFalse(os.path.exists(old))

    def test_tic_file_line_with_cr_cr_lf_pairs_with_its_file(self):
        # fuzz_tic, findings/fuzz_tic/file-value-with-crs: the "File " value
        # kept a CR, so the TIC no longer matched its file.
        t = self.t
        zip_path = t.path("files/a.zip")
        tic_path = t.path("files/a.tic")
        t.write("files/a.zip", b"zip", days=1)
        t.write("files/a.tic", b"Area TEST\r\r\nFile a.zip\r\r\n", days=40)
        t.write("out/01cf0034.flo", ("#" + zip_path + "\n#" + tic_path +
                                     "\n").encode(), days=1)
        t.control("2:463/52 - 14 - 30")
        proc, log = t.run()
        self.assertEqual(0, proc.returncode, proc.stdout)
        self.assertNotIn(b"does not match", log)
        self.assertFalse(os.path.exists(zip_path))
        self.assertFalse(os.path.exists(tic_path))

    def test_sorted_flow_file_keeps_entries_with_crs(self):
        # findings/fuzz_flow_file/sorted-trailing-crs: ordering a flow file
        # whose lines end in CRs keeps every entry.
        t = self.t
        names = [t.path(f"out/000{i}aaaa.tu0") for i in range(3)]
        for n in names:
            t.write(os.path.relpath(n, t.root), b"x", days=1)
        t.write("out/01cf0034.flo",
                b"".join(b"^" + n.encode() + b"\r" * (i + 1) + b"\n"
                         for i, n in enumerate(names)), days=1)
        t.control("S2:463/52 - 14 - 30")
        proc, _ = t.run("-n")
        self.assertEqual(0, proc.returncode, proc.stdout)
        self.assertEqual(sorted(b"^" + n.encode() for n in names),
                         sorted(t.entries("out/01cf0034.flo")))


class AreaManagerNames(FindingTest):

    def test_a_name_that_starts_with_a_nul_is_no_area_manager(self):
        # fuzz_control_file, findings/fuzz_control_file/robot-name-starting-
        # with-nul: the name held nothing, and the file was taken with an
        # area manager of no name, to which requests would have gone.
        t = self.t
        t.write("prog/ostrel.ctl",
                ("ADDRESS 2:463/68\nOUTBOUND " + t.path("out") +
                 "\nPKTDIR " + t.path("pkt") + "\nLOG ostrel.log\n"
                 "AREAFIX \x0b\0\0\0Fix %PAUSE\nALLFIX AllFix %PAUSE\n"
                 "LINK 2:463/52 pw 14 - 30\n").encode("latin-1"))
        for args in ((), ("-t",)):
            with self.subTest(args=args):
                proc = subprocess.run([t.exe] + list(args), cwd=t.root,
                                      stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(1, proc.returncode, proc.stderr)
                self.assertIn(b'Error: "AREAFIX" not defined.', proc.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""What the mailer's user writes into a flow file never makes a run hold it
all: a line longer than any path is kept as it is and logged by its start,
and a sorted link with more entries than the ordering takes is left in its
order. Nor does a file box of many files: it is listed a name at a time,
and a box of more files than the ordering takes is listed in name order.

The link is 2:463/52 with "-" for both passwords; its normal flow file is
out/01cf0034.flo. A long line is made sparse (a hole between its ends), so
it takes no disk; the runs get a limit on their address space that a run
holding the line whole would pass, unless the build carries
AddressSanitizer, which cannot run under one.
"""

import hashlib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (Item, OutboundTest, box_names,  # noqa: E402
                     flow_name, link_value, stamp_days_ago, text_lines,
                     uses_asan)

LINK = "2:463/52"
SCAN = "Scanning outbound for 2:463/52.0"
FLO = flow_name(LINK)

LONG_LINE = 64 << 20
# Twice the line: a run that reads it whole holds it more than twice over.
ADDRESS_SPACE = 128 << 20
SHOWN = 64  # the bytes of a long line the log shows

BOX_FILES = 200000
# A run that describes every file of the box before it lists one needs
# about 58 MiB for these; one that holds a place for each, about 33 MiB.
BOX_ADDRESS_SPACE = 48 << 20


def digest(pieces):
    """The SHA-256 of bytes given as pieces; an int piece is that many NULs
    (a hole), hashed a MiB at a time."""
    h = hashlib.sha256()
    for piece in pieces:
        if isinstance(piece, int):
            zeros = bytes(1 << 20)
            for at in range(0, piece, len(zeros)):
                h.update(zeros[:min(len(zeros), piece - at)])
        else:
            h.update(piece)
    return h.hexdigest()


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


class LongLine(OutboundTest):

    def address_space(self):
        exe = os.environ.get("OSTREL_EXE", "")
        return None if uses_asan(exe) else ADDRESS_SPACE

    def test_a_line_longer_than_a_path_is_kept_and_logged_by_its_start(self):
        # An old bundle before the line and one after it, a fresh one last:
        # the old ones go, the line stays byte for byte (its CR too).
        start = b"/files/" + b"a" * 20
        end = b"z.zip\r"
        hole = LONG_LINE - len(start) - len(end)
        shown = (start + b"?" * SHOWN)[:SHOWN].decode()
        for args in ((), ("-n",)):
            with self.subTest(args=args):
                s = self.scenario()
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                old2 = s.item("out/0003abcd.sa1", 900, days=30)
                fresh = s.item("out/0002abcd.tu0", 700, days=2)
                first = f"^{old.path}\n".encode()
                last = f"{fresh.path}\n^{old2.path}\n".encode()
                path = s.path(FLO)
                with open(path, "wb") as f:
                    f.write(first + start)
                    f.seek(hole, os.SEEK_CUR)
                    f.write(end + b"\n" + last)
                stamp_days_ago(path, 1)
                self.assertLess(os.stat(path).st_blocks * 512, 1 << 20)
                before = s.state()
                result = s.run(*args, address_space=self.address_space())
                nokill = bool(args)
                self.assertBody(result, [
                    SCAN, f".Found old echo (20 days) {old}",
                    (".Processing file " if nokill else ".Cleaning file ")
                    + s.path(FLO),
                    ("..Storing  old echo " if nokill
                     else "..Deleting old echo ") + str(old),
                    # Its length does not count the CR that ends it.
                    f"..Storing  long line {shown}... ({LONG_LINE - 1} bytes)",
                    f"..Storing  fresh echo {fresh}",
                    ("..Storing  old echo " if nokill
                     else "..Deleting old echo ") + str(old2)])
                self.assertNoLeftovers(s)
                if nokill:
                    self.assertEqual(before, s.state())
                    continue
                self.assertEqual(
                    digest([start, hole, end + b"\n",
                            f"{fresh.path}\n".encode()]),
                    file_digest(path))
                self.assertFalse(os.path.exists(old.path))
                self.assertFalse(os.path.exists(old2.path))


class SortedLink(OutboundTest):

    def test_a_sorted_link_above_the_bound_is_left_in_its_order(self):
        # 100,000 entries are ordered at most. One more, and the flow file
        # keeps its order (a packet after the files, an old bundle last),
        # while the link is cleaned as any other.
        entries = 100000
        for args in ((), ("-n",)):
            with self.subTest(args=args):
                s = self.scenario(replace={"LINK": "S" + link_value()})
                plain = s.item("files/doc.txt", 300, days=40)
                pkt = s.item("out/0000abcd.pkt", 60, days=1)
                old = s.item("out/0001abcd.mo0", 1200, days=20)
                lines = [plain.path] * entries + ["^" + pkt.path,
                                                  "^" + old.path]
                s.write_flow(FLO, lines)
                before = s.state()
                result = s.run(*args, timeout=120)
                nokill = bool(args)
                self.assertEqual(0, result.status)
                self.assertEqual(result.printed_summary, result.after_banner)
                body = result.body() or []
                # Compared in parts: a failure is to show the difference,
                # not a hundred thousand lines.
                self.assertEqual([
                    SCAN,
                    ".Too big to sort, left in its order: " + s.path(FLO),
                    f".Found old echo (20 days) {old}",
                    (".Processing file " if nokill else ".Cleaning file ")
                    + s.path(FLO)], body[:4])
                self.assertEqual([f"..Storing  file {plain}"] * entries,
                                 body[4:-2])
                self.assertEqual([
                    f"..Storing  file {pkt}",
                    ("..Storing  old echo " if nokill
                     else "..Deleting old echo ") + str(old)], body[-2:])
                self.assertNoLeftovers(s)
                if nokill:
                    self.assertEqual(before, s.state())
                else:
                    self.assertEqual(text_lines(lines[:-1]), s.read(FLO))
                    self.assertFalse(os.path.exists(old.path))


class BigBox(OutboundTest):

    def address_space(self):
        exe = os.environ.get("OSTREL_EXE", "")
        return None if uses_asan(exe) else BOX_ADDRESS_SPACE

    def assertLines(self, expected, got):
        """Compares long lists of log lines, showing only where they part."""
        if expected == got:
            return
        at = next((i for i, (a, b) in enumerate(zip(expected, got))
                   if a != b), min(len(expected), len(got)))
        self.fail(f"line {at} of {len(got)} ({len(expected)} expected): "
                  f"{got[at:at + 1]} instead of {expected[at:at + 1]}")

    def test_a_box_of_many_files_is_listed_and_cleaned_in_bounded_memory(self):
        # Empty old bundles: a nokill run lists them all, in name order;
        # then a packet after them, where the ordering would put it first.
        # There are too many to order: the kill run says so, deletes the
        # bundles and keeps the packet where it is.
        s = self.scenario(write_control=False)
        s.write_control(replace={"BOXES": s.path("boxes"),
                                 "LINK": link_value()})
        box = s.path(box_names(LINK)[2])
        os.makedirs(box)
        bundles = [Item(os.path.join(box, "%08x.mo0" % i), 0)
                   for i in range(BOX_FILES)]
        for bundle in bundles:
            os.close(os.open(bundle.path, os.O_WRONLY | os.O_CREAT, 0o644))
            stamp_days_ago(bundle.path, 20)
        result = s.run("-n", timeout=120, address_space=self.address_space())
        self.assertEqual(0, result.status, result.describe())
        body = result.body() or []
        self.assertEqual([SCAN, f".Found old echo (20 days) {bundles[0]}",
                          ".Processing box " + box], body[:3])
        self.assertLines([f"..Storing  old echo {b}" for b in bundles],
                         body[3:])
        self.assertEqual(BOX_FILES, len(os.listdir(box)))
        packet = s.item(os.path.join(box, "zzzzzzzz.pkt"), 60, days=20)
        result = s.run(timeout=120, address_space=self.address_space())
        self.assertEqual(0, result.status, result.describe())
        body = result.body() or []
        self.assertEqual([SCAN, ".Too big to sort, left in its order: " + box,
                          f".Found old echo (20 days) {bundles[0]}",
                          ".Cleaning box " + box], body[:4])
        self.assertLines([f"..Deleting old echo {b}" for b in bundles]
                         + [f"..Storing  file {packet}"], body[4:])
        self.assertEqual(["zzzzzzzz.pkt"], os.listdir(box))
        self.assertNoLeftovers(s)


if __name__ == "__main__":
    unittest.main()

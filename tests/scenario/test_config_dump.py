"""The configuration dump that SHOWCONFIG YES writes after the start line.

Every dump is taken from a run started with -n, so that the level-0 line
"Running in NOKILL mode" marks where the dump must end; -n also shows that
the dump lists the control file's NOKILLMODE text, not the run's mode.
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import NOKILL_LINE, START_LINE, ScenarioTest  # noqa: E402

SIMPLE_ROWS = (
    "ADDRESS", "OUTBOUND", "PKTDIR", "LOG", "SHOWDESC", "REPORT",
    "KILLEDINFO", "FLAG", "PASSWORDLST", "BOXES", "ECHOLIST", "FECHOLIST",
    "NOTIFYSYSOP", "CLEARNOTEXIST", "CLEARSENT", "NOKILLMODE",
    "SHOWDESCNOKILL", "SHOWTOTAL", "SORTLINKS", "STOREEMPTYLO",
    "STOREEMPTYOUT", "USEBOLD", "USETEARLINE", "KILLLOSTTICS",
    "USECREATIME", "SHOWCONFIG")

DUMP_LINE_RE = re.compile(
    r"^(?:Parsing |\.(?:" + "|".join(SIMPLE_ROWS)
    + r"|AREAFIX|ALLFIX|AKA|SUPERUSER|LINK|KILLDIR|KILLFILE|NOKILLFILE) )")

# Passwords of the control file and the password list; none may be logged.
PASSWORDS = ("Secret1Pw", "LstPass77", "MyOwnPw", "FilePw88", "SuperSecret9",
             "TooLongForTheFieldOfTwentyFive")

FULL_CONTROL = """\
; every form a LINK line can take
LINK 3:1/1 -- 5 -- 5
ADDRESS 2:463/68
OUTBOUND {root}/out
PKTDIR {root}/pkt
LOG {root}/ostrel.log
SHOWDESC 3
KILLEDINFO {root}/killed.txt
FLAG {root}/ostrel.flg
PASSWORDLST {root}/passwords.lst
NOTIFYSYSOP yes
CLEARNOTEXIST No
SHOWTOTAL yEs   ; a comment after the value
SORTLINKS {sortlinks}
STOREEMPTYOUT yes
USETEARLINE Yes
SHOWCONFIG yes
CONLOG no
AREAFIX AreaFix %PAUSE %UNLINK *
ALLFIX Allfix %PAUSE
AKA 2:464/1
AKA 1:100/1
SUPERUSER 2:463/1 SuperSecret9
LINK nsp2:464/77 Secret1Pw u14 - #30 #7
LINK #s2:465/1 * #14 * n30
LINK Pn463/53 + Nu21 + 45 14 (2:464/1
LINK 2:463/52.1 * 10 * #20 #3 (2:463/68.1)
LINK 1:100/200 MyOwnPw 60 * 90
LINK 2:463/52 -- 14 -- 30
KILLDIR {root}/old 30
KILLFILE {root}/old/*.tmp 12
NOKILLFILE keep me.txt
"""

PASSWORD_LIST = """\
; passwords for the area managers
2:465/1 LstPass77

1:100/200   FilePw88  \x20
2:999/9 NotALink
463/52.1
"""

FULL_HEAD = """\
Parsing {root}/prog/ostrel.ctl
.ADDRESS 2:463/68.0
.OUTBOUND {root}/out
.PKTDIR {root}/pkt
.LOG {root}/ostrel.log
.SHOWDESC 3
.REPORT NO
.KILLEDINFO {root}/killed.txt
.FLAG {root}/ostrel.flg
.PASSWORDLST {root}/passwords.lst
.BOXES NO
.ECHOLIST NO
.FECHOLIST NO
.NOTIFYSYSOP YES
.CLEARNOTEXIST NO
.CLEARSENT NO
.NOKILLMODE NO
.SHOWDESCNOKILL NO
.SHOWTOTAL YES
.SORTLINKS {sortlinks}
.STOREEMPTYLO NO
.STOREEMPTYOUT YES
.USEBOLD NO
.USETEARLINE YES
.KILLLOSTTICS NO
.USECREATIME NO
.SHOWCONFIG YES
.AREAFIX AreaFix %PAUSE %UNLINK *
.ALLFIX Allfix %PAUSE\x20
.AKA 2:464/1.0
.AKA 1:100/1.0
.SUPERUSER 2:463/1.0 (hidden)
"""

# The link lines in control-file order; the tabs are written as "|".
FULL_LINKS = [
    ".LINK 3:1/1.0||5||5||(2:463/68.0)",
    ".LINK NS2:464/77.0|(hidden)|U14|-|#30|#7|(2:464/1.0)",
    ".LINK #S2:465/1.0|(hidden)|#14|(hidden)|N30||(2:463/68.0)",
    ".LINK N2:463/53.0|+|UN21|+|45|14|(2:464/1.0)",
    ".LINK 2:463/52.1|*|10|*|#20|#3|(2:463/68.1)",
    ".LINK 1:100/200.0|(hidden)|60|(hidden)|90||(1:100/1.0)",
    ".LINK 2:463/52.0||14||30||(2:463/68.0)",
]

SORTED_ORDER = [5, 6, 4, 3, 1, 2, 0]  # indexes into FULL_LINKS

FULL_TAIL = """\
.KILLDIR {root}/old 30 days.
.KILLFILE {root}/old/*.tmp 12 hours.
.NOKILLFILE keep me.txt
"""


def tabs(line):
    return line.replace("|", "\t")


class DumpTest(ScenarioTest):

    def dump(self, s, *args):
        """Runs with -n and returns the dump lines, checked to be whole."""
        result = s.run("-n", *args)
        self.assertEqual(0, result.status, result.describe())
        lines = result.log_lines()
        self.assertEqual(START_LINE, lines[0], result.describe())
        self.assertIn(NOKILL_LINE, lines, result.describe())
        end = lines.index(NOKILL_LINE)
        stray = [x for x in lines[end:] if DUMP_LINE_RE.match(x)]
        self.assertEqual([], stray, "dump lines after the dump")
        return lines[1:end], result


class FullDump(DumpTest):

    def write_full(self, s, sortlinks):
        s.write_raw("passwords.lst", PASSWORD_LIST)
        s.write_raw("prog/ostrel.ctl",
                    FULL_CONTROL.format(root=s.root, sortlinks=sortlinks))
        s.log_path = s.path("ostrel.log")

    def test_every_setting_and_link_form(self):
        for sortlinks, order in (("YES", SORTED_ORDER),
                                 ("no", range(len(FULL_LINKS)))):
            with self.subTest(sortlinks=sortlinks):
                s = self.scenario(write_control=False)
                self.write_full(s, sortlinks)
                dump, result = self.dump(s, "-L")
                expected = (
                    FULL_HEAD.format(root=s.root,
                                     sortlinks=sortlinks.upper())
                    .splitlines()
                    + [tabs(FULL_LINKS[i]) for i in order]
                    + FULL_TAIL.format(root=s.root).splitlines())
                self.assertEqual(expected, dump)

    def test_no_password_is_written_anywhere(self):
        s = self.scenario(write_control=False)
        self.write_full(s, "YES")
        result = s.run("-n", "-L")
        self.assertEqual(0, result.status, result.describe())
        for password in PASSWORDS:
            self.assertNotIn(password.encode(), result.log_file_raw)
            self.assertNotIn(password.encode(), result.stdout)


class SmallDumps(DumpTest):

    def test_minimal_control_file(self):
        s = self.scenario(replace={"SHOWCONFIG": "Yes", "CONLOG": "no"})
        dump, _ = self.dump(s)
        values = {"ADDRESS": "2:463/68.0", "OUTBOUND": s.path("out"),
                  "PKTDIR": s.path("pkt"), "LOG": s.path("ostrel.log"),
                  "SHOWCONFIG": "YES"}
        expected = ([f"Parsing {s.control_path}"]
                    + [f".{k} {values.get(k, 'NO')}" for k in SIMPLE_ROWS]
                    + [".AREAFIX Areafix PAUSE ", ".ALLFIX Allfix PAUSE ",
                       tabs(".LINK 2:463/52.0||14||30||(2:463/68.0)")])
        self.assertEqual(expected, dump)
        self.assertEqual(1 + 26 + 2 + 1, len(dump))

    def test_showconfig_no_writes_no_dump(self):
        for value in (None, "NO"):
            with self.subTest(showconfig=value):
                s = self.scenario(replace={"SHOWCONFIG": value})
                dump, _ = self.dump(s)
                self.assertEqual([], dump)

    def test_parsing_names_the_control_file_given(self):
        s = self.scenario(write_control=False)
        path = s.write_control(name="conf/other.ctl",
                               replace={"SHOWCONFIG": "YES"})
        dump, _ = self.dump(s, path)
        self.assertEqual(f"Parsing {path}", dump[0])

    def test_addresses_as_stored(self):
        cases = [
            # ADDRESS value, LINK address token, ADDRESS shown, LINK shown
            ("2:463/68", "2:463/52", "2:463/68.0", "2:463/52.0"),
            ("02:0463/068", "02:0463/052", "02:0463/068.0", "02:0463/052.0"),
            ("2:463/68.5 Home", ".0", "2:463/68.5", "2:463/68.0"),
            ("2:463/68", "52", "2:463/68.0", "2:463/52.0"),
            ("2:463/68", ".7", "2:463/68.0", "2:463/68.7"),
            ("2:463/68", "99.7", "2:463/68.0", "2:463/99.7"),
            ("2:463/68", "/52", "2:463/68.0", "2:463/52.0"),
            ("2:463/68", "464/12.3", "2:463/68.0", "2:464/12.3"),
            ("2:463/68", "65535/12345", "2:463/68.0", "2:65535/12345.0"),
            ("2:463/68", "1:2/3", "2:463/68.0", "1:2/3.0"),
            ("2:463/68", "4294967295:1/1", "2:463/68.0",
             "4294967295:1/1.0"),
        ]
        for address, token, address_shown, link_shown in cases:
            with self.subTest(address=address, link=token):
                s = self.scenario(write_control=False)
                # The link comes first: it is still read with the main
                # address known.
                lines = s.control_lines(replace={"ADDRESS": address,
                                                 "SHOWCONFIG": "YES",
                                                 "LINK": None})
                s.write_control([f"LINK {token} -- 14 -- 30"] + lines)
                dump, _ = self.dump(s)
                self.assertIn(f".ADDRESS {address_shown}", dump)
                links = [x for x in dump if x.startswith(".LINK ")]
                self.assertEqual([f".LINK {link_shown}\t\t14\t\t30\t\t"],
                                 [x[:x.rindex("(")] for x in links])

    def test_own_address_facing_each_link(self):
        cases = [
            # AKA lines, LINK line, own address shown
            (["2:464/1", "1:100/1"], "2:464/77 -- 1 -- 1", "2:464/1.0"),
            (["2:464/1", "1:100/1"], "2:465/1 -- 1 -- 1", "2:463/68.0"),
            (["2:464/1", "1:100/1"], "3:1/1 -- 1 -- 1", "2:463/68.0"),
            (["2:464/1", "1:100/1"], "1:100/1.3 -- 1 -- 1", "1:100/1.0"),
            (["2:464/1", "1:100/1"], "1:100/5 -- 1 -- 1", "1:100/1.0"),
            (["2:464/1", "1:100/1"], "2:463/68.5 -- 1 -- 1", "2:463/68.0"),
            (["2:464/1", "2:464/2"], "2:464/2.1 -- 1 -- 1", "2:464/2.0"),
            (["2:464/1", "2:464/2"], "2:464/77 -- 1 -- 1", "2:464/1.0"),
            (["2:464/1"], "2:464/77 -- 1 -- 1 (2:463/68.1)", "2:463/68.1"),
            ([], "2:464/77 -- 1 -- 1", "2:463/68.0"),
        ]
        for akas, link, own in cases:
            with self.subTest(akas=akas, link=link):
                s = self.scenario(
                    replace={"LINK": link, "SHOWCONFIG": "YES"},
                    add=[f"AKA {a}" for a in akas])
                dump, _ = self.dump(s)
                links = [x for x in dump if x.startswith(".LINK ")]
                self.assertEqual(1, len(links), dump)
                self.assertTrue(links[0].endswith(f"\t({own})"), links[0])

    def test_passwords_from_the_list(self):
        hidden = ("(hidden)", "(hidden)")
        cases = [
            # list text, LINK lines, passwords shown per link
            ("2:463/52 ListPw9\n", ["2:463/52 * 1 * 1"], [hidden]),
            ("2:463/52 ListPw9\n", ["2:463/52 OwnPw42 1 * 1"], [hidden]),
            ("2:463/52 ListPw9\n", ["2:463/52 - 1 * 1"],
             [("-", "(hidden)")]),
            ("2:463/52 ListPw9\n", ["2:463/52 + 1 -- 1"], [("+", "")]),
            ("2:463/52\n", ["2:463/52 * 1 * 1"], [("*", "*")]),
            ("; 2:463/52 ListPw9\n\n", ["2:463/52 * 1 * 1"], [("*", "*")]),
            ("2:463/52 " + "Q" * 25 + "\n", ["2:463/52 * 1 * 1"],
             [("*", "*")]),
            ("52 ListPw9\n", ["2:463/52 * 1 * 1"], [hidden]),
            ("2:463/52 ListPw9\r\n", ["2:463/52 * 1 * 1"], [hidden]),
            ("2:463/52   ListPw9  ; comment\n", ["2:463/52 * 1 * 1"],
             [hidden]),
            ("bad! ListPw9\n9:9/9 ListPw9\n", ["2:463/52 * 1 * 1"],
             [("*", "*")]),
            # Only the first link of an equal address gets the password.
            ("2:463/52 ListPw9\n", ["2:463/52 * 1 * 1", "2:463/052 * 1 * 1"],
             [hidden, ("*", "*")]),
        ]
        for text, links, shown in cases:
            with self.subTest(list=text, links=links):
                s = self.scenario(write_control=False)
                s.write_raw("passwords.lst", text)
                lines = s.control_lines(
                    replace={"LINK": None, "SHOWCONFIG": "YES",
                             "PASSWORDLST": s.path("passwords.lst")},
                    add=[f"LINK {x}" for x in links])
                s.write_control(lines)
                dump, result = self.dump(s)
                got = [tuple(x.split("\t")[i] for i in (1, 3))
                       for x in dump if x.startswith(".LINK ")]
                self.assertEqual(shown, got)
                for secret in (b"ListPw9", b"OwnPw42", b"QQQQQ"):
                    self.assertNotIn(secret, result.log_file_raw)

    def test_console_log_switch_is_never_listed(self):
        for value in ("YES", "NO", None):
            with self.subTest(conlog=value):
                s = self.scenario(replace={"SHOWCONFIG": "YES",
                                           "CONLOG": value})
                dump, _ = self.dump(s)
                self.assertEqual(1 + 26 + 2 + 1, len(dump))
                self.assertFalse([x for x in dump if "CONLOG" in x])


if __name__ == "__main__":
    unittest.main()

"""Control-file errors: the exact console message, exit status 1, no traces.

A control-file error is found before the log is opened, so the run must
print the banner and one message, end with status 1, and leave every file
as it was: no log, no report, nothing in the program directory.

Unless a case says otherwise the control file is the harness default:

    1 ADDRESS 2:463/68        5 AREAFIX Areafix PAUSE
    2 OUTBOUND <root>/out     6 ALLFIX Allfix PAUSE
    3 PKTDIR <root>/pkt       7 LINK 2:463/52 -- 14 -- 30
    4 LOG <root>/ostrel.log

so a line added to it is line 8. Every case is run twice, with LF and with
CR LF line ends, which must give the same message and line number.
"""

import errno
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (CONTROL_NAME, ENDING_LINE, START_LINE,  # noqa: E402
                     YES_NO_KEYWORDS, ScenarioTest, already_defined,
                     cant_open, check_placed, error, line_error,
                     lock_directory_advice, not_defined,
                     unrecognized)

MISSING = "missing value."
TOO_LONG = "value too long."
INVALID = "invalid address."
UNKNOWN = "unknown keyword."
ECHOES = "days_to_keep for echoes not recognized."
FILES = "days_to_keep for files not recognized."
NETMAIL = "days_to_keep for netmail not recognized."
FIX = "fix address not recognized"
HASH_AND_N = "# and N for days_to_keep can't be used together"
KILLDIR_AGE = "age for killdir not recognized."
KILLFILE_AGE = "age for killfile not recognized."

EOLS = (("LF", "\n"), ("CR LF", "\r\n"))

# The reader holds 1023 characters of a line; the rest of a longer physical
# line is read as further lines. A chunk made a comment keeps the count
# visible without producing an error of its own.
CHUNK = "; " + "x" * 1021
assert len(CHUNK) == 1023

BIG = "4294967295"  # the largest number an address field holds
HUGE = "99999999999999999999"


def link(value):
    return dict(replace={"LINK": value})


def added(*lines, **more):
    return dict(add=list(lines), **more)


def expand(obj, root):
    """Puts the scenario root in place of {root} everywhere in a case."""
    if isinstance(obj, str):
        return obj.replace("{root}", root)
    if isinstance(obj, (list, tuple)):
        return type(obj)(expand(x, root) for x in obj)
    if isinstance(obj, dict):
        return {k: expand(v, root) for k, v in obj.items()}
    return obj


SIMPLE_KEYWORD_CASES = [
    ("keyword alone", added("SORTLINKS"), line_error(8, MISSING)),
    ("keyword and blanks", added("SORTLINKS \t  "), line_error(8, MISSING)),
    ("keyword and a comment", added("SORTLINKS ; YES"),
     line_error(8, MISSING)),
    ("unknown keyword alone", added("NOSUCHKEY"), line_error(8, MISSING)),
    ("list keyword alone", added("NOKILLFILE"), line_error(8, MISSING)),
    ("LINK alone is caught in the first pass", added("LINK"),
     line_error(8, MISSING)),
    ("SUPERUSER alone is caught in the first pass", added("SUPERUSER"),
     line_error(8, MISSING)),
    ("semicolon inside the keyword", added("SORT;LINKS YES"),
     line_error(8, MISSING)),
    ("unknown keyword", added("NOSUCHKEY 1"), line_error(8, UNKNOWN)),
    ("very long unknown keyword", added("K" * 1000 + " 1"),
     line_error(8, UNKNOWN)),
    ("second OUTBOUND", added("OUTBOUND /elsewhere"),
     already_defined(8, "OUTBOUND")),
    ("second outbound in lower case", added("outbound /elsewhere"),
     already_defined(8, "OUTBOUND")),
    ("second SORTLINKS after NO", added("SORTLINKS NO", "SortLinks YES"),
     already_defined(9, "SORTLINKS")),
    ("four characters for YES/NO", added("SORTLINKS YESS"),
     line_error(8, TOO_LONG)),
    ("four characters for SHOWDESC", added("SHOWDESC 1000"),
     line_error(8, TOO_LONG)),
    ("many digits for SHOWDESC", added("SHOWDESC " + HUGE),
     line_error(8, TOO_LONG)),
    ("ADDRESS without zone", dict(replace={"ADDRESS": "463/68"}),
     line_error(1, INVALID)),
    ("ADDRESS with a word after the node",
     dict(replace={"ADDRESS": "2:463/68 home"}), line_error(1, INVALID)),
    ("ADDRESS without node", dict(replace={"ADDRESS": "1:2/"}),
     line_error(1, INVALID)),
    ("ADDRESS without zone digits", dict(replace={"ADDRESS": ":2/3"}),
     line_error(1, INVALID)),
    ("ADDRESS with a letter point", dict(replace={"ADDRESS": "2:463/68.x"}),
     line_error(1, INVALID)),
    ("ADDRESS with a letter after the point",
     dict(replace={"ADDRESS": "2:463/68.5x"}), line_error(1, INVALID)),
    ("ADDRESS zone above 32 bits",
     dict(replace={"ADDRESS": "4294967296:463/68"}), line_error(1, INVALID)),
    ("ADDRESS point above 32 bits",
     dict(replace={"ADDRESS": "2:463/68.4294967296"}),
     line_error(1, INVALID)),
    ("ADDRESS with a twenty-digit net",
     dict(replace={"ADDRESS": "2:" + HUGE + "/68"}), line_error(1, INVALID)),
    ("ADDRESS of 32-bit numbers longer than 23 characters",
     dict(replace={"ADDRESS": f"{BIG}:{BIG}/{BIG}"}),
     line_error(1, TOO_LONG)),
    ("SHOWDESC not a number", added("SHOWDESC x"), unrecognized("SHOWDESC")),
    ("SHOWDESC zero written 00", added("SHOWDESC 00"),
     unrecognized("SHOWDESC")),
    ("SHOWDESC zero with a sign", added("SHOWDESC -0"),
     unrecognized("SHOWDESC")),
] + [
    (f"{keyword} neither YES nor NO", added(f"{keyword} ON"),
     unrecognized(keyword)) for keyword in YES_NO_KEYWORDS
] + [
    ("YES/NO keywords are checked in table order, not file order",
     added("CONLOG bad", "NOTIFYSYSOP bad"), unrecognized("NOTIFYSYSOP")),
    ("keyword named in capitals whatever its spelling",
     added("usecreatime y"), unrecognized("USECREATIME")),
]

CHECK_CASES = [
    ("no LINK", dict(drop=["LINK"]), error("links not defined.")),
    ("only comments and simple keywords, ADDRESS missing too",
     dict(lines=["; nothing but settings", "", "SORTLINKS YES",
                 "OUTBOUND /x"]), error("links not defined.")),
    ("empty control file", dict(lines=[]), error("links not defined.")),
    ("no ADDRESS", dict(drop=["ADDRESS"]), not_defined("ADDRESS")),
    ("no OUTBOUND", dict(drop=["OUTBOUND"]), not_defined("OUTBOUND")),
    ("no PKTDIR", dict(drop=["PKTDIR"]), not_defined("PKTDIR")),
    ("no LOG", dict(drop=["LOG"]), not_defined("LOG")),
    ("no PKTDIR and no LOG", dict(drop=["LOG", "PKTDIR"]),
     not_defined("PKTDIR")),
    ("no AREAFIX", dict(drop=["AREAFIX"]), not_defined("AREAFIX")),
    ("no ALLFIX", dict(drop=["ALLFIX"]), not_defined("ALLFIX")),
    ("neither area manager", dict(drop=["ALLFIX", "AREAFIX"]),
     not_defined("AREAFIX")),
    ("mandatory keywords before area managers",
     dict(drop=["AREAFIX", "LOG"]), not_defined("LOG")),
    ("area managers before SHOWDESC",
     dict(drop=["ALLFIX"], add=["SHOWDESC x"]), not_defined("ALLFIX")),
    ("SHOWDESC before the YES/NO keywords",
     added("SORTLINKS bad", "SHOWDESC x"), unrecognized("SHOWDESC")),
    ("links before mandatory keywords", dict(drop=["LINK", "ADDRESS"]),
     error("links not defined.")),
]

AREA_MANAGER_CASES = [
    ("AREAFIX twice", added("AREAFIX Other PAUSE"),
     already_defined(8, "AREAFIX")),
    ("ALLFIX twice in lower case", added("allfix Other PAUSE"),
     already_defined(8, "ALLFIX")),
    ("AREAFIX twice, the second one short", added("AREAFIX Other"),
     already_defined(8, "AREAFIX")),
    ("AREAFIX name only", dict(replace={"AREAFIX": "Areafix"}),
     line_error(5, MISSING)),
    ("AREAFIX name and blanks", dict(replace={"AREAFIX": "Areafix  \t"}),
     line_error(5, MISSING)),
    ("ALLFIX name only", dict(replace={"ALLFIX": "Allfix"}),
     line_error(6, MISSING)),
    ("AREAFIX name of 25 characters",
     dict(replace={"AREAFIX": "A" * 25 + " PAUSE"}), line_error(5, TOO_LONG)),
    ("AREAFIX pause command of 25 characters",
     dict(replace={"AREAFIX": "Areafix " + "P" * 25}),
     line_error(5, TOO_LONG)),
    ("AREAFIX unlink command of 25 characters with blanks",
     dict(replace={"AREAFIX": "Areafix PAUSE %UNLINK " + "u " * 8 + "u"}),
     line_error(5, TOO_LONG)),
    ("ALLFIX name of 1000 characters",
     dict(replace={"ALLFIX": "F" * 1000 + " PAUSE"}),
     line_error(6, TOO_LONG)),
]

LINK_CASES = [
    ("address only", link("2:463/52"), line_error(7, MISSING)),
    ("address and blanks", link("2:463/52   "), line_error(7, MISSING)),
    ("no echomail days", link("2:463/52 --"), line_error(7, MISSING)),
    ("no allfix password", link("2:463/52 -- 14"), line_error(7, MISSING)),
    ("no file days", link("2:463/52 -- 14 --"), line_error(7, MISSING)),
    ("letter in the address", link("463/52a -- 14 -- 30"),
     line_error(7, INVALID)),
    ("six-digit net", link("123456/1 -- 14 -- 30"), line_error(7, INVALID)),
    ("six-digit node", link("463/123456 -- 14 -- 30"),
     line_error(7, INVALID)),
    ("unknown prefix letter", link("X2:463/52 -- 14 -- 30"),
     line_error(7, INVALID)),
    ("full address without node", link("1:2/ -- 14 -- 30"),
     line_error(7, INVALID)),
    ("zone above 32 bits", link("4294967296:463/52 -- 14 -- 30"),
     line_error(7, INVALID)),
    ("32-bit numbers longer than 23 characters",
     link(f"{BIG}:{BIG}/{BIG} -- 14 -- 30"), line_error(7, TOO_LONG)),
    ("areafix password of 25 characters",
     link("2:463/52 " + "p" * 25 + " 14 -- 30"), line_error(7, TOO_LONG)),
    ("allfix password of 25 characters",
     link("2:463/52 -- 14 " + "p" * 25 + " 30"), line_error(7, TOO_LONG)),
    ("password of 1000 characters",
     link("2:463/52 " + "p" * 1000 + " 14 -- 30"), line_error(7, TOO_LONG)),
    ("echomail days after a letter", link("2:463/52 -- x14 -- 30"),
     line_error(7, ECHOES)),
    ("echomail days 0", link("2:463/52 -- 0 -- 30"), line_error(7, ECHOES)),
    ("echomail days #0", link("2:463/52 -- #0 -- 30"),
     line_error(7, ECHOES)),
    ("echomail days with a minus", link("2:463/52 -- -5 -- 30"),
     line_error(7, ECHOES)),
    ("echomail days with a plus", link("2:463/52 -- +5 -- 30"),
     line_error(7, ECHOES)),
    ("echomail days letters only", link("2:463/52 -- N -- 30"),
     line_error(7, ECHOES)),
    ("echomail days #N", link("2:463/52 -- #N14 -- 30"),
     line_error(7, HASH_AND_N)),
    ("echomail days n#", link("2:463/52 -- n#14 -- 30"),
     line_error(7, HASH_AND_N)),
    ("file days #n", link("2:463/52 -- 14 -- #n30"),
     line_error(7, HASH_AND_N)),
    ("echomail unlink without an AREAFIX unlink command",
     link("2:463/52 -- u14 -- 30"),
     line_error(7, "unlink command for areafix not defined")),
    ("file unlink without an ALLFIX unlink command",
     link("2:463/52 -- 14 -- U30"),
     line_error(7, "unlink command for allfix not defined")),
    ("file days a letter", link("2:463/52 -- 14 -- x"),
     line_error(7, FILES)),
    ("file days 0", link("2:463/52 -- 14 -- 0"), line_error(7, FILES)),
    # Read as 3 days, "3O" for "30" would kill file echoes after 3 days.
    ("file days with a letter O for a zero",
     link("NS2:5047/2 pw 14 pw 3O 21"), line_error(7, FILES)),
    ("echomail days with a unit", link("2:463/52 -- 14d -- 30"),
     line_error(7, ECHOES)),
    ("file days with a fraction", link("2:463/52 -- 14 -- 14.5"),
     line_error(7, FILES)),
    ("netmail days with a letter after", link("2:463/52 -- 14 -- 30 7x"),
     line_error(7, NETMAIL)),
    ("netmail days 0", link("2:463/52 -- 14 -- 30 0"),
     line_error(7, NETMAIL)),
    ("netmail days a letter", link("2:463/52 -- 14 -- 30 x"),
     line_error(7, NETMAIL)),
    ("netmail days with N", link("2:463/52 -- 14 -- 30 N5"),
     line_error(7, NETMAIL)),
    ("netmail days with two #", link("2:463/52 -- 14 -- 30 ##5"),
     line_error(7, NETMAIL)),
    ("seventh token without parenthesis",
     link("2:463/52 -- 14 -- 30 7 2:463/68.1"), line_error(7, FIX)),
    ("fix address of letters", link("2:463/52 -- 14 -- 30 (abc)"),
     line_error(7, FIX)),
    ("fix address of letters after netmail days",
     link("2:463/52 -- 14 -- 30 7 (abc)"), line_error(7, FIX)),
    ("fix address above 32 bits",
     link("2:463/52 -- 14 -- 30 (4294967296:1/1)"), line_error(7, FIX)),
]

LIST_KEYWORD_CASES = [
    ("AKA not an address", added("AKA 2:464/x"), line_error(8, INVALID)),
    ("AKA above 32 bits", added("AKA 1:1/4294967296"),
     line_error(8, INVALID)),
    ("AKA twice", added("AKA 2:464/1", "AKA 2:464/1.0"),
     line_error(9, "aka already defined")),
    ("AKA twice, once partial", added("AKA 464/1", "AKA 2:464/1"),
     line_error(9, "aka already defined")),
    ("SUPERUSER twice",
     added("SUPERUSER 2:463/1 pw1", "SUPERUSER 2:463/2 pw2"),
     line_error(9, "SUPERUSER already defined")),
    ("SUPERUSER without password", added("SUPERUSER 2:463/1   "),
     line_error(8, MISSING)),
    ("SUPERUSER not an address", added("SUPERUSER 2:463/1x pw"),
     line_error(8, INVALID)),
    ("SUPERUSER password of 25 characters",
     added("SUPERUSER 2:463/1 " + "p" * 25), line_error(8, TOO_LONG)),
    ("KILLDIR without days", added("KILLDIR {root}/old"),
     line_error(8, MISSING)),
    ("KILLDIR 0 days", added("KILLDIR {root}/old 0"),
     line_error(8, KILLDIR_AGE)),
    ("KILLDIR days a letter", added("KILLDIR {root}/old x"),
     line_error(8, KILLDIR_AGE)),
    ("KILLFILE without hours", added("KILLFILE {root}/old/*.tmp"),
     line_error(8, MISSING)),
    ("KILLFILE 0 hours", added("KILLFILE {root}/old/*.tmp 0"),
     line_error(8, KILLFILE_AGE)),
    ("KILLFILE hours a letter", added("KILLFILE {root}/old/*.tmp x"),
     line_error(8, KILLFILE_AGE)),
    ("KILLDIR days with a letter O for a zero",
     added("KILLDIR {root}/old 3O"), line_error(8, KILLDIR_AGE)),
    ("KILLFILE hours with a unit", added("KILLFILE {root}/old/*.tmp 12h"),
     line_error(8, KILLFILE_AGE)),
    ("KILLDIR days and more", added("KILLDIR {root}/old 30 days"),
     line_error(8, KILLDIR_AGE)),
]



def domain_refused(line, address, domain, refusal="invalid address"):
    """The message for an address written with its domain, as binkd has it."""
    return line_error(line, f'{refusal}: the domain "@{domain}" is not '
                      f'taken; write {address}.')


# binkd's configuration names addresses with their domain; pasted from
# there, the message says what is wrong with them.
DOMAIN_CASES = [
    ("ADDRESS as binkd writes it",
     dict(replace={"ADDRESS": "2:5047/999@fidonet"}),
     domain_refused(1, "2:5047/999", "fidonet")),
    ("ADDRESS with a point and a domain",
     dict(replace={"ADDRESS": "2:463/68.1@fidonet"}),
     domain_refused(1, "2:463/68.1", "fidonet")),
    ("LINK address with a domain", link("2:463/52@fidonet -- 14 -- 30"),
     domain_refused(7, "2:463/52", "fidonet")),
    ("partial LINK address with a domain",
     link("N52@fidonet -- 14 -- 30"), domain_refused(7, "52", "fidonet")),
    ("AKA with a domain", added("AKA 2:5020/999@fidonet"),
     domain_refused(8, "2:5020/999", "fidonet")),
    ("SUPERUSER with a domain", added("SUPERUSER 2:463/1@fidonet pw"),
     domain_refused(8, "2:463/1", "fidonet")),
    ("own address of a link with a domain",
     link("2:463/52 -- 14 -- 30 (2:463/68.1@fidonet)"),
     domain_refused(7, "2:463/68.1", "fidonet", FIX)),
    # A domain after what is no address is no help: the plain messages.
    ("ADDRESS without zone but with a domain",
     dict(replace={"ADDRESS": "463/68@fidonet"}), line_error(1, INVALID)),
    ("LINK address of letters with a domain",
     link("2:463/x@fidonet -- 14 -- 30"), line_error(7, INVALID)),
    ("LINK address with @ and no domain", link("2:463/52@ -- 14 -- 30"),
     line_error(7, INVALID)),
]

COMPLETION_CASES = [
    ("same link twice", added("LINK 2:463/52 -- 7 -- 7"),
     error("link 2:463/52.0 defined twice.")),
    ("same link written 3D and 4D",
     dict(replace={"LINK": "463/52 -- 14 -- 30"},
          add=["LINK 2:463/52.0 -- 7 -- 7"]),
     error("link 2:463/52.0 defined twice.")),
    ("first equal pair in table order is named",
     dict(replace={"LINK": "2:463/53 -- 1 -- 1"},
          add=["LINK 52 -- 1 -- 1", "LINK 2:463/52 -- 1 -- 1",
               "LINK 2:463/53.0 -- 1 -- 1"]),
     error("link 2:463/53.0 defined twice.")),
    ("duplicate with SORTLINKS", added("SORTLINKS YES", "LINK 52 -- 1 -- 1"),
     error("link 2:463/52.0 defined twice.")),
    ("password list that does not exist",
     added("PASSWORDLST {root}/passwords.lst"),
     cant_open("{root}/passwords.lst", errno.ENOENT)),
    ("duplicate reported before the password list is opened",
     added("PASSWORDLST {root}/passwords.lst", "LINK 2:463/52 -- 1 -- 1"),
     error("link 2:463/52.0 defined twice.")),
]

ORDER_CASES = [
    ("first-pass error after a bad LINK",
     dict(replace={"LINK": "2:463/52 -- x -- 30"}, add=["SORTLINKS YESS"]),
     line_error(8, TOO_LONG)),
    ("check after the first pass before a bad LINK",
     dict(replace={"LINK": "2:463/52 -- x -- 30"}, drop=["PKTDIR"]),
     not_defined("PKTDIR")),
    ("YES/NO check before a bad LINK",
     dict(replace={"LINK": "2:463/52 -- x -- 30"}, add=["SORTLINKS Y"]),
     unrecognized("SORTLINKS")),
    ("first-pass error before the missing LINK check",
     dict(drop=["LINK"], add=["NOSUCHKEY 1"]), line_error(7, UNKNOWN)),
    ("bad AKA before a later first-pass error",
     added("AKA bad", "SORTLINKS"), line_error(9, MISSING)),
    ("second pass counts from 1 again",
     dict(prepend=["; links", ""], replace={"LINK": "2:463/52 -- 0 -- 30"}),
     line_error(9, ECHOES)),
    ("second-pass error before duplicates",
     added("LINK 2:463/52 -- 1 -- 1", "LINK 2:463/54 -- x -- 1"),
     line_error(9, ECHOES)),
    ("second-pass errors in file order",
     added("AKA 2:464/x", "LINK 2:463/54 -- x -- 1"),
     line_error(8, INVALID)),
]

LINE_CASES = [
    ("comments, blank and indented lines count",
     dict(prepend=["; header", "", "   ; indented comment", " \t ", "\r"],
          add=["SORTLINKS"]), line_error(13, MISSING)),
    ("last line without a line end", added("SORTLINKS", final_eol=False),
     line_error(8, MISSING)),
    ("1023 characters are one line", dict(prepend=[CHUNK], add=["SORTLINKS"]),
     line_error(9, MISSING)),
    ("1024 characters are two lines",
     dict(prepend=[CHUNK + ";"], add=["SORTLINKS"]), line_error(10, MISSING)),
    ("2046 characters are two lines",
     dict(prepend=[CHUNK + CHUNK], add=["SORTLINKS"]),
     line_error(10, MISSING)),
    ("2047 characters are three lines",
     dict(prepend=[CHUNK + CHUNK + ";"], add=["SORTLINKS"]),
     line_error(11, MISSING)),
    ("five chunks are five lines",
     dict(prepend=[CHUNK * 5], add=["SORTLINKS"]), line_error(13, MISSING)),
    ("the 1024th character starts a line of its own",
     dict(prepend=[CHUNK + "x"]), line_error(2, MISSING)),
    ("a continuation of 1023 characters is one line",
     dict(prepend=[CHUNK + "y" * 1023]), line_error(2, MISSING)),
    ("a value beyond the 1023rd character is not seen",
     dict(prepend=["SORTLINKS" + " " * 1014 + "YES"]),
     line_error(1, MISSING)),
    ("a value ending at the 1023rd character is kept",
     dict(prepend=["SORTLINKS" + " " * 1011 + "YES"],
          add=["SORTLINKS YES"]), already_defined(9, "SORTLINKS")),
    ("a path of 4095 characters is read in pieces",
     added("FLAG /" + "f" * 4094), line_error(9, MISSING)),
    ("a path of 4096 characters is read in pieces",
     added("FLAG /" + "f" * 4095), line_error(9, MISSING)),
    ("a NUL ends the keyword", added("SORTLINKS\x00 YES"),
     line_error(8, MISSING)),
    ("text after a NUL is ignored",
     added("SORTLINKS YES\x00S", "SORTLINKS NO"),
     already_defined(9, "SORTLINKS")),
    ("a line starting with NUL is counted",
     added("\x00NOSUCHKEY 1", "SORTLINKS"), line_error(9, MISSING)),
    ("NUL bytes in a comment", dict(prepend=["; \x00\x00 ;"],
                                    add=["SORTLINKS"]),
     line_error(9, MISSING)),
]


class ControlFileErrors(ScenarioTest):
    """Each case: banner + message, status 1, and not a file touched."""

    def check_cases(self, cases):
        for label, changes, expected in cases:
            for eol_name, eol in EOLS:
                with self.subTest(label, eol=eol_name):
                    self.check_error(changes, expected, eol)

    def check_error(self, changes, expected, eol):
        s = self.scenario(write_control=False)
        changes = expand(dict(changes), s.root)
        expected = expand(expected, s.root)
        s.write_control(eol=eol, **changes)
        before = s.snapshot()
        result = s.run()
        # ostrelx says the message and then where it is.
        self.assertIsNotNone(result.banner_end, result.describe())
        check_placed(self, result.after_banner, expected, s.control_path,
                     s.read(CONTROL_NAME).decode("latin-1").replace(
                         "\r", ""))
        self.assertEqual(1, result.status, result.describe())
        self.assertEqual(before, s.snapshot(),
                         "a control-file error must leave all files alone")

    def test_simple_keywords(self):
        self.check_cases(SIMPLE_KEYWORD_CASES)

    def test_checks_after_first_pass(self):
        self.check_cases(CHECK_CASES)

    def test_area_managers(self):
        self.check_cases(AREA_MANAGER_CASES)

    def test_link_lines(self):
        self.check_cases(LINK_CASES)

    def test_aka_superuser_and_housekeeping_lists(self):
        self.check_cases(LIST_KEYWORD_CASES)

    def test_addresses_written_with_a_domain(self):
        self.check_cases(DOMAIN_CASES)

    def test_duplicates_and_password_list(self):
        self.check_cases(COMPLETION_CASES)

    def test_which_error_comes_first(self):
        self.check_cases(ORDER_CASES)

    def test_line_numbers(self):
        self.check_cases(LINE_CASES)


class FilesThatCannotBeOpened(ScenarioTest):

    def test_control_file_named_on_the_command_line_is_missing(self):
        s = self.scenario()
        missing = s.path("nowhere.ctl")
        before = s.snapshot()
        result = s.run(missing)
        self.assertOutput(result, cant_open(missing, errno.ENOENT), 1)
        self.assertEqual(before, s.snapshot())

    def test_log_in_a_missing_directory(self):
        s = self.scenario(write_control=False)
        log = s.path("nodir/ostrel.log")
        s.write_control(replace={"LOG": log})
        before = s.snapshot()
        result = s.run()
        # The run's lock beside the log is the first file made there; the
        # message names the directory to make.
        self.assertOutput(result, cant_open(log + ".lck")
                          + os.strerror(errno.ENOENT) + "\n"
                          + lock_directory_advice(s.path("nodir")), 1)
        self.assertEqual(before, s.snapshot())


# A number too big for its field is either refused with the field's own
# message or taken in some reduced form; either way the run must not crash.
OVERSIZED_CASES = [
    ("echomail days of twenty digits", link(f"2:463/52 -- {HUGE} -- 30"),
     line_error(7, ECHOES)),
    ("echomail days of 2^32", link("2:463/52 -- 4294967296 -- 30"),
     line_error(7, ECHOES)),
    ("file days of 2^31", link("2:463/52 -- 14 -- 2147483648"),
     line_error(7, FILES)),
    ("netmail days of twenty digits", link(f"2:463/52 -- 14 -- 30 #{HUGE}"),
     line_error(7, NETMAIL)),
    ("netmail days of 990 digits",
     link("2:463/52 -- 14 -- 30 " + "9" * 990), line_error(7, NETMAIL)),
    ("killdir age of twenty digits", added(f"KILLDIR {{root}}/old {HUGE}"),
     line_error(8, KILLDIR_AGE)),
    ("killfile age of twenty digits",
     added(f"KILLFILE {{root}}/old/*.tmp {HUGE}"),
     line_error(8, KILLFILE_AGE)),
    ("ADDRESS with 22 leading zeros",
     dict(replace={"ADDRESS": "2:463/" + "0" * 22 + "68"}),
     (line_error(1, INVALID), line_error(1, TOO_LONG))),
    ("LINK address with 22 leading zeros",
     link("2:463/" + "0" * 22 + "52 -- 14 -- 30"),
     (line_error(7, INVALID), line_error(7, TOO_LONG))),
    ("AKA with 22 leading zeros", added("AKA 2:464/" + "0" * 22 + "1"),
     line_error(8, INVALID)),
]


def error_reading(path, reason=None):
    text = f"\nError: error reading file {path} \n"
    return text + (f"{os.strerror(reason)}\n" if reason else "")


class Directories(ScenarioTest):
    """A directory where a file is expected: opening or reading it fails."""

    def test_control_file_or_password_list_that_is_a_directory(self):
        for keyword in ("control file", "PASSWORDLST"):
            with self.subTest(keyword):
                s = self.scenario(write_control=False)
                path = s.path("adir")
                os.makedirs(path)
                args = ()
                if keyword == "control file":
                    s.write_control()
                    args = (path,)
                else:
                    s.write_control(replace={"PASSWORDLST": path})
                before = s.snapshot()
                result = s.run(*args)
                self.assertEqual(1, result.status, result.describe())
                self.assertIn(result.after_banner,
                              (cant_open(path, errno.EISDIR),
                               error_reading(path, errno.EISDIR)))
                self.assertEqual(before, s.snapshot())


def too_big(path):
    return (f"\nError: file {path} is larger than 4 MiB, the most a "
            "settings file may hold\n")


class SettingsFilesOfTheWrongKind(ScenarioTest):
    """Settings files are read only as regular files, and only so far: a
    FIFO, a device or a huge file in their place stops the run at once,
    naming the file."""

    FILES = (("control file", None), ("PASSWORDLST", "PASSWORDLST"),
             ("ECHOLIST", "ECHOLIST"), ("FECHOLIST", "FECHOLIST"))

    def place(self, s, keyword, make):
        """Puts what `make(path)` makes where `keyword` points; returns the
        path and the run's arguments."""
        path = s.path("settings.file")
        make(path)
        if keyword == "control file":
            s.write_control()
            return path, (path,)
        s.write_control(replace={keyword: path})
        return path, ()

    def test_fifo_or_device_is_refused_without_waiting(self):
        def fifo(path):
            os.mkfifo(path)

        def zero(path):
            os.symlink("/dev/zero", path)

        for label, make in (("FIFO", fifo), ("link to /dev/zero", zero)):
            for keyword, _ in self.FILES[:2]:
                with self.subTest(label, keyword=keyword):
                    s = self.scenario(write_control=False)
                    path, args = self.place(s, keyword, make)
                    before = s.snapshot()
                    result = s.run(*args, timeout=10)
                    self.assertOutput(result,
                                      cant_open(path, "not a regular file"),
                                      1)
                    self.assertEqual(before, s.snapshot())

    def test_file_over_the_limit_is_refused_naming_it(self):
        def huge(lines_of):
            def make(path):
                with open(path, "wb") as f:
                    # Valid lines all the way: only the size is wrong.
                    line = lines_of.encode()
                    f.write(line * ((4 << 20) // len(line) + 1))
            return make

        content = {"control file": "; a comment of the sysop's\n",
                   "PASSWORDLST": "; no passwords here\n",
                   "ECHOLIST": "2:463/99 1\n", "FECHOLIST": "2:463/99 1\n"}
        for keyword, _ in self.FILES:
            with self.subTest(keyword):
                s = self.scenario(write_control=False)
                path, args = self.place(s, keyword, huge(content[keyword]))
                before = s.snapshot()
                result = s.run(*args)
                self.assertEqual(1, result.status, result.describe())
                self.assertIn(too_big(path), result.after_banner,
                              result.describe())
                if keyword != "ECHOLIST" and keyword != "FECHOLIST":
                    self.assertEqual(before, s.snapshot())

    def test_file_at_the_limit_is_read(self):
        s = self.scenario(write_control=False)
        path = s.path("passwords.lst")
        with open(path, "wb") as f:
            f.write(b";" + b"x" * ((4 << 20) - 2) + b"\n")
        s.write_control(replace={"PASSWORDLST": path})
        result = s.run()
        self.assertEqual(0, result.status, result.describe())


class OversizedNumbers(ScenarioTest):

    def test_fail_cleanly_or_are_accepted(self):
        for label, changes, refusals in OVERSIZED_CASES:
            with self.subTest(label):
                s = self.scenario(write_control=False)
                changes = expand(dict(changes), s.root)
                if isinstance(refusals, str):
                    refusals = (refusals,)
                refusals = expand(refusals, s.root)
                s.write_control(**changes)
                result = s.run()
                self.assertIn(result.status, (0, 1), result.describe())
                if result.status == 0:
                    self.assertEqual(result.printed_summary,
                                     result.after_banner, result.describe())
                else:
                    said = [r for r in refusals
                            if (result.after_banner or "").startswith(r)]
                    self.assertEqual(1, len(said), result.describe())
                    check_placed(self, result.after_banner, said[0],
                                 s.control_path,
                                 s.read(CONTROL_NAME).decode("latin-1"))


def _longest_path_on_a_line(root):
    # "FLAG " and the path fill exactly the 1023 characters a line holds.
    room = 1023 - len("FLAG ")
    path = root + "/"
    while len(path) + 201 < room:
        path += "d" * 200 + "/"
    return path + "f" * (room - len(path))


ACCEPTED_CASES = [
    ("default control file", {}),
    ("keyword and value in lower case", added("sortlinks yes")),
    ("blanks and a comment after a value",
     added("SORTLINKS YES  \t ; sorted by address")),
    ("LINK before ADDRESS and AREAFIX",
     dict(lines=["LINK 52 -- u14 -- 30", "ADDRESS 2:463/68",
                 "OUTBOUND {root}/out", "PKTDIR {root}/pkt",
                 "LOG {root}/ostrel.log", "AREAFIX Areafix PAUSE UNLINK",
                 "ALLFIX Allfix PAUSE"])),
    ("ADDRESS with a point and a word",
     dict(replace={"ADDRESS": "2:463/68.5 Home"})),
    ("ADDRESS with leading zeros", dict(replace={"ADDRESS": "02:0463/068"})),
    ("ADDRESS 0:0/0.0", dict(replace={"ADDRESS": "0:0/0.0"})),
    ("ADDRESS of 23 characters",
     dict(replace={"ADDRESS": "65535:65535/65535.65535"})),
    ("largest 32-bit AKA", added(f"AKA {BIG}:{BIG}/{BIG}.{BIG}")),
    ("AKA equal to the main address", added("AKA 2:463/68")),
    ("SHOWDESC 0", added("SHOWDESC 0")),
    ("SHOWDESC 12", added("SHOWDESC 12")),
    ("SHOWDESC 999", added("SHOWDESC 999")),
    ("every YES/NO keyword in any case",
     added(*[f"{k} {'yEs' if i % 2 else 'No'}"
             for i, k in enumerate(YES_NO_KEYWORDS) if k != "CONLOG"],
           "CONLOG no")),
    ("YES/NO keywords set to NO", added("SHOWCONFIG NO", "CONLOG NO")),
    ("five-digit partial numbers", link("65535/12345 -- 14 -- 30")),
    ("23-character link address", link("65535:65535/65535.65535 -- 1 -- 1")),
    ("prefix letters in lower case", link("nsp#2:463/52 -- 14 -- 30")),
    ("day prefixes in any case", link("2:463/52 -- #14 -- n30 #1")),
    ("unlink prefixes with unlink commands",
     dict(replace={"AREAFIX": "Areafix %PAUSE %UNLINK *",
                   "ALLFIX": "Allfix %PAUSE %-ALL",
                   "LINK": "2:463/52 -- u14 -- #U30"})),
    ("fix address without closing parenthesis",
     link("2:463/52 -- 14 -- 30 (2:463/68.1")),
    ("token after the fix address is ignored",
     link("2:463/52 -- 14 -- 30 (2:463/68.1) whatever")),
    ("tokens after a seventh fix address are ignored",
     link("2:463/52 -- 14 -- 30 #7 (2:463/68.1) what ever")),
    ("24-character names and passwords",
     dict(replace={"AREAFIX": "A" * 24 + " " + "P" * 24 + " " + "U" * 24,
                   "LINK": "2:463/52 " + "a" * 24 + " 14 " + "b" * 24
                           + " 30"})),
    ("same address written with a leading zero is another link",
     added("LINK 2:463/052 -- 14 -- 30")),
    ("SUPERUSER password with a blank", added("SUPERUSER 2:463/1 pass word")),
    ("housekeeping lists",
     added("KILLDIR {root}/old 30", "KILLFILE {root}/old/*.tmp 12",
           "NOKILLFILE keep me.txt")),
    ("password list", dict(add=["PASSWORDLST {root}/passwords.lst"],
                           replace={"LINK": "2:463/52 * 14 * 30"}),
     {"passwords.lst": "; list\n\n2:463/52 secret\n9:9/9 other\n463/52\n"}),
    ("last line without a line end", dict(final_eol=False)),
    ("1023-character comment", dict(prepend=[CHUNK])),
    ("NUL bytes after a value", added("SORTLINKS YES\x00\x00junk")),
    ("longest path a line can hold", added("FLAG {longest}")),
]


class AcceptedControlFiles(ScenarioTest):
    """Borderline control files that must load and run to the end."""

    def test_borderline_files_load(self):
        for case in ACCEPTED_CASES:
            label, changes = case[0], case[1]
            files = case[2] if len(case) > 2 else {}
            for eol_name, eol in EOLS:
                with self.subTest(label, eol=eol_name):
                    s = self.scenario(write_control=False)
                    changes = expand(dict(changes), s.root)
                    for key in ("add", "prepend"):
                        if key in changes:
                            changes[key] = [
                                line.replace("{longest}",
                                             _longest_path_on_a_line(s.root))
                                for line in changes[key]]
                    for name, text in files.items():
                        s.write_raw(name, text.replace("\n", eol))
                    s.write_control(eol=eol, **changes)
                    result = s.run()
                    self.assertOutput(result, "", 0)
                    lines = result.log_lines()
                    self.assertEqual(START_LINE, lines[0], result.describe())
                    self.assertEqual(ENDING_LINE, lines[-1],
                                     result.describe())

    def test_log_path_keeps_its_inner_blank(self):
        s = self.scenario(write_control=False)
        s.write_control(replace={"LOG": s.path("my log.txt")})
        result = s.run()
        self.assertOutput(result, "", 0)
        self.assertTrue(s.exists("my log.txt"))
        self.assertFalse(s.exists("my"))


if __name__ == "__main__":
    unittest.main()

#include "config/loader.h"

#include <gtest/gtest.h>

#include "support/fake_host.h"

namespace ostrel {
namespace {

// The order matters: LINK stands last and AREAFIX right before ALLFIX, because a test below cuts
// the text at those words to leave out the link or both area managers. Another line here would
// shift the line numbers the cases expect.
const std::string kMinimal =
    "ADDRESS 2:463/68\n"
    "OUTBOUND /fido/out\n"
    "PKTDIR /fido/pkt\n"
    "LOG /fido/ostrel.log\n"
    "AREAFIX Areafix %PAUSE\n"
    "ALLFIX Allfix %PAUSE\n"
    "LINK 2:463/52 -- 14 -- 30\n";

// Parses into new Settings on every call, so no case sees the values of another. An empty result
// means the text was accepted.
std::string parseError(const std::string& text,
                       const BuildProfile& profile = posixProfile()) {
  Settings settings;
  const auto error = parseControlText(profile, text, settings);
  return error ? error->message : "";
}

TEST(ControlText, LoadsSimpleKeywordsWithDefaults) {
  Settings settings;
  // The first line joins a lower-case keyword, leading blanks and a comment. "LINK 52" gives only
  // a node, so it needs the zone and net of ADDRESS two lines further down.
  ASSERT_EQ(std::nullopt, parseControlText(posixProfile(),
                                           "  sortlinks yes   ; sorted\r\n"
                                           "LINK 52 -- 14 -- 30\r\n"
                                           "ADDRESS 2:463/68\r\n"
                                           "OUTBOUND /fido/out\r\n"
                                           "PKTDIR /fido/pkt\r\n"
                                           "LOG /fido/my log.txt  \r\n"
                                           "AREAFIX Areafix %PAUSE\r\n"
                                           "ALLFIX Allfix %PAUSE\r\n"
                                           "SHOWDESC 12\r\n",
                                           settings));
  // The point is added to the stored text: 2:463/68 becomes 2:463/68.0.
  EXPECT_EQ("2:463/68.0", settings.text(Keyword::kAddress));
  EXPECT_EQ((FtnAddress{2, 463, 68, 0}), settings.mainAddress);
  EXPECT_EQ("YES", settings.text(Keyword::kSortLinks));
  EXPECT_TRUE(settings.yes(Keyword::kSortLinks));
  EXPECT_FALSE(settings.yes(Keyword::kNoKillMode));
  EXPECT_EQ("/fido/my log.txt", settings.text(Keyword::kLog));
  EXPECT_EQ(12, settings.showDescLines);
  ASSERT_EQ(1u, settings.links.size());
  // The LINK line came before ADDRESS but was parsed with it known.
  EXPECT_EQ("2:463/52.0", settings.links[0].addressText);
}

TEST(ControlText, ReportsErrorsInTheirOrder) {
  const std::string noLink = kMinimal.substr(0, kMinimal.rfind("LINK"));
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"no links even without ADDRESS", "; only comments\nSHOWDESC 1\n",
       "\nError: links not defined.\n"},
      {"missing mandatory", "ADDRESS 2:463/68\nLINK 1 -- 1 -- 1\n",
       "\nError: \"OUTBOUND\" not defined.\n"},
      {"missing area manager",
       noLink.substr(0, noLink.find("AREAFIX")) + "LINK 1 -- 1 -- 1\n",
       "\nError: \"AREAFIX\" not defined.\n"},
      {"pass-1 error after a bad link", "LINK x\n" + kMinimal + "FOO bar\n",
       "\nError in line 9: unknown keyword.\n"},
      {"check before pass 2", "LINK x\n" + noLink + "SHOWDESC 00\n",
       "\nError: unrecognized value for \"SHOWDESC\".\n"},
      {"pass 2 error", "LINK x\n" + kMinimal,
       "\nError in line 1: missing value.\n"},
      {"keyword without value", kMinimal + "\n\nSORTLINKS\n",
       "\nError in line 10: missing value.\n"},
      {"already defined", kMinimal + "outbound /x\n",
       "\nError in line 8: \"OUTBOUND\" is already defined.\n"},
      {"robot twice", kMinimal + "allfix a b\n",
       "\nError in line 8: \"ALLFIX\" is already defined.\n"},
      {"yes/no too long", kMinimal + "SORTLINKS YESS\n",
       "\nError in line 8: value too long.\n"},
      {"yes/no bad", kMinimal + "SORTLINKS Y\n",
       "\nError: unrecognized value for \"SORTLINKS\".\n"},
      {"showdesc x", kMinimal + "SHOWDESC x\n",
       "\nError: unrecognized value for \"SHOWDESC\".\n"},
      {"showdesc too long", kMinimal + "SHOWDESC 1000\n",
       "\nError in line 8: value too long.\n"},
      {"bad address", "ADDRESS 463/68\n" + kMinimal,
       "\nError in line 1: invalid address.\n"},
      {"address with binkd's domain", "ADDRESS 2:5047/999@fidonet\n" + kMinimal,
       "\nError in line 1: invalid address: the domain \"@fidonet\" is not "
       "taken; write 2:5047/999.\n"},
      {"partial address with a domain", "ADDRESS 5047/999@fidonet\n",
       "\nError in line 1: invalid address.\n"},
      {"address too long after .0", "ADDRESS 2222222:4444444/6666666\n",
       "\nError in line 1: value too long.\n"},
      {"long line counts twice",
       std::string(1023, ';') + "SORTLINKS YES\n" + kMinimal + "FOO x\n",
       "\nError in line 10: unknown keyword.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.message, parseError(c.text));
  }
  // A path holds 259 characters in the Win32 build. (On POSIX the line
  // length, not the path capacity, is the limit.)
  EXPECT_EQ("", parseError(kMinimal + "BOXES " + std::string(259, 'b') + "\n",
                           win32Profile()));
  // The whole line has only 266 characters, far below the 1023 of a line, so it is the path
  // capacity that refuses it.
  EXPECT_EQ("\nError in line 8: value too long.\n",
            parseError(kMinimal + "BOXES " + std::string(260, 'b') + "\n",
                       win32Profile()));
}

TEST(ControlText, MaxPauseTakesDigitsAlone) {
  const struct {
    const char* line;
    std::optional<int> limit;
    const char* message;
  } cases[] = {
      {"", std::nullopt, ""},
      {"MAXPAUSE 10\n", 10, ""},
      {"maxpause 0   ; nothing may go\n", 0, ""},
      {"MAXPAUSE 999\n", 999, ""},
      {"MAXPAUSE 1000\n", std::nullopt, "\nError in line 8: value too long.\n"},
      {"MAXPAUSE 1O\n", std::nullopt,
       "\nError in line 8: unrecognized value for \"MAXPAUSE\".\n"},
      {"MAXPAUSE -1\n", std::nullopt,
       "\nError in line 8: unrecognized value for \"MAXPAUSE\".\n"},
      {"MAXPAUSE 5 x\n", std::nullopt,
       "\nError in line 8: unrecognized value for \"MAXPAUSE\".\n"},
      {"MAXPAUSE 5\nMAXPAUSE 6\n", std::nullopt,
       "\nError in line 9: \"MAXPAUSE\" is already defined.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Settings settings;
    const auto error =
        parseControlText(posixProfile(), kMinimal + c.line, settings);
    EXPECT_EQ(c.message, error ? error->message : "");
    if (!error) {
      EXPECT_EQ(c.limit, settings.maxPause);
    }
  }
}

TEST(ControlText, CrLfReadsLikeLf) {
  std::string crlf;
  for (char c : kMinimal + "FOO\n") {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  // FOO is no keyword, yet the missing value is what gets reported: that check comes before the
  // lookup of the name.
  EXPECT_EQ("\nError in line 8: missing value.\n", parseError(crlf));
}

TEST(ControlText, SixteenBitBuildLimitsLinks) {
  std::string text = kMinimal;
  // These 255 links and the one in kMinimal make 256, the most the DOS profile accepts.
  for (int i = 1; i < 256; ++i) {
    text += "LINK 2:1/" + std::to_string(i) + " -- 1 -- 1\n";
  }
  EXPECT_EQ("", parseError(text, dosProfile()));
  // Link 257 is one too many for the DOS profile, while the POSIX profile below takes the same
  // text.
  text += "LINK 2:2/1 -- 1 -- 1\n";
  EXPECT_EQ("\nError: number of links is too much\n",
            parseError(text, dosProfile()));
  EXPECT_EQ("", parseError(text, posixProfile()));
}

TEST(LoadConfiguration, CompletesTheLinkTable) {
  TempDir dir;
  FakeHost host;
  dir.write("pw.lst", "2:463/52 secret\n");
  // The AKA stands after the links and still reaches them, since own addresses are filled in once
  // the whole file is parsed. The password list has to exist, because a list that cannot be opened
  // fails the load.
  dir.write("ostrel.ctl", kMinimal + "PASSWORDLST " + dir.path("pw.lst") +
                              "\nSORTLINKS YES\nLINK 1:1/1 * 1 * 1\n"
                              "LINK 2:463/52.1 * 1 -- 1\nAKA 1:2/3\n");
  Settings settings;
  ASSERT_EQ(std::nullopt, loadConfiguration(host, posixProfile(),
                                            dir.path("ostrel.ctl"), settings));
  ASSERT_EQ(3u, settings.links.size());
  // SORTLINKS moves 1:1/1 to the front, although the file names it after 2:463/52.
  EXPECT_EQ("1:1/1.0", settings.links[0].addressText);
  // The link in zone 1 gets the AKA 1:2/3 as its own address, not the main address 2:463/68.
  EXPECT_EQ((FtnAddress{1, 2, 3, 0}), settings.links[0].fixAddress);
  EXPECT_EQ("*", settings.links[0].areafixPassword);
  EXPECT_EQ("2:463/52.0", settings.links[1].addressText);
  EXPECT_EQ("2:463/52.1", settings.links[2].addressText);
  EXPECT_TRUE(settings.boxesSet == false && settings.reportSet == false);
}

TEST(ControlText, ACheckCollectsEveryErrorWhereARunStopsAtTheFirst) {
  const std::string text = kMinimal +
                           "KILLDIRR /old 30\n"
                           "LINK 2:463/54 -- 7d -- 30\n"
                           "SORTLINKS ON\n"
                           "LINK 2:463/52 -- 1 -- 1\n";
  const std::vector<std::string> all = {
      "\nError in line 8: unknown keyword.\nctl:8: KILLDIRR\n",
      "\nError: unrecognized value for \"SORTLINKS\".\nctl:10: ON\n",
      "\nError in line 9: days_to_keep for echoes not recognized.\n"
      "ctl:9: 7d\n"};
  for (const ErrorCount count : {ErrorCount::kFirst, ErrorCount::kAll}) {
    TempDir dir;
    dir.write("ctl", text);
    FakeHost host;
    ControlProblems problems(count, "ctl");
    Settings settings;
    EXPECT_TRUE(readControlFile(host, posixProfile(), dir.path("ctl"), settings,
                                problems));
    std::vector<std::string> said;
    for (const ControlError& error : problems.all()) {
      said.push_back(error.message);
    }
    if (count == ErrorCount::kFirst) {
      EXPECT_EQ(std::vector<std::string>{all.front()}, said);
      continue;
    }
    // The link given twice comes after the lines; a bad link is not kept.
    std::vector<std::string> every = all;
    every.push_back(
        "\nError: link 2:463/52.0 defined twice.\nctl:7: LINK 2:463/52 -- 14 "
        "-- 30\nctl:11: LINK 2:463/52 -- 1 -- 1\n");
    EXPECT_EQ(every, said);
    EXPECT_EQ(2u, settings.links.size());
  }
}

TEST(ControlText, WithholdsTheFileTextWhereItMayNotBeQuoted) {
  ControlProblems problems(ErrorCount::kAll, "/etc/ostrel/ostrel.ctl",
                           [] { return false; });
  problems.addAt(fatalLineError("missing value.", 1), 1, "root:$6$secret:");
  EXPECT_EQ("\nError in line 1: missing value.\n/etc/ostrel/ostrel.ctl:1:\n",
            problems.all().front().message);
  // A control byte of the file never reaches the terminal as it is.
  ControlProblems quoting(ErrorCount::kAll, "c");
  quoting.addAt(fatalLineError("unknown keyword.", 2), 2, "K\x1b[2J");
  EXPECT_EQ("\nError in line 2: unknown keyword.\nc:2: K?[2J\n",
            quoting.all().front().message);
}

TEST(LoadConfiguration, ReportsFilesThatCannotBeRead) {
  TempDir dir;
  FakeHost host;
  Settings settings;
  const std::string missing = dir.path("missing.ctl");
  // Named in full, with the system's reason on the line after.
  const std::string cantOpen =
      "\nError: Can't open file " + missing + " \nNo such file or directory\n";
  EXPECT_EQ(
      cantOpen,
      loadConfiguration(host, posixProfile(), missing, settings)->message);
  dir.write("ostrel.ctl", kMinimal + "PASSWORDLST " + missing + "\n");
  EXPECT_EQ(cantOpen, loadConfiguration(host, posixProfile(),
                                        dir.path("ostrel.ctl"), settings = {})
                          ->message);
  dir.write("twice.ctl", kMinimal + "LINK 2:463/52 -- 1 -- 1\n");
  // ostrelx names both lines; the other builds keep the message alone.
  const std::string twice = dir.path("twice.ctl");
  EXPECT_EQ(
      "\nError: link 2:463/52.0 defined twice.\n" + twice +
          ":7: LINK 2:463/52 -- 14 -- 30\n" + twice +
          ":8: LINK 2:463/52 -- 1 -- 1\n",
      loadConfiguration(host, posixProfile(), twice, settings = {})->message);
  EXPECT_EQ(
      "\nError: link 2:463/52.0 defined twice.\n",
      loadConfiguration(host, win32Profile(), twice, settings = {})->message);
}

}  // namespace
}  // namespace ostrel

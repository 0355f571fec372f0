// The wildcard matcher, national letter case and 8.3 names: pure logic that
// every build shares, run by the Linux and the Windows unit tests alike.

#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/name_case.h"
#include "platform/search_rules.h"

namespace ostrel {
namespace {

TEST(Wildcard, MatchesAsDosDoes) {
  // Rows worth tracing: "*." must refuse ".hidden", and does so because "*" before a dot stops at
  // the last dot; otherwise it would take the whole name and the final dot would match the end.
  // "?.?" finds "a" since its dot and second "?" both match the end. "a?c" misses "ac" because "?"
  // takes the "c" and leaves none for the pattern.
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "noext", true},
      {"*.*", "a.b", true},
      {"*.TIC", "x.tic", true},
      {"*.tic", "x.tic.bak", false},
      {"?.zip", "a.ZIP", true},
      {"?.zip", "ab.zip", false},
      {"*.1.2.3.4.*", "fidonet.1.2.3.4.hold", true},
      {"*.1.2.3.4.*", "fidonet.1.2.3.40.hold", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      // As the DOS search and Windows' FindFirstFile have them.
      {"*", "a.b.c", true},
      {"*", ".hidden", true},
      {"*.*", ".hidden", true},
      {"*.", "noext", true},
      {"*.", "a.tmp", false},
      {"*.", "a.b.c", false},
      {"*.", ".hidden", false},
      {"a?.tmp", "a.tmp", true},
      {"a?.tmp", "ab.tmp", true},
      {"a?.tmp", "abc.tmp", false},
      {"a??.tmp", "a.tmp", true},
      {"a??.tmp", "abc.tmp", true},
      {"a??.tmp", "abcd.tmp", false},
      {"?.?", "a", true},
      {"?.?", "a.b", true},
      {"?.?", "ab", false},
      {"?.?", "a.bc", false},
      {"a?c", "ac", false},
      {"a?c", "a.c", false},
      {"a*.t?", "abc.tx", true},
      {"a*.t?", "abc.t", true},
      {"a*.t?", "a.tmp", false},
      {"*.tm?", "a.tmpx", false},
      {"*.tmp", "a.b.tmp", true},
      {"*.tmp*", "a.tmp.x", true},
      {"a.*", "a", true},
      {"a.*", "a.b.c", true},
      {"noext.", "NOEXT", true},
  };
  for (const auto& c : cases) {
    // The rows share one check, so the trace is what tells which pattern and name failed.
    SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
    EXPECT_EQ(c.match, wildcardMatch(c.pattern, c.name));
  }
}

TEST(NameCase, FoldsAsciiOnlyUnlessTheHostSaysMore) {
  const NameCase& ascii = NameCase::ascii();
  EXPECT_TRUE(ascii.equal("Readme.TXT", "README.txt"));
  EXPECT_FALSE(ascii.equal("\x82tude.txt", "\x90tude.txt"));
  EXPECT_FALSE(ascii.equal("a", "ab"));
  EXPECT_EQ(ascii.fold("ABC.txt"), ascii.fold("abc.TXT"));
  // The bytes 0x82 and 0x90 of code page 437 are e and E acute.
  NameCase::Keys keys;
  // Starts from the ASCII keys, so that the one pair joined below is the only difference between
  // the two foldings.
  for (std::size_t b = 0; b < keys.size(); ++b) {
    keys[b] = ascii.key(static_cast<char>(b));
  }
  keys[0x90] = keys[0x82];
  const NameCase national(keys);
  EXPECT_TRUE(national.equal("\x82tude.TXT", "\x90tude.txt"));
  EXPECT_EQ(national.fold("\x82T\x82"), national.fold("\x90t\x90"));
  // Joining the two cases does not drop the accent: plain "e" keeps a key of its own.
  EXPECT_NE(national.fold("\x82"), national.fold("e"));
  // In the third row "?" takes "r", the byte 0x90 matches 0x82 through their common key, and "*"
  // takes the rest.
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"\x82*.tmp", "\x90tape.TMP", true}, {"*\x90*", "caf\x82.txt", true},
      {"?\x82*", "r\x90sum\x82", true},    {"\x82*.tmp", "etape.tmp", false},
      {"*.tmp", "\x90tape.tmp", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
    // The pattern keeps only a pointer to `national`, which must outlive it.
    EXPECT_EQ(c.match, WildcardPattern(c.pattern, national).matches(c.name));
    // ASCII folding takes only the names that need none.
    EXPECT_EQ(c.match && std::string(c.pattern) == "*.tmp",
              wildcardMatch(c.pattern, c.name));
  }
}

TEST(DosNames, AreEightDotThree) {
  // "024SS16I.00H" fills both limits, 8 and 3; "A" has no dot at all.
  for (const char* yes : {"01CF0034.FLO", "024SS16I.00H", "A", ".", "..",
                          "OUTBOUND.001", "x.y"}) {
    EXPECT_TRUE(isDosName(yes)) << yes;
  }
  // One reason to refuse per name, in order: 11 characters after the first dot, 4 in the
  // extension, 9 before the dot, nothing before the dot, nothing after it, and no name at all.
  for (const char* no : {"2.5020.1234.0", "024SS16I.00HX", "LONGNAME9.TXT",
                         ".hidden", "name.", ""}) {
    EXPECT_FALSE(isDosName(no)) << no;
  }
}

}  // namespace
}  // namespace ostrel

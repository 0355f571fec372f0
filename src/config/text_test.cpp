/*
 * Runs the line, token and number helpers over tables of edge cases, mostly at the limits where a
 * result changes: the 1023rd character of a line, the last one a capacity admits, the ends of the
 * integer range.
 */
#include "config/text.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitLines, CountsLinesAsTheReaderSeesThem) {
  const std::string l1023(1023, 'a');
  const std::string l1024(1024, 'b');
  // The NUL case passes its length of 8, since a plain literal would end at the NUL. 1024
  // characters give a line of 1023 and a line of one, while 2046 give exactly two with no empty
  // third.
  const struct {
    const char* name;
    std::string content;
    Lines want;
  } cases[] = {
      {"empty file", "", {}},
      {"no final line end", "a\nb", {"a", "b"}},
      {"final line end", "a\nb\n", {"a", "b"}},
      {"blank lines count", "a\n\n\nb\n", {"a", "", "", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"inner CR kept", "a\rb\n", {"a\rb"}},
      {"NUL ends the line", std::string("ab\0cd\nef", 8), {"ab", "ef"}},
      {"1023 characters", l1023 + "\n", {l1023}},
      {"1023 characters CR LF", l1023 + "\r\n", {l1023}},
      {"1024 characters", l1024 + "\nz", {std::string(1023, 'b'), "b", "z"}},
      {"2046 characters",
       std::string(2046, 'c'),
       {std::string(1023, 'c'), std::string(1023, 'c')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, splitLines(c.content));
  }
}

TEST(SplitLine, FindsKeywordRestAndComments) {
  const struct {
    const char* line;
    SplitLine::Outcome outcome;
    const char* keyword;
    const char* rest;
  } cases[] = {
      {"", SplitLine::kSkip, "", ""},
      {"   \t ", SplitLine::kSkip, "", ""},
      {"  ; comment", SplitLine::kSkip, "", ""},
      {"SORTLINKS", SplitLine::kNoValue, "SORTLINKS", ""},
      {"SORTLINKS   ; no value", SplitLine::kNoValue, "SORTLINKS", ""},
      {"  LOG  c:\\a b.log  ; x", SplitLine::kValue, "LOG", "c:\\a b.log  "},
      {"LINK\t2:463/52 -- 14", SplitLine::kValue, "LINK", "2:463/52 -- 14"},
      {"key;value", SplitLine::kNoValue, "key", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const SplitLine s = splitLine(c.line);
    EXPECT_EQ(c.outcome, s.outcome);
    // For a skipped line only the outcome is compared.
    if (s.outcome != SplitLine::kSkip) {
      EXPECT_EQ(c.keyword, s.keyword);
      EXPECT_EQ(c.rest, s.rest);
    }
  }
}

TEST(NextToken, StopsAtWhiteSpaceAndSkipsBlanksAfter) {
  std::string token;
  EXPECT_EQ("b c", nextToken("a \t\r b c", token));
  EXPECT_EQ("a", token);
  // A form feed ends the token but is not among the blanks skipped after it, so it stays at the
  // front of the rest.
  EXPECT_EQ("\fb", nextToken("a\fb", token));
  EXPECT_EQ("a", token);
  // Leading blanks are not skipped before the token, so it comes back empty; splitLine strips them
  // first.
  EXPECT_EQ("x", nextToken(" x", token));
  EXPECT_EQ("", token);
}

TEST(CopyValue, HonoursTheCapacityCountingTheNul) {
  std::string field = "old";
  // Five characters come in, but the trimming happens before the check: "abc" and its NUL fill the
  // capacity of 4 exactly.
  EXPECT_TRUE(copyValue(field, "abc \t", 4));
  EXPECT_EQ("abc", field);
  // "abcd" would need 5, and the field keeps its earlier value.
  EXPECT_FALSE(copyValue(field, "abcd", 4));
  EXPECT_EQ("abc", field);
}

TEST(DecimalPrefix, ReadsLikeACConversionWithoutOverflow) {
  EXPECT_EQ(14, decimalPrefix("14x", INT32_MIN, INT32_MAX));
  EXPECT_EQ(0, decimalPrefix("x14", INT32_MIN, INT32_MAX));
  EXPECT_EQ(-5, decimalPrefix(" -5", INT32_MIN, INT32_MAX));
  EXPECT_EQ(7, decimalPrefix("+7", INT32_MIN, INT32_MAX));
  EXPECT_EQ(INT32_MAX,
            decimalPrefix("99999999999999999999999", INT32_MIN, INT32_MAX));
  EXPECT_EQ(INT32_MIN,
            decimalPrefix("-99999999999999999999", INT32_MIN, INT32_MAX));
  // The caller's range applies as well: 40000 fits 32 bits but is held at 32767.
  EXPECT_EQ(32767, decimalPrefix("40000", -32768, 32767));
}

// A 0 can mean a written zero or refused text, such as "3O" with a letter O. Too large a number is
// not refused but held at the upper bound, so 99999999999 gives 32767.
TEST(WholeDecimal, TakesANumberWithNothingAfterIt) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"30", 30},
      {" 30 ", 30},
      {"+7", 7},
      {"-5", -5},
      {"3O", 0},
      {"14d", 0},
      {"14.5", 0},
      {"x14", 0},
      {"30 x", 0},
      {"", 0},
      {"+", 0},
      {"0", 0},
      {"99999999999", 32767},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value, wholeDecimal(c.text, -32768, 32767)) << c.text;
  }
}

}  // namespace
}  // namespace ostrel

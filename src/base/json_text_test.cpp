#include "base/json_text.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

std::string json(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

TEST(JsonString, KeepsTheTextReadableAndTheJsonValid) {
  const struct {
    std::string_view text;
    const char* want;
  } cases[] = {
      {"plain /out/0001.mo0", "\"plain /out/0001.mo0\""},
      {"say \"hi\" \\ back", "\"say \\\"hi\\\" \\\\ back\""},
      {std::string_view("a\nb\rc\td\x1b[2J\x7f\0e", 14),
       "\"a\\u000ab\\u000dc\\u0009d\\u001b[2J\\u007f\\u0000e\""},
      // Well-formed UTF-8 stays; a Latin-1 byte is its code point.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xac",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xac\""},
      {"caf\xe9", "\"caf\\u00e9\""},
      // Overlong, surrogate, cut-off sequences: each byte on its own.
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"\xe2\x82", "\"\\u00e2\\u0082\""},
      // C1 controls, as UTF-8 or as a bare 8-bit CSI.
      {"\xc2\x9b"
       "1m \x9b"
       "2m",
       "\"\\u009b1m \\u009b2m\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, json(c.text)) << c.want;
  }
}

TEST(UtcTimeText, GivesTheCivilDate) {
  EXPECT_EQ("1970-01-01T00:00:00Z", utcTimeText(0));
  EXPECT_EQ("2000-02-29T23:59:59Z", utcTimeText(951868799));
  EXPECT_EQ("2027-01-05T03:51:00Z", utcTimeText(1799121060));
  EXPECT_EQ("2106-02-07T06:28:16Z", utcTimeText(4294967296));
}

}  // namespace
}  // namespace ostrel

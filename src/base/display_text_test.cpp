/*
 * Checks the two maskings and the line break test with tables of named cases, where SCOPED_TRACE
 * puts the name of the failing row into the message. One further test runs through all 256 byte
 * values, so the boundaries of the control range are covered without a row for each.
 */
#include "base/display_text.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(DisplayText, ShowsEveryControlByteAsAQuestionMark) {
  using namespace std::string_literals;
  // The texts are std::string and some use the s suffix, because a NUL has to stay inside: "a\0b"s
  // has three bytes, while a plain literal would end after the "a".
  const struct {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"plain name", "0001abcd.mo0", "0001abcd.mo0"},
      {"TAB kept", "a\tb", "a\tb"},
      {"blank and tilde kept", " ~x ", " ~x "},
      {"CR", "a\rb", "a?b"},
      {"LF", "a\nb", "a?b"},
      {"CR LF", "a\r\n", "a??"},
      {"NUL", "a\0b"s, "a?b"},
      {"SOH of a kludge", "\x01MSGID: 1:2/3", "?MSGID: 1:2/3"},
      {"ESC sequence", "\x1b[2Jx", "?[2Jx"},
      {"last control byte", "\x1f", "?"},
      {"DEL", "a\x7f", "a?"},
      {"high bytes kept", "\x80\xa0\xe4\xff", "\x80\xa0\xe4\xff"},
      {"UTF-8 kept", "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, displayText(c.text));
  }
}

TEST(DisplayText, MasksExactlyTheControlBytes) {
  // The counter is an int, since an unsigned char would wrap from 255 to 0 and never end the loop.
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const bool control = (byte < 0x20 && byte != '\t') || byte == 0x7f;
    const std::string text(1, static_cast<char>(byte));
    EXPECT_EQ(control, isControlByte(text[0]));
    EXPECT_EQ(control ? "?" : text, displayText(text));
  }
}

TEST(TerminalText, MasksControlsAndC1ButKeepsOtherText) {
  using namespace std::string_literals;
  // Some literals are split after 9b because a hex escape takes every hex digit that follows: in
  // one piece, the "31" of "31mb" would become part of the escape.
  const struct {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"plain", "0001abcd.mo0", "0001abcd.mo0"},
      {"control bytes as displayText", "a\x1b[2J\r\n\0"s, "a?[2J???"},
      {"UTF-8 CSI",
       "a\xc2\x9b"
       "31mb",
       "a?31mb"},
      {"first and last UTF-8 C1", "\xc2\x80\xc2\x9f", "??"},
      {"NBSP is no control", "\xc2\xa0", "\xc2\xa0"},
      {"bare 8-bit CSI",
       "a\x9b"
       "2Jb",
       "a?2Jb"},
      {"8-bit CSI after a cut sequence", "\xe2\x9b", "\xe2?"},
      {"0x9B inside a sequence kept", "\xe2\x9b\x84", "\xe2\x9b\x84"},
      {"other bare high bytes kept", "\x80\x9a\x9c\xff", "\x80\x9a\x9c\xff"},
      {"letters kept", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x93\xa8",
       "gr\xc3\xbc\xc3\x9f \xf0\x9f\x93\xa8"},
      {"overlong C1 kept bytewise", "\xc1\x9b", "\xc1?"},
      {"lead at the end", "a\xc2", "a\xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, terminalText(c.text));
    // Ties the predicate to the result: it has to be true exactly for the rows whose text changes,
    // so a new row checks both functions.
    EXPECT_EQ(c.want != c.text, needsTerminalMask(c.text));
  }
}

TEST(HoldsLineBreak, FindsCrAndLfOnly) {
  const struct {
    const char* name;
    bool want;
  } cases[] = {
      {"fidonet", false}, {"fido\nnet", true},    {"fido\rnet", true},
      {"net\r\n", true},  {"fido\x1bnet", false}, {"fido\tnet", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, holdsLineBreak(c.name));
  }
}

}  // namespace
}  // namespace ostrel

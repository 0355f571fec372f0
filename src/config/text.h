#pragma once

// Reading the line-oriented text files of the program (control file,
// password list, pause lists) the same way: lines of at most 1023
// characters, CR LF or LF line ends, tokens split at white space.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Longest line a text file holds; the rest of a longer physical line is read
// as the next line, and every piece counts as a line.
constexpr std::size_t kMaxLineLength = 1023;

// Splits file contents into lines. A CR right before a line feed is dropped,
// so CR LF and LF files read alike. A line ends at its first NUL byte (what
// follows it on that line is not read). A last line without a line feed is a
// line; the empty text after a final line feed is not.
std::vector<std::string> splitLines(std::string_view content,
                                    std::size_t maxLength = kMaxLineLength);

// Space, tab, CR, LF, vertical tab, form feed.
bool isBlank(char c);

// `text` without the white space at its end.
std::string_view trimEnd(std::string_view text);

// Copies the characters of `text` up to its first white space into `token`,
// then skips the spaces, tabs and CRs that follow; returns what is left.
std::string_view nextToken(std::string_view text, std::string& token);

struct SplitLine {
  enum Outcome { kSkip, kNoValue, kValue } outcome = kSkip;
  std::string keyword;
  std::string_view rest;  // everything after the keyword and its blanks
};

// Skips comments and blank lines, cuts a ";" comment, and splits the
// keyword (first token) from the rest of the line.
SplitLine splitLine(std::string_view line);

// Copies `value` without its trailing white space into `field` when it fits
// `capacity` (which counts a NUL, so capacity - 1 characters). Returns false
// and leaves `field` alone otherwise.
bool copyValue(std::string& field, std::string_view value,
               std::size_t capacity);

// The decimal number at the start of `text` as a C conversion reads it
// (leading white space, an optional sign, the leading digits; no digits give
// 0), held within [lowest, highest] so that no count of digits overflows.
std::int32_t decimalPrefix(std::string_view text, std::int32_t lowest,
                           std::int32_t highest);

// The same for a number that must stand alone: 0 (which no keep period
// takes) unless `text` holds digits and nothing after them but blanks, so
// that "3O" for "30" or "14.5" is refused instead of read as 3 or 14.
std::int32_t wholeDecimal(std::string_view text, std::int32_t lowest,
                          std::int32_t highest);

}  // namespace ostrel

/*
 * Turns the contents of a text file into lines, a line into keyword and rest, and a value into a
 * bounded string or number. The functions share no state and build on each other: splitLine uses
 * nextToken, copyValue uses trimEnd, and wholeDecimal leaves the conversion to decimalPrefix.
 * Returned views point into the caller's text, which must outlive them.
 */
#include "config/text.h"

#include <algorithm>

namespace ostrel {

std::vector<std::string> splitLines(std::string_view content,
                                    std::size_t maxLength) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t lf = content.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? content.size() : lf;
    std::string_view physical = content.substr(start, end - start);
    // Dropped before the length is measured, so 1023 characters and a CR LF stay one line.
    if (!physical.empty() && physical.back() == '\r') {
      physical.remove_suffix(1);
    }
    std::size_t piece = 0;
    // The body runs at least once, so a blank line still yields an entry and line numbers stay
    // true. maxLength must be above zero, or piece would never advance.
    do {
      std::string_view line = physical.substr(piece, maxLength);
      line = line.substr(0, line.find('\0'));
      lines.emplace_back(line);
      piece += maxLength;
    } while (piece < physical.size());
    start = end + 1;
  }
  return lines;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

std::string_view trimEnd(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string_view nextToken(std::string_view text, std::string& token) {
  std::size_t pos = 0;
  while (pos < text.size() && !isBlank(text[pos])) {
    ++pos;
  }
  token.assign(text.substr(0, pos));
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) {
    ++pos;
  }
  return text.substr(pos);
}

SplitLine splitLine(std::string_view line) {
  SplitLine result;
  std::size_t pos = 0;
  while (pos < line.size() &&
         (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) {
    ++pos;
  }
  if (pos == line.size() || line[pos] == ';' || line[pos] == '\n') {
    return result;
  }
  line = line.substr(pos);
  // The first semicolon cuts the line even inside a value, so "key;value" has a keyword and no
  // value.
  line = line.substr(0, line.find(';'));
  result.rest = nextToken(line, result.keyword);
  result.outcome =
      result.rest.empty() ? SplitLine::kNoValue : SplitLine::kValue;
  return result;
}

bool copyValue(std::string& field, std::string_view value,
               std::size_t capacity) {
  value = trimEnd(value);
  if (value.size() + 1 > capacity) {
    return false;
  }
  field.assign(value);
  return true;
}

std::int32_t decimalPrefix(std::string_view text, std::int32_t lowest,
                           std::int32_t highest) {
  std::size_t pos = 0;
  while (pos < text.size() && isBlank(text[pos])) {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::int64_t value = 0;
  // One above INT32_MAX, the magnitude of INT32_MIN. Holding the value there after each digit
  // keeps the next multiplication by ten well within 64 bits.
  const std::int64_t limit = std::int64_t{INT32_MAX} + 1;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = std::min(limit, value * 10 + (text[pos] - '0'));
  }
  if (negative) {
    value = -value;
  }
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, lowest, highest));
}

std::int32_t wholeDecimal(std::string_view text, std::int32_t lowest,
                          std::int32_t highest) {
  std::size_t pos = 0;
  while (pos < text.size() && isBlank(text[pos])) {
    ++pos;
  }
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    ++pos;
  }
  const std::size_t digits = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    ++pos;
  }
  // A lone sign or no digits at all gives 0, the same result as trailing text.
  if (pos == digits) {
    return 0;
  }
  while (pos < text.size() && isBlank(text[pos])) {
    ++pos;
  }
  return pos == text.size() ? decimalPrefix(text, lowest, highest) : 0;
}

}  // namespace ostrel

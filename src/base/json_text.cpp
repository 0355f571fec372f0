#include "base/json_text.h"

#include "base/display_text.h"

namespace ostrel {

namespace {

void appendEscapedByte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0f];
}

// Two digits of `value`, with a leading zero.
void appendTwo(std::string& out, std::int64_t value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = utf8SequenceAt(text, i);
      const bool c1 = length == 2 && byte == 0xc2 &&
                      static_cast<unsigned char>(text[i + 1]) <= 0x9f;
      if (length == 0 || c1) {
        // Not UTF-8: its Latin-1 reading. A C1 control: the same code.
        appendEscapedByte(out,
                          c1 ? static_cast<unsigned char>(text[i + 1]) : byte);
        i += c1 ? 2 : 1;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    if (byte < 0x20 || byte == 0x7f) {
      appendEscapedByte(out, byte);
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else {
      out += static_cast<char>(byte);
    }
    ++i;
  }
  out += '"';
}

std::string utcTimeText(std::int64_t seconds) {
  // Days to a civil date (proleptic Gregorian), for any day since 1970.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  std::string out = std::to_string(year) + "-";
  appendTwo(out, month);
  out += '-';
  appendTwo(out, day);
  out += 'T';
  appendTwo(out, rest / 3600);
  out += ':';
  appendTwo(out, rest / 60 % 60);
  out += ':';
  appendTwo(out, rest % 60);
  out += 'Z';
  return out;
}

}  // namespace ostrel

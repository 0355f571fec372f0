#include "base/display_text.h"

namespace ostrel {

std::string displayText(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (isControlByte(c)) {
      c = '?';
    }
  }
  return shown;
}

namespace {

constexpr unsigned char kEightBitCsi = 0x9b;

unsigned char byteAt(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

}  // namespace

std::size_t utf8SequenceAt(std::string_view text, std::size_t i) {
  const unsigned char lead = byteAt(text, i);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;
    high = lead == 0xed ? 0x9f : 0xbf;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  }
  if (length == 0 || i + length > text.size()) {
    return 0;
  }
  const unsigned char second = byteAt(text, i + 1);
  if (second < low || second > high) {
    return 0;
  }
  for (std::size_t k = 2; k < length; ++k) {
    if (!isContinuation(byteAt(text, i + k))) {
      return 0;
    }
  }
  return length;
}

namespace {

bool isUtf8C1(std::string_view text, std::size_t i, std::size_t length) {
  return length == 2 && byteAt(text, i) == 0xc2 && byteAt(text, i + 1) <= 0x9f;
}

// Calls `keep(i, n)` for each run of bytes to copy and `mask()` for each
// "?"; stops at the first mask when `keep` says so.
template <typename Keep, typename Mask>
void scanForTerminal(std::string_view text, Keep keep, Mask mask) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = byteAt(text, i);
    if (byte < 0x80) {
      if (isControlByte(text[i]) ? !mask() : !keep(i, 1)) {
        return;
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceAt(text, i);
    if (length == 0) {
      if (byte == kEightBitCsi ? !mask() : !keep(i, 1)) {
        return;
      }
      ++i;
    } else {
      if (isUtf8C1(text, i, length) ? !mask() : !keep(i, length)) {
        return;
      }
      i += length;
    }
  }
}

}  // namespace

bool needsTerminalMask(std::string_view text) {
  bool found = false;
  scanForTerminal(
      text, [](std::size_t, std::size_t) { return true; },
      [&found] {
        // One hit settles the answer, so returning false ends the scan.
        found = true;
        return false;
      });
  return found;
}

std::string terminalText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  scanForTerminal(
      text,
      [&](std::size_t i, std::size_t n) {
        shown.append(text.substr(i, n));
        return true;
      },
      [&shown] {
        shown += '?';
        return true;
      });
  return shown;
}

bool holdsLineBreak(std::string_view name) {
  return name.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace ostrel

/*
 * Converts between address text and the four numbers, and compares addresses. parseAddress scans
 * the text first: a colon hands it to parseFullAddress, otherwise missing parts come from the
 * defaults and the text is rebuilt with formatAddress. Both parsers measure digit runs with
 * skipDigits and convert them with readNumber. No state is kept between calls, but the parsers
 * change the caller's string.
 */
#include "fido/address.h"

#include <string_view>

namespace ostrel {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Index of the first non-digit at or after `pos`.
std::size_t skipDigits(std::string_view s, std::size_t pos) {
  while (pos < s.size() && isDigit(s[pos])) {
    ++pos;
  }
  return pos;
}

// Reads the leading digits of `digits` (possibly none, giving 0). Fails when
// the value does not fit 32 bits, so that no count of digits can overflow.
bool readNumber(std::string_view s, std::size_t pos, std::uint32_t mask,
                std::uint32_t& out) {
  // Before each step the value is at most 4294967295, so ten times it plus a digit fits 64 bits.
  // 4294967296 fails at its tenth digit.
  std::uint64_t value = 0;
  for (; pos < s.size() && isDigit(s[pos]); ++pos) {
    value = value * 10 + static_cast<unsigned>(s[pos] - '0');
    if (value > UINT32_MAX) {
      return false;
    }
  }
  // The range check comes before the mask: with a mask of 0xFFFF, 70000 passes and becomes 4464.
  out = static_cast<std::uint32_t>(value) & mask;
  return true;
}

}  // namespace

bool operator==(const FtnAddress& a, const FtnAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node &&
         a.point == b.point;
}

std::string formatAddress(const FtnAddress& a) {
  return std::to_string(a.zone) + ':' + std::to_string(a.net) + '/' +
         std::to_string(a.node) + '.' + std::to_string(a.point);
}

int parseFullAddress(std::string& text, FtnAddress& out, std::uint32_t mask) {
  // The shortest full address, such as "1:2/3", has five characters.
  if (text.size() < 5 || !isDigit(text[0])) {
    return 1;
  }
  std::size_t pos = skipDigits(text, 0);
  if (pos >= text.size() || text[pos] != ':') {
    return 1;
  }
  const std::size_t netPos = ++pos;
  if (pos >= text.size() || !isDigit(text[pos])) {
    return 1;
  }
  pos = skipDigits(text, pos);
  if (pos >= text.size() || text[pos] != '/') {
    return 1;
  }
  const std::size_t nodePos = ++pos;
  if (pos >= text.size() || !isDigit(text[pos])) {
    return 1;
  }
  pos = skipDigits(text, pos);
  // Has to run before text[pos] is read below: for "2:463/68" pos is 8, the old length, which is
  // now the index of the added dot.
  if (pos == text.size()) {
    text += ".0";
  }
  if (text[pos] != '.' || pos + 1 >= text.size() || !isDigit(text[pos + 1])) {
    return 1;
  }
  const std::size_t pointPos = ++pos;
  pos = skipDigits(text, pos);
  if (pos < text.size()) {
    if (text[pos] != ' ') {
      return 1;
    }
    // Only a space after the point digits gets here; in "2:463/68 comment" the space stands where
    // the dot must be, and the check above refuses it.
    text.resize(pos);
  }
  if (!readNumber(text, 0, mask, out.zone) ||
      !readNumber(text, netPos, mask, out.net) ||
      !readNumber(text, nodePos, mask, out.node) ||
      !readNumber(text, pointPos, mask, out.point)) {
    return 1;
  }
  return 0;
}

int parseAddress(std::string& text, const FtnAddress& defaults, FtnAddress& out,
                 std::uint32_t mask) {
  for (const char c : text) {
    if (c == ':') {
      return parseFullAddress(text, out, mask);
    }
    if (!isDigit(c) && c != '/' && c != '.') {
      return 1;
    }
  }
  // Holds for partial addresses only; a full one is bounded by readNumber alone.
  constexpr std::size_t kMaxDigits = 5;
  // Built apart from `out`, so a refused partial address leaves `out` as it was.
  FtnAddress a;
  a.zone = defaults.zone;
  const std::size_t aEnd = skipDigits(text, 0);
  if (aEnd > kMaxDigits) {
    return 1;
  }
  std::uint32_t first = 0;
  if (!readNumber(text, 0, mask, first)) {
    return 1;
  }
  if (aEnd == text.size()) {
    a.net = defaults.net;
    a.node = first;
    a.point = 0;
  } else if (text[aEnd] == '.') {
    if (text.size() - (aEnd + 1) > kMaxDigits) {
      return 1;
    }
    a.net = defaults.net;
    // aEnd is 0 when no digit precedes the dot: ".7" keeps the default node, while "0.7" means
    // node 0.
    a.node = aEnd == 0 ? defaults.node : first;
    if (!readNumber(text, aEnd + 1, mask, a.point)) {
      return 1;
    }
  } else {  // '/', the only other character the scan above lets through
    a.net = aEnd == 0 ? defaults.net : first;
    const std::size_t nodeEnd = skipDigits(text, aEnd + 1);
    if (nodeEnd - (aEnd + 1) > kMaxDigits) {
      return 1;
    }
    if (!readNumber(text, aEnd + 1, mask, a.node)) {
      return 1;
    }
    a.point = 0;
    // Anything else after the node digits is ignored: "463/52/9" gives node 52, point 0.
    if (nodeEnd < text.size() && text[nodeEnd] == '.') {
      if (text.size() - (nodeEnd + 1) > kMaxDigits) {
        return 1;
      }
      if (!readNumber(text, nodeEnd + 1, mask, a.point)) {
        return 1;
      }
    }
  }
  out = a;
  text = formatAddress(out);
  return 0;
}

std::optional<DomainSplit> splitDomain(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view domain = text.substr(at + 1);
  // Without a blank find_first_of gives npos, and substr then keeps the whole rest.
  domain = domain.substr(0, domain.find_first_of(" \t"));
  if (domain.empty()) {
    return std::nullopt;
  }
  // Both parts are views into the caller's text, which must outlive them.
  return DomainSplit{text.substr(0, at), domain};
}

int addressMatchLevel(const FtnAddress& a, const FtnAddress& b) {
  if (a.zone != b.zone) {
    return 4;
  }
  if (a.net != b.net) {
    return 3;
  }
  if (a.node != b.node) {
    return 2;
  }
  return 0;
}

int compareAddresses(const FtnAddress& a, const FtnAddress& b) {
  // Listed from most to least significant, so the first difference decides.
  const std::uint32_t x[] = {a.zone, a.net, a.node, a.point};
  const std::uint32_t y[] = {b.zone, b.net, b.node, b.point};
  for (int i = 0; i < 4; ++i) {
    if (x[i] != y[i]) {
      return x[i] < y[i] ? -1 : 1;
    }
  }
  return 0;
}

}  // namespace ostrel

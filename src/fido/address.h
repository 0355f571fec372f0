#pragma once

// FidoNet addresses zone:net/node.point: the value, its one text form, the
// strict parser for the own main address, the lenient parser that completes
// partial addresses from the main address, and two comparisons.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct FtnAddress {
  std::uint32_t zone = 0;
  std::uint32_t net = 0;
  std::uint32_t node = 0;
  std::uint32_t point = 0;
};

bool operator==(const FtnAddress& a, const FtnAddress& b);
inline bool operator!=(const FtnAddress& a, const FtnAddress& b) {
  return !(a == b);
}

// "%u:%u/%u.%u", the point always written.
std::string formatAddress(const FtnAddress& a);

// Accepts exactly Z:N/F or Z:N/F.P. On success returns 0 and may have
// rewritten `text`: ".0" appended when the point is missing, and the text cut
// at a space that follows the point digits. Returns 1 otherwise; `out` and
// `text` are then unusable. A number above 32 bits fails; `mask` keeps the
// low bits of each number (16-bit builds).
int parseFullAddress(std::string& text, FtnAddress& out,
                     std::uint32_t mask = UINT32_MAX);

// Accepts a full address (through parseFullAddress) or a partial one (F,
// N/F, N/F.P, F.P, .P, /F) completed from `defaults`. On success returns 0
// and rewrites a partial `text` to the text form. Returns 1 otherwise.
int parseAddress(std::string& text, const FtnAddress& defaults, FtnAddress& out,
                 std::uint32_t mask = UINT32_MAX);

// Mailers such as binkd write an address with its domain, as in
// "2:5047/999@fidonet"; no parser here takes one. A text of that shape split
// at its first "@": the address before it and the domain, the word after
// it. Nothing when the text holds no "@" or nothing follows it.
struct DomainSplit {
  std::string_view address;
  std::string_view domain;
};
std::optional<DomainSplit> splitDomain(std::string_view text);

// 4 when the zones differ, else 3 when the nets differ, else 2 when the
// nodes differ, else 0. Smaller is closer; the point is not compared.
int addressMatchLevel(const FtnAddress& a, const FtnAddress& b);

// Negative, 0 or positive: by zone, net, node, then point.
int compareAddresses(const FtnAddress& a, const FtnAddress& b);

}  // namespace ostrel

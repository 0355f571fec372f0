// The address parsers: the strict one for the main address and the lenient
// one that completes partial addresses (LINK, AKA, SUPERUSER, the password
// list and the pause lists all go through it).
//
// Properties: a parse never reads or writes out of bounds; whatever parses
// is written back by formatAddress as a full address that parses again to
// the same value; a partial address is rewritten to exactly that text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fido/address.h"
#include "fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) {
    return 0;
  }
  // The first byte picks the width: 32-bit builds or the 16-bit DOS build.
  const std::uint32_t mask = (data[0] & 1) != 0 ? 0xffffu : UINT32_MAX;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const FtnAddress defaults{2, 463, 68, 0};

  std::string full = input;
  FtnAddress a;
  if (parseFullAddress(full, a, mask) == 0) {
    fuzz::check(
        a.zone <= mask && a.net <= mask && a.node <= mask && a.point <= mask,
        "parseFullAddress kept bits beyond the mask", input);
    std::string again = formatAddress(a);
    FtnAddress b;
    fuzz::check(parseFullAddress(again, b, UINT32_MAX) == 0 && a == b,
                "a full address does not survive formatAddress", input);
  }

  std::string partial = input;
  FtnAddress c;
  if (parseAddress(partial, defaults, c, mask) == 0) {
    std::string again = formatAddress(c);
    FtnAddress d;
    fuzz::check(parseFullAddress(again, d, UINT32_MAX) == 0 && c == d,
                "a parsed address does not survive formatAddress", input);
    if (input.find(':') == std::string::npos) {
      fuzz::check(partial == formatAddress(c),
                  "a partial address is not rewritten to its full form", input);
    }
    fuzz::check(addressMatchLevel(c, c) == 0 && compareAddresses(c, c) == 0,
                "an address differs from itself", input);
  }
  return 0;
}

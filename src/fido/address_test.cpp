/*
 * Checks the address parsers, the formatter, the domain split and the two comparisons. Most parser
 * tests are tables: each row is copied into a fresh string, because the parsers write into their
 * argument, and both the result and the rewritten text are compared. SCOPED_TRACE names the
 * failing row. The 16-bit case takes its mask from the platform profiles.
 */
#include "fido/address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile.h"

namespace ostrel {
namespace {

// Stands in for the own main address; its zone, net and node show up in the results wherever a row
// leaves them out.
const FtnAddress kMain{2, 463, 68, 0};

// Rows cover each partial form, then the tolerated oddities: an empty node after the slash reads
// as 0, a second slash or dot ends the reading, and leading zeros vanish because the text is
// rebuilt from the numbers.
TEST(ParseAddress, CompletesPartialAddressesFromTheMainAddress) {
  const struct {
    const char* text;
    // Varies so that ".0" can be tried against defaults with point 5: the written 0 must win over
    // it.
    FtnAddress defaults;
    FtnAddress want;
    const char* textAfter;
  } cases[] = {
      {"463/52", kMain, {2, 463, 52, 0}, "2:463/52.0"},
      {"464/12.3", kMain, {2, 464, 12, 3}, "2:464/12.3"},
      {"52", kMain, {2, 463, 52, 0}, "2:463/52.0"},
      {".7", kMain, {2, 463, 68, 7}, "2:463/68.7"},
      {"99.7", kMain, {2, 463, 99, 7}, "2:463/99.7"},
      {"/52", kMain, {2, 463, 52, 0}, "2:463/52.0"},
      {"1:2/3", kMain, {1, 2, 3, 0}, "1:2/3.0"},
      {"2:463/68", kMain, {2, 463, 68, 0}, "2:463/68.0"},
      {".0", {2, 463, 68, 5}, {2, 463, 68, 0}, "2:463/68.0"},
      {"65535/12345", kMain, {2, 65535, 12345, 0}, "2:65535/12345.0"},
      {"463/", kMain, {2, 463, 0, 0}, "2:463/0.0"},
      {"463/52/9", kMain, {2, 463, 52, 0}, "2:463/52.0"},
      {"463/52.7.1", kMain, {2, 463, 52, 7}, "2:463/52.7"},
      {"00463/052", kMain, {2, 463, 52, 0}, "2:463/52.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    FtnAddress out;
    ASSERT_EQ(0, parseAddress(text, c.defaults, out));
    EXPECT_EQ(c.want, out);
    EXPECT_EQ(c.textAfter, text);
  }
}

// Six digits in any position exceed the limit of five for partial addresses. "2:463" goes to the
// full parser because of its colon and fails there for want of a slash.
TEST(ParseAddress, RejectsWhatIsNoAddressAndLeavesThePartialTextAlone) {
  for (const char* bad : {"123456/1", "463/52a", "463/123456", "1.123456",
                          "463/1.123456", "a", "2:463", "463 52"}) {
    SCOPED_TRACE(bad);
    std::string text = bad;
    FtnAddress out;
    EXPECT_EQ(1, parseAddress(text, kMain, out));
    // The text is promised unchanged only for partial input; the full parser may already have
    // appended ".0" when it fails.
    if (std::string(bad).find(':') == std::string::npos) {
      EXPECT_EQ(bad, text);
    }
  }
}

TEST(ParseFullAddress, AcceptsExactlyZoneNetNodeAndPoint) {
  const struct {
    const char* text;
    int result;
    // Null for refused rows, whose text is unspecified; the loop compares it only after a success.
    const char* textAfter;
  } cases[] = {
      {"2:463/68", 0, "2:463/68.0"},
      {"1:2/3", 0, "1:2/3.0"},
      {"2:463/68.5 a comment", 0, "2:463/68.5"},
      {"0:0/0.0", 0, "0:0/0.0"},
      {"02:0463/068", 0, "02:0463/068.0"},
      {"2:463/68 comment", 1, nullptr},
      {"1:2/", 1, nullptr},
      {":2/3", 1, nullptr},
      {"1:2/3@fidonet", 1, nullptr},
      {"2:463/68.5@fidonet", 1, nullptr},
      {"1:2/3.", 1, nullptr},
      {"1:/3.0", 1, nullptr},
      {"1:2/3.x", 1, nullptr},
      {"1:23", 1, nullptr},
      {"4294967296:1/1", 1, nullptr},
      {"1:1/1.99999999999999999999999999", 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    FtnAddress out;
    EXPECT_EQ(c.result, parseFullAddress(text, out));
    if (c.result == 0) {
      EXPECT_EQ(c.textAfter, text);
    }
  }
  // The largest 32-bit number still passes, one below the refused 4294967296 in the table.
  std::string max = "4294967295:0/0";
  FtnAddress out;
  ASSERT_EQ(0, parseFullAddress(max, out));
  EXPECT_EQ(4294967295u, out.zone);
}

TEST(ParseAddress, SixteenBitBuildsKeepTheLowBits) {
  std::string text = "2:70000/1";
  FtnAddress out;
  ASSERT_EQ(0, parseAddress(text, kMain, out, addressMask(dosProfile())));
  // 70000 - 65536 = 4464, the low 16 bits.
  EXPECT_EQ(4464u, out.net);
  // The first call appended ".0" to the text, so it is set anew; the assignment yields the string
  // itself, which the reference parameter needs.
  ASSERT_EQ(0, parseAddress(text = "2:70000/1", kMain, out,
                            addressMask(posixProfile())));
  EXPECT_EQ(70000u, out.net);
}

TEST(SplitDomain, CutsAtTheFirstAtSignAndTheDomainAtABlank) {
  const struct {
    const char* text;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"2:5047/999@fidonet", {{"2:5047/999", "fidonet"}}},
      {"2:5047/999.1@fidonet home", {{"2:5047/999.1", "fidonet"}}},
      {"52@fido@net", {{"52", "fido@net"}}},
      {"@fidonet", {{"", "fidonet"}}},
      {"2:5047/999", std::nullopt},
      {"2:5047/999@", std::nullopt},
      {"2:5047/999@ fidonet", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The row's literal outlives the views in the result, so they may be read below.
    const std::optional<DomainSplit> got = splitDomain(c.text);
    // Ends the test on a mismatch, so that c.want is not dereferenced while empty.
    ASSERT_EQ(c.want.has_value(), got.has_value());
    if (got) {
      EXPECT_EQ(c.want->first, got->address);
      EXPECT_EQ(c.want->second, got->domain);
    }
  }
}

TEST(FormatAddress, AlwaysWritesThePoint) {
  EXPECT_EQ("2:463/68.0", formatAddress({2, 463, 68, 0}));
  EXPECT_EQ("4294967295:4294967295/4294967295.4294967295",
            formatAddress({UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX}));
}

TEST(AddressMatchLevel, TellsHowFarApartTwoAddressesAre) {
  // Only the points differ, which does not count: level 0.
  EXPECT_EQ(0, addressMatchLevel({2, 463, 68, 0}, {2, 463, 68, 9}));
  EXPECT_EQ(2, addressMatchLevel({2, 463, 1, 0}, {2, 463, 2, 0}));
  EXPECT_EQ(3, addressMatchLevel({2, 463, 1, 0}, {2, 464, 1, 0}));
  EXPECT_EQ(4, addressMatchLevel({1, 463, 1, 0}, {2, 463, 1, 0}));
}

TEST(CompareAddresses, OrdersByZoneNetNodePointWithoutOverflow) {
  // The two addresses of 2:463/1 differ only in the point, so the sort must reach the fourth field
  // to order them.
  std::vector<FtnAddress> v = {{2, 463, 1, 1}, {1, 9, 9, 0}, {2, 463, 1, 0}};
  std::sort(v.begin(), v.end(), [](const FtnAddress& a, const FtnAddress& b) {
    return compareAddresses(a, b) < 0;
  });
  EXPECT_EQ(
      (std::vector<FtnAddress>{{1, 9, 9, 0}, {2, 463, 1, 0}, {2, 463, 1, 1}}),
      v);
  // A subtraction of these would wrap and order them the wrong way round.
  const FtnAddress low{0, 0, 0, 0};
  const FtnAddress high{UINT32_MAX, 0, 0, 0};
  EXPECT_LT(compareAddresses(low, high), 0);
  EXPECT_GT(compareAddresses(high, low), 0);
  // Here 0 - 0x80000001 would wrap to 2147483647, a positive number, although the left address is
  // the smaller.
  EXPECT_LT(compareAddresses({1, 1, 1, 0}, {1, 1, 1, 0x80000001u}), 0);
  EXPECT_EQ(0, compareAddresses(high, high));
}

}  // namespace
}  // namespace ostrel

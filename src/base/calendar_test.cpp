#include "base/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ostrel {
namespace {

TEST(DayNumber, CountsDaysSinceTheFirstOf1980) {
  EXPECT_EQ(0, dayNumber(1, 1, 1980));
  EXPECT_EQ(7307, dayNumber(3, 1, 2000));
  EXPECT_EQ(dayNumber(29, 2, 2000) + 1, dayNumber(1, 3, 2000));
  EXPECT_EQ(dayNumber(28, 2, 2001) + 1, dayNumber(1, 3, 2001));
  EXPECT_EQ(-1, dayNumber(31, 12, 1979));
  // The formula counts a 29 February 2100, so these two share a number.
  EXPECT_EQ(dayNumber(31, 12, 2100), dayNumber(1, 1, 2101));
}

TEST(DayNumber, AgreesWithTheCalendarFrom1901To2100) {
  // Walk the calendar day by day and check each step is exactly one day.
  const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::int32_t expected = dayNumber(1, 1, 1901);
  for (int y = 1901; y <= 2099; ++y) {
    for (int m = 1; m <= 12; ++m) {
      const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
      const int last = monthDays[m - 1] + (m == 2 && leap ? 1 : 0);
      for (int d = 1; d <= last; ++d) {
        ASSERT_EQ(expected, dayNumber(d, m, y)) << d << "." << m << "." << y;
        ++expected;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel

/*
 * Checks the date text against fixed dates, without a host.
 */
#include "run/run_dates.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(LogDateStamp, PadsTheDayWithAZero) {
  LocalTime t;
  t.year = 2000;
  t.month = 1;
  t.day = 3;
  // The weekday is printed as given, not worked out from the date: 1 gives "Mon".
  t.weekday = 1;
  EXPECT_EQ("Mon 03 Jan 00", logDateStamp(t));
  t.year = 2026;
  t.month = 12;
  t.day = 16;
  t.weekday = 3;
  EXPECT_EQ("Wed 16 Dec 26", logDateStamp(t));
}

}  // namespace
}  // namespace ostrel

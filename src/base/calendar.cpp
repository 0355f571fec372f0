#include "base/calendar.h"

namespace ostrel {

namespace {
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed",
                                     "Thu", "Fri", "Sat"};
}  // namespace

std::int32_t dayNumber(int day, int month, int year) {
  // Computed in 64 bits so that no year a clock can give overflows.
  const std::int64_t d = day;
  const std::int64_t m = month;
  const std::int64_t y = year;
  const std::int64_t c = (3 * ((y - 1) / 100 + 1)) / 4;
  std::int64_t n;
  if (m <= 2) {
    n = 365 * y + d + 31 * (m - 1) + (y - 1) / 4 - c - 723180;
  } else {
    // Counting 31 days for every earlier month is too much, and (4 * m + 23) / 10 takes the excess
    // back: 35 / 10 = 3 for March, as January and February have 59 days, not 62. From March on,
    // this year's own leap day counts, hence y / 4.
    n = 365 * y + d + 31 * (m - 1) + y / 4 - (4 * m + 23) / 10 - c - 723180;
  }
  return static_cast<std::int32_t>(n);
}

const char* monthName(int month) {
  return month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
}

const char* weekdayName(int weekday) {
  return weekday >= 0 && weekday <= 6 ? kWeekdays[weekday] : "???";
}

}  // namespace ostrel

/*
 * Reads the host's local date as a day number, and formats a given time as text.
 */
#include "run/run_dates.h"

#include <cstdio>

#include "base/calendar.h"

namespace ostrel {

std::int32_t todayDayNumber(Host& host) {
  const LocalTime now = host.localNow();
  return dayNumber(now.day, now.month, now.year);
}

std::string logDateStamp(const LocalTime& t) {
  char text[32];
  // The remainder leaves the year's last two digits: 2026 gives 26.
  std::snprintf(text, sizeof text, "%s %02d %s %02d", weekdayName(t.weekday),
                t.day % 100, monthName(t.month), t.year % 100);
  return text;
}

}  // namespace ostrel

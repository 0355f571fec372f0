/*
 * Formats a local time as the fixed-width date text of a packed message.
 */
#include "netmail/dates.h"

#include <cstdio>

namespace ostrel {

std::string packetDateString(const BuildProfile& profile, const LocalTime& t) {
  char text[48];
  // The remainders hold each number to two digits: year 2000 prints as 00.
  std::snprintf(text, sizeof text,
                profile.packetDayZeroPadded ? "%02d %s %02d  %02d:%02d:%02d"
                                            : "%2d %s %02d  %02d:%02d:%02d",
                t.day % 100, monthName(t.month), t.year % 100, t.hour % 100,
                t.minute % 100, t.second % 100);
  return text;
}

}  // namespace ostrel

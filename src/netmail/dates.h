#pragma once

// A local date as a day number, and the two date texts: the log's run
// header and the date field of a packed netmail message.

#include <cstdint>
#include <string>

#include "base/calendar.h"
#include "platform/host.h"
#include "platform/profile.h"

namespace ostrel {

// Day number of a local date.
std::int32_t dayNumber(const LocalTime& t);

// The day number of today's local date. A run takes it once, at its start,
// and keeps it for every age and pause day, also past midnight.
std::int32_t todayDayNumber(Host& host);

// "Mon 03 Jan 00": weekday, two-digit day, month, two-digit year.
std::string logDateStamp(const LocalTime& t);

// "03 Jan 00  14:05:09" (19 characters); the profile decides whether a day
// below 10 is padded with a zero or a space.
std::string packetDateString(const BuildProfile& profile, const LocalTime& t);

}  // namespace ostrel

#pragma once

// The dates of the run frame: the day a run counts ages from, and the
// log's run header.

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace ostrel {

// The day number of today's local date. A run takes it once, at its start,
// and keeps it for every age and pause day, also past midnight.
std::int32_t todayDayNumber(Host& host);

// "Mon 03 Jan 00": weekday, two-digit day, month, two-digit year.
std::string logDateStamp(const LocalTime& t);

}  // namespace ostrel

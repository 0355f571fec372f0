#pragma once

// The dates of a run above the calendar's day numbers: DOS packed dates and
// times (the time stamps a directory search reports) and the file ages
// built on them, the day a run counts from, and the date texts of the log
// and the netmail packets. No file system; only todayDayNumber reads the
// clock.

#include <cstdint>
#include <string>

#include "platform/host.h"
#include "platform/profile.h"

namespace ostrel {

// Bits 15-9 year - 1980, 8-5 month, 4-0 day.
std::uint16_t packDosDate(int year, int month, int day);
// Bits 15-11 hour, 10-5 minute, 4-0 seconds / 2.
std::uint16_t packDosTime(int hour, int minute, int second);
// True when `t` has a DOS date (1980 to 2107).
bool fitsDosDate(const LocalTime& t);

int dosYear(std::uint16_t date);
int dosMonth(std::uint16_t date);
int dosDay(std::uint16_t date);
int dosHour(std::uint16_t time);
int dosMinute(std::uint16_t time);
int dosSecond(std::uint16_t time);

// Days between the entry's date and `today`; negative for a future date.
std::int32_t fileAgeDays(const DirEntry& entry, std::int32_t today);

// Whole hours: 0 when the age in days is negative, or 0 days with the
// current hour before the entry's; else days * 24 + hour now - entry hour.
std::int32_t fileAgeHours(const DirEntry& entry, std::int32_t today,
                          int currentHour);

// Seconds from the entry's stamp to `now`, both on the local clock;
// negative for a future stamp.
std::int64_t fileAgeSeconds(const DirEntry& entry, const LocalTime& now);

// The day number of today's local date. A run takes it once, at its start,
// and keeps it for every age and pause day, also past midnight.
std::int32_t todayDayNumber(Host& host);

// "Mon 03 Jan 00": weekday, two-digit day, month, two-digit year; the
// date of the log's run header.
std::string logDateStamp(const LocalTime& t);

// "03 Jan 00  14:05:09" (19 characters), the date field of a packed
// netmail message; the profile decides whether a day below 10 is padded
// with a zero or a space.
std::string packetDateString(const BuildProfile& profile, const LocalTime& t);

}  // namespace ostrel

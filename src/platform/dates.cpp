#include "platform/dates.h"

#include <cstdio>

#include "base/calendar.h"

namespace ostrel {

std::uint16_t packDosDate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t packDosTime(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) |
                                    (second / 2));
}

bool fitsDosDate(const LocalTime& t) {
  return t.year >= 1980 && t.year <= 2107;
}

int dosYear(std::uint16_t date) { return 1980 + (date >> 9); }
int dosMonth(std::uint16_t date) { return (date >> 5) & 0x0f; }
int dosDay(std::uint16_t date) { return date & 0x1f; }
int dosHour(std::uint16_t time) { return time >> 11; }
int dosMinute(std::uint16_t time) { return (time >> 5) & 0x3f; }
int dosSecond(std::uint16_t time) { return (time & 0x1f) * 2; }

std::int32_t fileAgeDays(const DirEntry& entry, std::int32_t today) {
  return today - dayNumber(dosDay(entry.date), dosMonth(entry.date),
                           dosYear(entry.date));
}

std::int32_t fileAgeHours(const DirEntry& entry, std::int32_t today,
                          int currentHour) {
  const std::int32_t days = fileAgeDays(entry, today);
  const int entryHour = dosHour(entry.time);
  if (days < 0 || (days == 0 && currentHour < entryHour)) {
    return 0;
  }
  return days * 24 + currentHour - entryHour;
}

std::int64_t fileAgeSeconds(const DirEntry& entry, const LocalTime& now) {
  const auto seconds = [](std::int32_t day, int hour, int minute, int second) {
    return std::int64_t{day} * 86400 + hour * 3600 + minute * 60 + second;
  };
  return seconds(dayNumber(now.day, now.month, now.year), now.hour, now.minute,
                 now.second) -
         seconds(dayNumber(dosDay(entry.date), dosMonth(entry.date),
                           dosYear(entry.date)),
                 dosHour(entry.time), dosMinute(entry.time),
                 dosSecond(entry.time));
}

std::int32_t todayDayNumber(Host& host) {
  const LocalTime now = host.localNow();
  return dayNumber(now.day, now.month, now.year);
}

std::string logDateStamp(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %02d %s %02d", weekdayName(t.weekday),
                t.day % 100, monthName(t.month), t.year % 100);
  return text;
}

std::string packetDateString(const BuildProfile& profile, const LocalTime& t) {
  char text[48];
  std::snprintf(text, sizeof text,
                profile.packetDayZeroPadded ? "%02d %s %02d  %02d:%02d:%02d"
                                            : "%2d %s %02d  %02d:%02d:%02d",
                t.day % 100, monthName(t.month), t.year % 100, t.hour % 100,
                t.minute % 100, t.second % 100);
  return text;
}

}  // namespace ostrel

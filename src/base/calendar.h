#pragma once

// Day numbers (days since 1 January 1980) and the English names of months
// and weekdays: the calendar every layer above counts ages and dates with.

#include <cstdint>

namespace ostrel {

// Day number of `day`.`month`.`year` (month 1..12, full year). Exact from
// 1901 to February 2100; the scale is stored in the pause lists.
std::int32_t dayNumber(int day, int month, int year);

// Three-letter English names; `month` is 1..12, `weekday` 0 (Sunday)..6.
const char* monthName(int month);
const char* weekdayName(int weekday);

}  // namespace ostrel

#pragma once
// Dates in the Gregorian calendar and the process's local time zone.
//
// The zone is the C library's: TZ is honoured and read again on every call, so a change of TZ takes
// effect at the next conversion. The C library keeps the zone in process-wide state that tzset()
// replaces, so every conversion here runs under one process-wide lock and never overlaps another;
// code elsewhere that converts local time should call these functions rather than localtime_r or
// mktime itself. Any thread may call any function; none throws (beyond std::bad_alloc).

#include "platform/foundation/Date.h"

#include <string>
#include <string_view>

namespace qv {

namespace LocalTime {

// The calendar fields of a moment on the local wall clock.
struct Fields {
  long long year = 1970;  // astronomical: 0 is 1 BC
  int month = 1;          // 1 to 12
  int day = 1;            // 1 to 31
  int hour = 0;           // 0 to 23
  int minute = 0;         // 0 to 59
  int second = 0;         // 0 to 60 (a leap second where the zone data has one)

  bool operator==(const Fields&) const = default;
};

// The fields of `date`, its fraction of a second cut off toward the past. A date that is not a
// number reads as the Unix epoch; one beyond about 285 million years either way is pinned there.
Fields fields(Date date);

// `date` formatted with a date pattern. Runs of the same letter are fields, their length the
// minimum number of digits (zero-padded, never cut): yyyy / y (year; yy gives its last two
// digits), MM / M (month 1-12), dd / d (day), HH / H (hour 0-23), mm / m (minute), ss / s (second),
// S... (fraction of the second, cut to as many digits as letters; digits beyond the eighteenth are
// zero). Text between single quotes is copied ('' is one quote, inside quotes or out); any other
// character is copied as it is. Independent of the locale.
std::string format(Date date, std::string_view pattern);

// The calendar date of `date` as "yyyy-MM-dd" (what format() gives for that pattern).
std::string dateText(Date date);

// The moment at which the local wall clock shows the given time; month 1 to 12. Fields out of
// their range carry over (month 13 is January of the next year). A wall-clock time that occurs
// twice (when clocks go back) gives either moment; one skipped when clocks go forward gives the
// moment the C library's mktime() chooses.
Date moment(int year, int month, int day, int hour, int minute, int second);

}  // namespace LocalTime

}  // namespace qv

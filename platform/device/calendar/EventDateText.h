#pragma once
// The date texts of calendar requests: "yyyy-MM-dd HH:mm:ss" on the local wall clock (the process's
// time zone, TZ honoured), read by fixed rules whatever the locale.
//
// Reading is strict: exactly four year digits and two digits for every other field, one space between
// date and time, nothing before or after; month 01-12, a day that the month has, hour 00-23, minute and
// second 00-59. A wall-clock time that the local zone skips (clocks going forward) names no moment and
// does not read; one that occurs twice (clocks going back) reads as either moment.
//
// Any thread; none throws (beyond std::bad_alloc).

#include "platform/foundation/Date.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv::EventDateText {

// The moment `text` names, or nullopt when it does not read by the rules above.
std::optional<Date> parse(std::string_view text);

// `date` in the same form (its fraction of a second cut off).
std::string format(Date date);

}  // namespace qv::EventDateText

#pragma once
// The iCalendar (RFC 5545) text of one event: a VCALENDAR object holding one VEVENT, as the event
// store writes it to its .ics file.
//
// - Lines end in CRLF and are folded so that no line exceeds 75 octets (CRLF not counted); a
//   continuation line starts with one space. A fold never splits a UTF-8 sequence.
// - Text values (SUMMARY, LOCATION) are escaped: backslash, semicolon and comma get a backslash, and
//   every line break (CRLF, LF or a lone CR) becomes "\n", so no value can start a property or a
//   component of its own. Other control characters (HTAB excepted) are not allowed in iCalendar text
//   and are left out.
// - DTSTAMP, DTSTART and DTEND are written in UTC ("20261214T181800Z"), whole seconds (a fraction is
//   cut toward the past): readers need no time-zone definition, and the local zone is applied when the
//   event is shown. A DATE-TIME has four year digits, so only moments from 0001-01-01T00:00:00Z to
//   9999-12-31T23:59:59Z can be written (year 0000 is left out too: many readers have no year 0);
//   a late hour of 9999-12-31 west of Greenwich is already in the year 10000 in UTC.
//
// Pure functions; any thread; none throws (beyond std::bad_alloc).

#include "platform/device/calendar/CalendarEvent.h"
#include "platform/foundation/Date.h"

#include <string>
#include <string_view>

namespace qv::ICalendarText {

// `event` as a whole iCalendar object; `stamp` is the DTSTAMP (when the text was made). The event's
// identifier is written as its UID as it stands (the store checks it before).
std::string eventObject(const CalendarEvent& event, Date stamp);

// A TEXT value escaped as above.
std::string escapeText(std::string_view text);

// One content line ("NAME:value", without line end) folded and ended as above.
std::string foldedLine(std::string_view line);

// True when `date` (cut to whole seconds) lies within the years a DATE-TIME can hold, as above.
bool isWritableDateTime(Date date);

// `date` as a UTC DATE-TIME value, "yyyyMMdd'T'HHmmss'Z'". Only a date that isWritableDateTime()
// accepts gives a value readers take; callers check first.
std::string utcDateTime(Date date);

}  // namespace qv::ICalendarText

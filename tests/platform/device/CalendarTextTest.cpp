// The calendar's texts: iCalendar escaping and folding, UTC date-times, and the strict local date
// texts of requests.

#include "platform/device/calendar/EventDateText.h"
#include "platform/device/calendar/ICalendarText.h"
#include "platform/foundation/LocalTime.h"
#include "platform/foundation/Text.h"
#include "tests/support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// The physical lines of `text`, each without its CRLF; fails the test on a line not ended by CRLF.
std::vector<std::string> physicalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Only CRLF ends a line. A lone CR or LF inside a line is caught by the check below, not
    // treated as a break.
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      // Trailing text without CRLF fails the test and is dropped, so each returned line was
      // CRLF-terminated.
      ADD_FAILURE() << "a line without CRLF: " << text.substr(pos);
      break;
    }
    std::string line = text.substr(pos, end - pos);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a bare line break inside: " << line;
    lines.push_back(line);
    pos = end + 2;
  }
  return lines;
}

// The content lines of `text`: continuation lines (leading space) joined to the line before.
std::vector<std::string> unfolded(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : physicalLines(text)) {
    // A line starting with a space continues the previous one, and only that one space is removed.
    // For example, "SUMMARY:ab\r\n cd\r\n" gives "SUMMARY:abcd". A leading space with no previous
    // line stays a line of its own.
    if (!line.empty() && line[0] == ' ' && !lines.empty()) lines.back() += line.substr(1);
    else lines.push_back(line);
  }
  return lines;
}

// Backslash, semicolon and comma each get a backslash, and every break form (LF, CRLF, lone CR)
// becomes one "\n". Tab is kept, other control bytes including NUL and DEL are dropped, and UTF-8
// passes unchanged. For example, input \n;\, becomes \\n\;\\\, because each backslash is doubled.
TEST(ICalendarTextTest, TextValuesAreEscapedSoNoValueCanStartALineOfItsOwn) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"plain", "Lunch with Ana", "Lunch with Ana"},
      {"backslash", "C:\\temp\\", "C:\\\\temp\\\\"},
      {"separators", "Room 4; floor 2, east", "Room 4\\; floor 2\\, east"},
      {"LF", "one\ntwo", "one\\ntwo"},
      {"CRLF is one break", "one\r\ntwo", "one\\ntwo"},
      {"lone CR", "one\rtwo", "one\\ntwo"},
      {"tab kept", "a\tb", "a\tb"},
      {"other controls left out", std::string("a\x01" "b\x1b" "c\x7f", 6) + std::string(1, '\0') + "d", "abcd"},
      {"a component smuggled in",
       "Lunch\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:Injected",
       "Lunch\\nEND:VEVENT\\nBEGIN:VEVENT\\nSUMMARY:Injected"},
      {"an escape smuggled in", "\\n;\\,", "\\\\n\\;\\\\\\,"},
      {"UTF-8 untouched", "Café ☕ 😀", "Café ☕ 😀"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ICalendarText::escapeText(c.text), c.escaped);
  }
}

// Each physical line is at most 75 octets, counting the leading space of a continuation. No fold
// splits a UTF-8 character, and unfolding restores the original line. For example, "exactly 75" (8
// + 67 bytes) stays one line, while "76" folds.
TEST(ICalendarTextTest, LongLinesFoldAt75OctetsWithoutSplittingACharacter) {
  struct Case {
    const char* name;
    std::string line;
  };
  auto repeat = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::vector<Case> cases = {
      {"short", "SUMMARY:x"},
      {"exactly 75", "SUMMARY:" + std::string(67, 'a')},
      {"76", "SUMMARY:" + std::string(68, 'a')},
      {"many lines", "SUMMARY:" + std::string(400, 'b')},
      {"two-byte characters across every fold", "SUMMARY:" + repeat("é", 120)},
      {"three-byte characters, odd offset", "SUMMARY:x" + repeat("€", 90)},
      {"four-byte characters", "SUMMARY:" + repeat("😀", 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folded = ICalendarText::foldedLine(c.line);
    const auto lines = physicalLines(folded);
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), 75u) << "line " << i;
      EXPECT_TRUE(isValidUTF8(lines[i])) << "line " << i << " splits a character";
      if (i > 0) {
        EXPECT_EQ(lines[i][0], ' ') << "line " << i;
      }
    }
    // A fold only where needed: every line but the last is as full as a whole character allows.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_GE(lines[i].size(), 72u) << "line " << i;
    const auto content = unfolded(folded);
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0], c.line);
  }
}

// Whole seconds are taken toward the past, not toward zero: 1.9 gives second 1, while -0.5 gives
// 23:59:59 of the day before the epoch.
TEST(ICalendarTextTest, DateTimesAreUTCWholeSeconds) {
  struct Case {
    const char* name;
    double unix;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"epoch", 0, "19700101T000000Z"},
      {"fraction cut", 1.9, "19700101T000001Z"},
      {"before the epoch, cut toward the past", -0.5, "19691231T235959Z"},
      {"leap day", 1709210096, "20240229T123456Z"},
      {"last second of a year", 1798761599, "20261231T235959Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ICalendarText::utcDateTime(Date::fromUnix(c.unix)), c.text);
  }
}

// The range runs from 0001-01-01T00:00:00Z through the whole last second of 9999, including its
// fractions. One second earlier, the first second of 10000, and NaN are refused. The two last
// checks show both ends print four year digits.
TEST(ICalendarTextTest, OnlyMomentsWithFourYearDigitsInUTCAreWritable) {
  struct Case {
    const char* name;
    double unix;
    bool writable;
  };
  const std::vector<Case> cases = {
      {"the last second of 0000", -62135596801.0, false}, {"0001-01-01T00:00:00Z", -62135596800.0, true},
      {"9999-12-31T23:59:59Z", 253402300799.0, true},     {"a fraction into that second", 253402300799.5, true},
      {"10000-01-01T00:00:00Z", 253402300800.0, false},   {"not a number", std::nan(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ICalendarText::isWritableDateTime(Date::fromUnix(c.unix)), c.writable);
  }
  EXPECT_EQ(ICalendarText::utcDateTime(Date::fromUnix(-62135596800.0)), "00010101T000000Z");
  EXPECT_EQ(ICalendarText::utcDateTime(Date::fromUnix(253402300799.0)), "99991231T235959Z");
}

// Berlin in July is UTC+2, so 10:00 local is written as 080000Z. DTSTAMP comes from the moment
// passed in, here the epoch, not from the event. With no location set, no LOCATION line appears.
TEST(ICalendarTextTest, AnEventIsOneVEventWithItsTimesInUTC) {
  ScopedTimeZone zone("Europe/Berlin");
  CalendarEvent event;
  event.eventIdentifier = "0A1B2C3D-0000-4000-8000-000000000001";
  event.title = "Review, part 2";
  event.startDate = LocalTime::moment(2026, 7, 1, 10, 0, 0);  // CEST, UTC+2
  event.endDate = LocalTime::moment(2026, 7, 1, 11, 30, 0);
  const std::string withoutLocation = ICalendarText::eventObject(event, Date::fromUnix(0));
  EXPECT_EQ(unfolded(withoutLocation),
            (std::vector<std::string>{"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Quorvex//Calendar//EN",
                                      "BEGIN:VEVENT", "UID:0A1B2C3D-0000-4000-8000-000000000001",
                                      "DTSTAMP:19700101T000000Z", "DTSTART:20260701T080000Z",
                                      "DTEND:20260701T093000Z", "SUMMARY:Review\\, part 2", "END:VEVENT",
                                      "END:VCALENDAR"}));
  // An empty location is a location.
  event.location = "";
  const auto lines = unfolded(ICalendarText::eventObject(event, Date::fromUnix(0)));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "LOCATION:"), lines.end());
}

// Only the fixed-width form "YYYY-MM-DD HH:MM:SS" of a real calendar date is read, with nothing
// before or after it. The wall time must exist in the local zone, so the spring gap is refused
// while the repeated autumn hour is accepted.
TEST(EventDateTextTest, ReadsOnlyWholeExistingWallClockTimes) {
  ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    const char* text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"2026-12-14 09:30:00", true},
      {"2024-02-29 23:59:59", true},
      {"2026-02-29 10:00:00", false},  // no such day
      {"2026-04-31 10:00:00", false},
      {"2026-13-01 10:00:00", false},
      {"2026-00-10 10:00:00", false},
      {"2026-01-05 24:00:00", false},
      {"2026-01-05 10:60:00", false},
      {"2026-01-05 10:00:60", false},
      {"2026-1-05 10:00:00", false},  // fixed widths only
      {"2026-01-05 9:00:00", false},
      {"02026-01-05 10:00:00", false},
      {"+026-01-05 10:00:00", false},
      {" 2026-01-05 10:00:00", false},
      {"2026-01-05 10:00:00 ", false},
      {"2026-01-05T10:00:00", false},
      {"2026/01/05 10:00:00", false},
      {"2026-01-05 (null)", false},
      {"(null) (null)", false},
      {"", false},
      {"2026-03-29 02:30:00", false},  // skipped when clocks go forward
      {"2026-03-29 01:59:59", true},
      {"2026-03-29 03:00:00", true},
      {"2026-10-25 02:30:00", true},  // occurs twice when clocks go back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto date = EventDateText::parse(c.text);
    ASSERT_EQ(date.has_value(), c.reads);
    if (date) {
      // Each accepted text must format back to itself. For 2026-10-25 02:30:00, whichever of its
      // two moments is chosen still shows the same wall time.
      EXPECT_EQ(EventDateText::format(*date), c.text);
    }
  }
  // Parsing gives the same moment as building that wall time directly in the local zone.
  EXPECT_EQ(EventDateText::parse("2026-12-14 09:30:00"), LocalTime::moment(2026, 12, 14, 9, 30, 0));
}

}  // namespace
}  // namespace qv::test

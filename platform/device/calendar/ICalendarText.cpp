/*
 * Builds the text of an event's .ics file. eventObject writes each property as NAME:value through
 * foldedLine, with text values passed through escapeText and dates through utcDateTime.
 * isWritableDateTime bounds the seconds that utcDateTime can render with four year digits.
 */
#include "platform/device/calendar/ICalendarText.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace qv::ICalendarText {

namespace {

constexpr std::size_t kMaxLineOctets = 75;
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in seconds since 1970.
constexpr double kFirstWritableUnix = -62135596800.0;
// Both bounds are inclusive and compared after flooring, so a moment half a second past the last
// one is still accepted.
constexpr double kLastWritableUnix = 253402300799.0;

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      // A CR followed by LF is consumed as one break, so "a" CR LF "b" becomes a\nb rather than
      // a\n\nb; a lone CR also becomes \n.
      case '\r':
        // CRLF is one line break, not two.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      default:
        // Other controls below 0x20, and DEL, are dropped; bytes from 0x80 up pass unchanged, so
        // UTF-8 text survives.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) break;
        out += c;
    }
  }
  return out;
}

std::string foldedLine(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 3 * (line.size() / (kMaxLineOctets - 1) + 1));
  std::size_t pos = 0;
  bool first = true;
  while (true) {
    // A continuation line's leading space counts toward its 75 octets.
    const std::size_t room = first ? kMaxLineOctets : kMaxLineOctets - 1;
    // The last piece takes whatever is left; an empty line still yields one line holding just
    // CRLF.
    std::size_t cut = line.size() - pos <= room ? line.size() : pos + room;
    // When the byte at the cut continues a UTF-8 sequence, the cut moves back to that sequence's
    // lead byte, so the piece ends before it. For example, a 160-octet ASCII line folds into 75,
    // 74 and 11 octets, the last two led by a space.
    if (cut < line.size()) {
      while (cut > pos && isContinuationByte(static_cast<unsigned char>(line[cut]))) --cut;
      // Only a broken sequence longer than a whole line gets here; cut it rather than loop.
      if (cut == pos) cut = pos + room;
    }
    if (!first) out += ' ';
    out.append(line.substr(pos, cut - pos));
    out += "\r\n";
    pos = cut;
    first = false;
    if (pos >= line.size()) break;
  }
  return out;
}

bool isWritableDateTime(Date date) {
  const double unix = std::floor(date.sinceUnix());
  return std::isfinite(unix) && unix >= kFirstWritableUnix && unix <= kLastWritableUnix;
}

std::string utcDateTime(Date date) {
  using namespace std::chrono;
  double unix = std::floor(date.sinceUnix());
  // A non-finite date is written as the Unix epoch, 19700101T000000Z.
  if (!std::isfinite(unix)) unix = 0;
  const sys_seconds moment{seconds{static_cast<long long>(unix)}};
  // Flooring, not truncation, keeps moments before 1970 on the right day: -1 second gives
  // 19691231T235959Z.
  const sys_days day = floor<days>(moment);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{moment - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02lld%02lld%02lldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

std::string eventObject(const CalendarEvent& event, Date stamp) {
  std::string out;
  auto add = [&out](std::string_view name, std::string_view value) {
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    line.append(name).append(":").append(value);
    out += foldedLine(line);
  };
  add("BEGIN", "VCALENDAR");
  add("VERSION", "2.0");
  add("PRODID", "-//Quorvex//Calendar//EN");
  add("BEGIN", "VEVENT");
  add("UID", event.eventIdentifier);
  add("DTSTAMP", utcDateTime(stamp));
  add("DTSTART", utcDateTime(event.startDate));
  add("DTEND", utcDateTime(event.endDate));
  add("SUMMARY", escapeText(event.title));
  if (event.location) add("LOCATION", escapeText(*event.location));
  add("END", "VEVENT");
  add("END", "VCALENDAR");
  return out;
}

}  // namespace qv::ICalendarText

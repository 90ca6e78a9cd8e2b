#include "platform/foundation/LocalTime.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace qv::LocalTime {

namespace {

std::mutex& timeZoneMutex() {
  static std::mutex mutex;
  return mutex;
}

std::tm localCalendarFields(Date date) {
  const double seconds = std::floor(date.sinceUnix());
  std::time_t t = 0;
  // Dates far outside time_t's range are pinned to its ends instead of overflowing.
  if (std::isnan(seconds)) {
    t = 0;
  } else if (seconds >= 9.0e15) {
    t = static_cast<std::time_t>(9.0e15);
  } else if (seconds <= -9.0e15) {
    t = static_cast<std::time_t>(-9.0e15);
  } else {
    t = static_cast<std::time_t>(seconds);
  }
  std::tm tm{};
  std::lock_guard lock(timeZoneMutex());
  tzset();  // TZ may have changed since the last conversion
  if (localtime_r(&t, &tm) == nullptr) tm = std::tm{};
  return tm;
}

// `value` in decimal with at least `width` digits, zeros going between the sign and the digits.
void appendNumber(std::string& out, long long value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(value < 0 ? 1 : 0, width - digits.size(), '0');
  out += digits;
}

// The first `width` decimal digits of the fraction of a second of `date`, cut, not rounded. Only the
// first eighteen are computed: more would not fit the integer, and a double has far fewer anyway.
void appendFraction(std::string& out, Date date, std::size_t width) {
  constexpr std::size_t kComputedDigits = 18;
  const double unixSeconds = date.sinceUnix();
  const double fraction = std::isfinite(unixSeconds) ? unixSeconds - std::floor(unixSeconds) : 0.0;
  const std::size_t computed = width < kComputedDigits ? width : kComputedDigits;
  const auto scaled = static_cast<long long>(fraction * std::pow(10.0, static_cast<double>(computed)));
  appendNumber(out, scaled, computed);
  out.append(width - computed, '0');
}

}  // namespace

Fields fields(Date date) {
  const std::tm tm = localCalendarFields(date);
  Fields out;
  out.year = static_cast<long long>(tm.tm_year) + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  return out;
}

std::string format(Date date, std::string_view pattern) {
  const Fields local = fields(date);
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\'') {
      // Quoted literal text; two quotes in a row stand for one quote.
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '\'') {
        out += '\'';
        i = j + 1;
        continue;
      }
      while (j < pattern.size()) {
        if (pattern[j] == '\'') {
          if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
            out += '\'';
            j += 2;
            continue;
          }
          break;
        }
        out += pattern[j++];
      }
      i = j + 1;
      continue;
    }
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    switch (c) {
      case 'y':
        if (run == 2) {
          appendNumber(out, ((local.year % 100) + 100) % 100, 2);
        } else {
          appendNumber(out, local.year, run);
        }
        break;
      case 'M': appendNumber(out, local.month, run); break;
      case 'd': appendNumber(out, local.day, run); break;
      case 'H': appendNumber(out, local.hour, run); break;
      case 'm': appendNumber(out, local.minute, run); break;
      case 's': appendNumber(out, local.second, run); break;
      case 'S': appendFraction(out, date, run); break;
      default: out.append(run, c); break;
    }
    i += run;
  }
  return out;
}

std::string dateText(Date date) { return format(date, "yyyy-MM-dd"); }

Date moment(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::lock_guard lock(timeZoneMutex());
  tzset();
  return Date::fromUnix(static_cast<double>(std::mktime(&tm)));
}

}  // namespace qv::LocalTime

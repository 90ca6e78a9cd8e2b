#include "rateengine/QQDatabase.h"

#include "platform/foundation/Bundle.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace qv {

static_assert(QQDatabase::kOpenFlags == (SQLITE_OPEN_READONLY | SQLITE_OPEN_URI));

namespace {

// The C library keeps the time zone in process-wide state that tzset() replaces; all our local-time
// conversions go through this lock so that they never overlap one another.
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
  std::tm fields{};
  std::lock_guard lock(timeZoneMutex());
  tzset();  // TZ may have changed since the last conversion
  if (localtime_r(&t, &fields) == nullptr) fields = std::tm{};
  return fields;
}

// A file path as the path part of an SQLite URI: every byte outside the unreserved characters and
// "/" is percent-encoded, so that "?", "#" and "%" in folder names keep their meaning as path.
std::string uriPath(const std::string& path) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

void appendNumber(std::string& out, long long value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*lld", width, value);
  out += buffer;
}

}  // namespace

bool QQDatabase::openQQDatabase() {
  if (dbQQ.isOpen()) closeQQDatabase();
  const auto path = getQQPath();
  if (!path) return false;
  // Read-only and without SQLITE_OPEN_CREATE: a missing or moved file is an error, never a new
  // empty database next to the resources. The resource never changes while the app runs, so it is
  // opened as immutable: no locks and no journal probes on each of the many short connections.
  return dbQQ.open(connectionURI(*path), kOpenFlags).ok();
}

bool QQDatabase::closeQQDatabase() {
  if (!dbQQ.isOpen()) return false;
  if (dbQQ.close().ok()) return true;
  // A statement still alive keeps the engine from closing; dropping the connection lets the engine
  // finish the close when that statement is finalized, so the handle is never left behind.
  dbQQ = QQConnection();
  return false;
}

std::optional<std::filesystem::path> QQDatabase::getQQPath() const {
  return Bundle::main().pathForResource("QQ", "sqlite");
}

std::string QQDatabase::connectionURI(const std::filesystem::path& path) {
  return "file:" + uriPath(path.string()) + "?immutable=1";
}

std::string QQDatabase::fixEmptyStringColumn(const unsigned char* text) {
  if (text == nullptr || *text == '\0') return std::string();
  return std::string(reinterpret_cast<const char*>(text));
}

std::string QQDatabase::FormatDateAsString(Date date, const std::string& format) {
  const std::tm fields = localCalendarFields(date);
  std::string out;
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c == '\'') {
      // Quoted literal text; two quotes in a row stand for one quote.
      std::size_t j = i + 1;
      if (j < format.size() && format[j] == '\'') {
        out += '\'';
        i = j + 1;
        continue;
      }
      while (j < format.size()) {
        if (format[j] == '\'') {
          if (j + 1 < format.size() && format[j + 1] == '\'') {
            out += '\'';
            j += 2;
            continue;
          }
          break;
        }
        out += format[j++];
      }
      i = j + 1;
      continue;
    }
    std::size_t run = 1;
    while (i + run < format.size() && format[i + run] == c) ++run;
    const int width = static_cast<int>(run);
    switch (c) {
      case 'y': {
        const long long year = static_cast<long long>(fields.tm_year) + 1900;
        if (run == 2) {
          appendNumber(out, ((year % 100) + 100) % 100, 2);
        } else {
          appendNumber(out, year, width);
        }
        break;
      }
      case 'M': appendNumber(out, fields.tm_mon + 1, width); break;
      case 'd': appendNumber(out, fields.tm_mday, width); break;
      case 'H': appendNumber(out, fields.tm_hour, width); break;
      case 'm': appendNumber(out, fields.tm_min, width); break;
      case 's': appendNumber(out, fields.tm_sec, width); break;
      case 'S': {
        const double fraction = date.sinceUnix() - std::floor(date.sinceUnix());
        long long scaled = static_cast<long long>(fraction * std::pow(10.0, width));
        appendNumber(out, scaled, width);
        break;
      }
      default: out.append(run, c); break;
    }
    i += run;
  }
  return out;
}

Date QQDatabase::localMoment(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  std::lock_guard lock(timeZoneMutex());
  tzset();
  return Date::fromUnix(static_cast<double>(std::mktime(&fields)));
}

std::string QQDatabase::todayText() { return FormatDateAsString(Date::now(), "yyyy-MM-dd"); }

}  // namespace qv

#include "rateengine/QQDatabase.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/LocalTime.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace qv {

static_assert(QQDatabase::kOpenFlags == (SQLITE_OPEN_READONLY | SQLITE_OPEN_URI));

namespace {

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

// What a result code says of the file, for the log line.
const char* failureKind(const SqliteStatus& status) {
  if (status.code == SQLITE_CANTOPEN) return "cannot be opened";
  if (status.notADatabase()) return "is not a database";
  if (status.corrupt()) return "is damaged";
  return "cannot be read";
}

}  // namespace

void QQConnection::reportFailure(const std::filesystem::path& file, const SqliteStatus& status) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, int>> reported;
  // A short read is how a file cut short shows: the same kind as other damage.
  const int kind = status.corrupt() ? SQLITE_CORRUPT : status.code;
  {
    std::lock_guard lock(mutex);
    if (!reported.emplace(file.string(), kind).second) return;
  }
  DeviceLog::write("rate database: " + file.string() + " " + failureKind(status) + " (" + status.message +
                   "); every query of it answers empty");
}

bool QQDatabase::openQQDatabase() {
  if (dbQQ.isOpen()) closeQQDatabase();
  const auto path = getQQPath();
  if (!path) {
    QQConnection::reportFailure(Bundle::main().path() / "QQ.sqlite",
                                SqliteStatus::failure(SQLITE_CANTOPEN, "no such file in the bundle"));
    return false;
  }
  // Read-only and without SQLITE_OPEN_CREATE: a missing or moved file is an error, never a new
  // empty database next to the resources. The resource never changes while the app runs, so it is
  // opened as immutable: no locks and no journal probes on each of the many short connections.
  const SqliteStatus opened = dbQQ.open(connectionURI(*path), kOpenFlags);
  if (!opened.ok()) {
    QQConnection::reportFailure(*path, opened);
    return false;
  }
  dbQQ.file_ = *path;
  return true;
}

bool QQDatabase::closeQQDatabase() {
  if (!dbQQ.isOpen()) return false;
  if (dbQQ.close().ok()) {
    dbQQ.file_.clear();
    return true;
  }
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
  return LocalTime::format(date, format);
}

Date QQDatabase::localMoment(int year, int month, int day, int hour, int minute, int second) {
  return LocalTime::moment(year, month, day, hour, minute, second);
}

std::string QQDatabase::todayText() { return LocalTime::dateText(Date::now()); }

}  // namespace qv

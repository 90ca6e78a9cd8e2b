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

QQConnection& QQConnection::operator=(QQConnection&& other) noexcept {
  if (this != &other) {
    release();
    kept_ = std::move(other.kept_);
  }
  return *this;
}

QQConnection::~QQConnection() { release(); }

void QQConnection::release() {
  if (kept_) QQConnectionKeeper::shared().giveBack(std::move(kept_));
}

const SqliteConnection& QQConnection::connection() const {
  static const auto* none = new SqliteConnection();  // holds no connection, ever
  return kept_ ? kept_->connection() : *none;
}

const std::filesystem::path& QQConnection::file() const {
  static const auto* none = new std::filesystem::path();
  return kept_ ? kept_->file() : *none;
}

bool QQDatabase::openQQDatabase() {
  if (dbQQ.isOpen()) closeQQDatabase();
  if (dbQQ.isOpen()) return true;  // a statement still holds it: it stays the object's connection
  // The resource is looked for in the bundle folder first (getQQPath()); the stamp of that file
  // answers both whether it is there and whether it is still the file a kept connection opened.
  std::optional<std::filesystem::path> path = Bundle::main().path() / "QQ.sqlite";
  std::optional<QQFileStamp> stamp = QQFileStamp::of(*path);
  if (!stamp || !stamp->regular) {
    path = getQQPath();
    stamp = path ? QQFileStamp::of(*path) : std::nullopt;
  }
  if (!path) {
    QQConnectionKeeper::shared().forget();
    QQConnection::reportFailure(Bundle::main().path() / "QQ.sqlite",
                                SqliteStatus::failure(SQLITE_CANTOPEN, "no such file in the bundle"));
    return false;
  }
  // Read-only and without SQLITE_OPEN_CREATE: a missing or moved file is an error, never a new
  // empty database next to the resources.
  SqliteStatus failure;
  dbQQ.kept_ = QQConnectionKeeper::shared().take(*path, stamp, &failure);
  if (!dbQQ.kept_) {
    QQConnection::reportFailure(*path, failure);
    return false;
  }
  return true;
}

bool QQDatabase::closeQQDatabase() {
  if (!dbQQ.isOpen() || dbQQ.kept_->hasLentStatements()) return false;
  dbQQ.release();
  return true;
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

#include "rateengine/QQDatabase.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Codec.h"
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
  std::string out;
  for (const unsigned char c : path) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      appendHexByte(out, c, HexCase::Upper);
    }
  }
  return out;
}

// The rate-engine operation under way on this thread, if any.
struct OperationState {
  bool active = false;
  std::shared_ptr<const Bundle> bundle;          // the operation's; null: the main bundle
  std::shared_ptr<const Clock> clock;            // the operation's; null: the system clock
  std::unique_ptr<QQKeptConnection> connection;  // taken by the operation's first query that opened
  std::optional<std::string> today;
  std::optional<SqliteStatus> failure;  // the first a query of the operation met
};

OperationState& currentOperation() {
  thread_local OperationState operation;
  return operation;
}

}  // namespace

const char* QQConnection::failureKind(const SqliteStatus& status) {
  if (status.code == SQLITE_CANTOPEN) return "cannot be opened";
  if (status.notADatabase()) return "is not a database";
  if (status.corrupt()) return "is damaged";
  return "cannot be read";
}

void QQConnection::reportFailure(const std::filesystem::path& file, const SqliteStatus& status) {
  OperationState& operation = currentOperation();
  if (operation.active && !operation.failure) operation.failure = status;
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

QQConnection::QQConnection(QQConnection&& other) noexcept
    : owned_(std::move(other.owned_)), kept_(std::exchange(other.kept_, nullptr)) {}

QQConnection& QQConnection::operator=(QQConnection&& other) noexcept {
  if (this != &other) {
    release();
    owned_ = std::move(other.owned_);
    kept_ = std::exchange(other.kept_, nullptr);
  }
  return *this;
}

QQConnection::~QQConnection() { release(); }

void QQConnection::release() {
  kept_ = nullptr;
  if (owned_) QQConnectionKeeper::shared().giveBack(std::move(owned_));
}

const SqliteConnection& QQConnection::connection() const {
  static const auto* none = new SqliteConnection();  // holds no connection, ever
  return kept_ ? kept_->connection() : *none;
}

const std::filesystem::path& QQConnection::file() const {
  static const auto* none = new std::filesystem::path();
  return kept_ ? kept_->file() : *none;
}

QQDatabase::Operation::Operation(std::shared_ptr<const Bundle> bundle, std::shared_ptr<const Clock> clock)
    : outermost_(!currentOperation().active) {
  if (!outermost_) return;
  OperationState& operation = currentOperation();
  operation.active = true;
  operation.bundle = std::move(bundle);
  operation.clock = std::move(clock);
}

QQDatabase::Operation::~Operation() {
  if (!outermost_) return;
  OperationState& operation = currentOperation();
  operation.active = false;
  operation.bundle.reset();
  operation.clock.reset();
  operation.today.reset();
  operation.failure.reset();
  QQConnectionKeeper::shared().giveBack(std::move(operation.connection));
}

std::optional<SqliteStatus> QQDatabase::Operation::failure() const { return currentOperation().failure; }

bool QQDatabase::openQQDatabase() {
  if (dbQQ.isOpen()) closeQQDatabase();
  if (dbQQ.isOpen()) return true;  // a statement still holds it: it stays the object's connection
  OperationState& operation = currentOperation();
  if (operation.connection) {
    dbQQ.kept_ = operation.connection.get();
    return true;
  }
  // The resource is looked for in the bundle folder first (getQQPath()); the stamp of that file
  // answers both whether it is there and whether it is still the file a kept connection opened.
  const Bundle& bundle = readBundle();
  std::optional<std::filesystem::path> path = bundle.path() / "QQ.sqlite";
  std::optional<QQFileStamp> stamp = QQFileStamp::of(*path);
  if (!stamp || !stamp->regular) {
    path = bundle.pathForResource("QQ", "sqlite");
    stamp = path ? QQFileStamp::of(*path) : std::nullopt;
  }
  if (!path) {
    QQConnectionKeeper::shared().forget();
    QQConnection::reportFailure(bundle.path() / "QQ.sqlite",
                                SqliteStatus::failure(SQLITE_CANTOPEN, "no such file in the bundle"));
    return false;
  }
  // Only a regular file is opened: the engine's open of a FIFO put in its place since the bundle was
  // searched would wait for a writer.
  if (!stamp || !stamp->regular) {
    QQConnectionKeeper::shared().forget();
    QQConnection::reportFailure(*path, SqliteStatus::failure(SQLITE_CANTOPEN, "not a regular file"));
    return false;
  }
  // Read-only and without SQLITE_OPEN_CREATE: a missing or moved file is an error, never a new
  // empty database next to the resources.
  SqliteStatus failure;
  std::unique_ptr<QQKeptConnection> taken = QQConnectionKeeper::shared().take(*path, stamp, &failure);
  if (!taken) {
    QQConnection::reportFailure(*path, failure);
    return false;
  }
  if (operation.active) {
    operation.connection = std::move(taken);
    dbQQ.kept_ = operation.connection.get();
  } else {
    dbQQ.owned_ = std::move(taken);
    dbQQ.kept_ = dbQQ.owned_.get();
  }
  return true;
}

bool QQDatabase::closeQQDatabase() {
  if (!dbQQ.isOpen() || (dbQQ.owned_ && dbQQ.owned_->hasLentStatements())) return false;
  dbQQ.release();
  return true;
}

std::optional<std::filesystem::path> QQDatabase::getQQPath() const {
  return readBundle().pathForResource("QQ", "sqlite");
}

const Bundle& QQDatabase::readBundle() const {
  const OperationState& operation = currentOperation();
  const std::shared_ptr<const Bundle>& bundle = operation.active ? operation.bundle : bundle_;
  return bundle ? *bundle : Bundle::main();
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

std::string QQDatabase::todayText() {
  OperationState& operation = currentOperation();
  if (!operation.active) return LocalTime::dateText(now());
  if (!operation.today) operation.today = LocalTime::dateText(now());
  return *operation.today;
}

Date QQDatabase::now() {
  const OperationState& operation = currentOperation();
  if (operation.active && operation.clock) return operation.clock->now();
  return SystemClock().now();
}

}  // namespace qv

/*
 * Wraps the SQLite C API in status-returning calls: Sqlite::initialize() configures and starts the
 * engine once per process, SqliteConnection owns one sqlite3 handle plus a process-wide open
 * serial, and failures become a SqliteStatus through statusOf() or SqliteStatus::failure(). Most
 * calls that need a handle answer SQLITE_MISUSE without one.
 */
#include "platform/foundation/Sqlite.h"

#include <atomic>
#include <climits>
#include <mutex>
#include <utility>

namespace qv {

namespace {

constexpr const char kNoConnection[] = "no database connection";

// Splits rc into its primary code (the low byte) and an extended code, taking the handle's
// extended code only when its low byte agrees with rc: an extended 266 masks to 10, so it is kept
// beside code 10, while a code left from another error is replaced by rc.
SqliteStatus statusOf(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return SqliteStatus::success();
  SqliteStatus status;
  status.code = rc & 0xff;
  status.extendedCode = db ? sqlite3_extended_errcode(db) : rc;
  if ((status.extendedCode & 0xff) != status.code) status.extendedCode = rc;
  status.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return status;
}

}  // namespace

// `code` may be extended; its low byte is the primary code.
SqliteStatus SqliteStatus::failure(int code, std::string message) {
  SqliteStatus status;
  status.code = code & 0xff;
  status.extendedCode = code;
  status.message = std::move(message);
  return status;
}

// ---- Process set-up -------------------------------------------------------------------------------

SqliteStatus Sqlite::initialize() {
  static std::once_flag once;
  static SqliteStatus outcome;
  // call_once gives every caller, on any thread, the same cached outcome of this one attempt.
  std::call_once(once, [] {
    // The threading mode can only be chosen before the engine initialises. An engine that other
    // code initialised already answers SQLITE_MISUSE here; it was built thread-safe, so that is fine.
    const int configured = sqlite3_config(SQLITE_CONFIG_SERIALIZED);
    if (configured != SQLITE_OK && configured != SQLITE_MISUSE) {
      outcome = SqliteStatus::failure(configured, "the engine refused serialized threading: " + describe(configured));
      return;
    }
    const int rc = sqlite3_initialize();
    if (rc != SQLITE_OK) outcome = SqliteStatus::failure(rc, "the engine failed to initialise: " + describe(rc));
  });
  return outcome;
}

std::string Sqlite::describe(int code) { return sqlite3_errstr(code); }

// ---- Connection -----------------------------------------------------------------------------------

SqliteConnection::~SqliteConnection() {
  // close_v2 defers the close until outstanding statements are finalised, so destruction does not
  // fail.
  if (db_) sqlite3_close_v2(db_);
}

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), serial_(std::exchange(other.serial_, 0)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    serial_ = std::exchange(other.serial_, 0);
  }
  return *this;
}

SqliteStatus SqliteConnection::open(const std::string& pathOrUri, int flags) {
  if (db_) return SqliteStatus::failure(SQLITE_MISUSE, "the connection is already open");
  if (SqliteStatus ready = Sqlite::initialize(); !ready.ok()) return ready;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(pathOrUri.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The engine hands out a handle even when the open fails; it carries the message.
    SqliteStatus status = statusOf(db, rc);
    sqlite3_close_v2(db);
    return status;
  }
  // Serials count up from 1 across the process, so 0 marks a connection that is not open.
  static std::atomic<std::uint64_t> opens{0};
  db_ = db;
  serial_ = ++opens;
  return SqliteStatus::success();
}

SqliteStatus SqliteConnection::setBusyTimeout(std::chrono::milliseconds timeout) {
  if (!db_) return SqliteStatus::failure(SQLITE_MISUSE, kNoConnection);
  const auto ms = timeout.count();
  // Clamps to int: -5 ms becomes 0, which turns the busy handler off, and anything above INT_MAX
  // becomes INT_MAX.
  const int clamped = ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  return statusOf(db_, sqlite3_busy_timeout(db_, clamped));
}

SqliteStatus SqliteConnection::refuseDoubleQuotedText() {
  if (!db_) return SqliteStatus::failure(SQLITE_MISUSE, kNoConnection);
  int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  // The DDL setting is changed only when the DML one succeeded; the first failure is reported.
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  return statusOf(db_, rc);
}

SqliteStatus SqliteConnection::exec(std::string_view sql) {
  SqliteStatement statement;
  if (SqliteStatus prepared = statement.prepare(*this, sql); !prepared.ok()) return prepared;
  int rc;
  // Result rows are stepped past and discarded.
  while ((rc = statement.step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE ? SqliteStatus::success() : statusOf(db_, rc);
}

SqliteStatus SqliteConnection::execScript(const std::string& sql) {
  if (!db_) return SqliteStatus::failure(SQLITE_MISUSE, kNoConnection);
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  SqliteStatus status = statusOf(db_, rc);
  // sqlite3_exec's own message, when it gives one, replaces the handle's.
  if (rc != SQLITE_OK && error) status.message = error;
  sqlite3_free(error);
  return status;
}

SqliteStatus SqliteConnection::lastError() const {
  if (!db_) return SqliteStatus::failure(SQLITE_MISUSE, kNoConnection);
  SqliteStatus status;
  status.code = sqlite3_errcode(db_) & 0xff;
  status.extendedCode = sqlite3_extended_errcode(db_);
  // The message is empty when the last call succeeded.
  status.message = status.code == SQLITE_OK ? std::string() : std::string(sqlite3_errmsg(db_));
  return status;
}

std::int64_t SqliteConnection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

std::int64_t SqliteConnection::lastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

SqliteStatus SqliteConnection::close() {
  if (!db_) return SqliteStatus::success();
  // Unlike sqlite3_close_v2 in the destructor, sqlite3_close fails with SQLITE_BUSY while
  // statements are unfinalised, and the connection then stays open.
  const int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) return statusOf(db_, rc);
  db_ = nullptr;
  serial_ = 0;
  return SqliteStatus::success();
}

}  // namespace qv

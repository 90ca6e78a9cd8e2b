/*
 * Owns one user's SQLCipher connection and runs every SQL call inside sync, whose order the ticket
 * counter below keeps. The constructor opens or creates the user's .sqlite file in the store
 * folder under the documents folder. It keeps the handle only when the engine reports a cipher
 * version; otherwise db_ stays null and openErrorMsg_ and openErrorCode_ explain why through
 * lastErrorMsg and lastErrorCode. Each call prepares exactly one statement, binds KovaltSqlArgs by
 * position, steps it and turns rows into Value objects through copyResult. migrate takes its
 * ticket before queueing the cipher migration, so statements submitted later wait for it, and its
 * caller waits up to two minutes for the outcome.
 */
#include "Features/Kovalt/KovaltDatabaseManager.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltUserName.h"
#include "Features/Kovalt/KovaltValidator.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"

#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <system_error>

namespace qv {

namespace {

// Text that prepare and lastErrorMsg report when db_ is null.
constexpr const char kNoConnection[] = "no database connection";
// How long migrate's caller waits before answering false; the block itself is not cancelled and
// keeps its place in line.
constexpr auto kMigrationTimeout = std::chrono::seconds(120);

// Owns a prepared statement for the length of one call; finalised in every case.
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  sqlite3_stmt** out() { return &stmt_; }
  // prepare calls this when it refuses a statement; finalising a null pointer is a no-op, so the
  // destructor stays harmless afterwards.
  void reset() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// True when everything from tail to end is blanks or semicolons, and a null tail counts as nothing
// left. Example: "SELECT 1; \n" passes, but "SELECT 1; DELETE FROM t" fails at the D, so a text
// holding a second statement is refused rather than only its first part being run.
bool onlySeparators(const char* tail, const char* end) {
  for (const char* p = tail; p && p < end; ++p) {
    char c = *p;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
  }
  return true;
}

void logCreateFailed(const std::string& message) {
  kovaltLogger().trace("Create statement failed, message: [" + message + "]");
}

// Prepares the whole text as one statement. Answers false (logged) when the engine refuses it, gives
// no statement, or leaves text after the statement.
bool prepare(sqlite3* db, std::string_view sql, Statement& stmt) {
  if (!db) {
    logCreateFailed(kNoConnection);
    return false;
  }
  // The engine takes the length as an int, and a longer view would wrap when cast.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    logCreateFailed("statement too long");
    return false;
  }
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), stmt.out(), &tail);
  if (rc != SQLITE_OK || !stmt.get()) {
    logCreateFailed(sqlite3_errmsg(db));
    stmt.reset();
    return false;
  }
  if (!onlySeparators(tail, sql.data() + sql.size())) {
    logCreateFailed("text after the statement");
    stmt.reset();
    return false;
  }
  return true;
}

// Binds the 0-based idx-th argument to parameter idx+1, because the engine numbers parameters from
// 1. Booleans are stored as integer 1 or 0, and dates as the double from sinceUnix().
int bindParameter(const KovaltSqlArg& arg, int idx, sqlite3_stmt* stmt) {
  const int param = idx + 1;
  return std::visit(
      [&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return sqlite3_bind_null(stmt, param);
        } else if constexpr (std::is_same_v<T, bool>) {
          return sqlite3_bind_int64(stmt, param, v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sqlite3_bind_int64(stmt, param, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(stmt, param, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // The argument list outlives the statement, so the engine need not copy the text.
          return sqlite3_bind_text64(stmt, param, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          // An empty Bytes binds a zero-length blob, so the column holds an empty blob whatever
          // pointer bytes() gives for no data.
          if (v.empty()) return sqlite3_bind_zeroblob(stmt, param, 0);
          return sqlite3_bind_blob64(stmt, param, v.bytes(), v.size(), SQLITE_STATIC);
        } else {
          static_assert(std::is_same_v<T, Date>);
          return sqlite3_bind_double(stmt, param, v.sinceUnix());
        }
      },
      arg.storage());
}

// Fails when there are more arguments than placeholders, checked before anything is bound, or when
// any bind fails. Fewer arguments are accepted, and the unbound placeholders read as NULL.
bool bindStatement(sqlite3_stmt* stmt, const KovaltSqlArgs& args) {
  const int count = sqlite3_bind_parameter_count(stmt);
  if (args.size() > static_cast<std::size_t>(count)) return false;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (bindParameter(args[i], static_cast<int>(i), stmt) != SQLITE_OK) return false;
  return true;
}

// A NULL or zero-length column gives an empty binary value, not a null.
Value columnBytes(sqlite3_stmt* stmt, int i) {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
  const int n = sqlite3_column_bytes(stmt, i);
  if (!p || n <= 0) return Value::binary({});
  return Value::binary(std::vector<std::uint8_t>(p, p + n));
}

// Copies the current row into `dict`. False when the row has no columns.
bool copyResult(sqlite3_stmt* stmt, Value& dict) {
  const int n = sqlite3_column_count(stmt);
  if (n < 1) return false;
  if (!dict.is_object()) dict = Value::object();
  for (int i = 0; i < n; ++i) {
    const char* rawName = sqlite3_column_name(stmt, i);
    // Names are compared in lower case, so a column selected as _ID or JSON still takes the
    // special paths below.
    std::string name = kovaltAsciiLower(rawName ? rawName : "");
    // Document text and remote ids come back as binary and the id as a 32-bit integer. Every other
    // non-NULL column comes back as text, whatever its stored type.
    if (name == KOV_ALT_FIELD_JSON || name == KOV_ALT_FIELD_REMOTE_ID || name == KOV_ALT_FIELD_REMOTE_REV_ID) {
      dict[name] = columnBytes(stmt, i);
    } else if (name == KOV_ALT_FIELD_ID) {
      dict[name] = static_cast<std::int32_t>(sqlite3_column_int(stmt, i));
    } else if (sqlite3_column_type(stmt, i) != SQLITE_NULL) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      const int len = sqlite3_column_bytes(stmt, i);
      dict[name] = text ? std::string(text, static_cast<std::size_t>(len)) : std::string();
    }
  }
  return true;
}

}  // namespace

// Opens at construction. On failure db_ stays null, and every later call answers its own failure
// value.
KovaltDatabaseManager::KovaltDatabaseManager(std::string userName)
    : username_(std::move(userName)) {
  db_ = openOrCreate();
}

KovaltDatabaseManager::~KovaltDatabaseManager() {
  asyncQueue_.reset();  // runs a cipher upgrade still in flight to its end
  // sqlite3_close_v2 defers the close while statements remain instead of failing, as close() can.
  sync([this] {
    if (db_) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
    }
  });
}

// Hands out the next place in line. The observer runs with queueMutex_ held, so it must not call
// enqueue, setQueueObserver or anything else that takes that mutex.
std::uint64_t KovaltDatabaseManager::enqueue() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (queueObserver_) queueObserver_();
  return nextTicket_++;
}

// Blocks until every earlier ticket has called endTurn. Example: tickets 4 and 5 are issued while
// serving_ is 4; 4 returns at once, and 5 sleeps until endTurn moves serving_ to 5.
void KovaltDatabaseManager::waitForTurn(std::uint64_t ticket) const {
  std::unique_lock<std::mutex> lock(queueMutex_);
  if (serving_ == ticket) return;
  ++waiting_;
  queueTurn_.wait(lock, [&] { return serving_ == ticket; });
  --waiting_;
}

// Each ticket must end its turn exactly once, or every later ticket blocks forever. notify_all is
// used because sleepers hold different tickets and only one of them matches; waiting_ lets the
// notify be skipped when nobody sleeps.
void KovaltDatabaseManager::endTurn() const {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    ++serving_;
    wake = waiting_ > 0;
  }
  if (wake) queueTurn_.notify_all();
}

void KovaltDatabaseManager::setQueueObserver(std::function<void()> observer) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  queueObserver_ = std::move(observer);
}

bool KovaltDatabaseManager::hasConnection() const {
  return sync([this] { return db_ != nullptr; });
}

// Example: the user "alice" gives "alice.sqlite".
std::string KovaltDatabaseManager::getDbFileName() const { return username_ + KOV_ALT_DB_FILE_EXTENSION; }

// A failure to locate the documents folder is logged and answers an empty path, which
// getDbFilePath passes on.
std::string KovaltDatabaseManager::getKovaltDirectoryPath() {
  try {
    return (AppFolders::documents() / KOV_ALT_DEFAULT_FOLDER_FOR_SQLITE_FILES).string();
  } catch (const std::exception& e) {
    kovaltLogger().trace(std::string("Unable to create directory error: ") + e.what());
    return std::string();
  }
}

// Computes the path once and caches it under pathMutex_. Empty answers are not cached, so a later
// call tries again. A failed directory creation is only logged: the path is still cached and
// returned, and the open then fails instead.
std::string KovaltDatabaseManager::getDbFilePath() {
  std::lock_guard<std::mutex> lock(pathMutex_);
  if (!dbfilePath_.empty()) return dbfilePath_;
  // Checked before any path is joined, so a name that isUsableAsFileName rejects never reaches the
  // file system.
  if (!KovaltUserName::isUsableAsFileName(username_)) return std::string();
  std::string dir = getKovaltDirectoryPath();
  if (dir.empty()) return std::string();
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directory(dir, ec);
    if (ec) kovaltLogger().trace("Unable to create directory error: " + ec.message());
  }
  dbfilePath_ = (std::filesystem::path(dir) / getDbFileName()).string();
  return dbfilePath_;
}

// Every failure stores a message and a code before answering null, and lastErrorMsg and
// lastErrorCode report them for as long as db_ is null.
sqlite3* KovaltDatabaseManager::openOrCreate() {
  const std::string path = getDbFilePath();
  if (path.empty()) {
    openErrorMsg_ = "the store user name cannot be used as a file name";
    openErrorCode_ = SQLITE_CANTOPEN;
    kovaltLogger().error("Failed opening Kovalt database, path: " + path);
    return nullptr;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    openErrorMsg_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    openErrorCode_ = rc;
    sqlite3_close_v2(db);  // the engine hands out a handle even when the open fails
    kovaltLogger().error("Failed opening Kovalt database, path: " + path);
    return nullptr;
  }
  // A double-quoted name that is not a column must fail the statement, never become a text.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);

  std::string version;
  {
    Statement probe;
    if (sqlite3_prepare_v2(db, "PRAGMA cipher_version;", -1, probe.out(), nullptr) == SQLITE_OK && probe.get() &&
        sqlite3_step(probe.get()) == SQLITE_ROW) {
      if (const auto* text = sqlite3_column_text(probe.get(), 0)) version = reinterpret_cast<const char*>(text);
    }
  }
  // No cipher support means the connection is closed and refused rather than used without
  // encryption.
  if (version.empty()) {
    const char* message = "Failed opening Kovalt database : Not using SQLCipher Library";
    openErrorMsg_ = message;
    openErrorCode_ = SQLITE_ERROR;
    kovaltLogger().error(message);
    DeviceLog::write(message);
    sqlite3_close_v2(db);
    return nullptr;
  }
  DeviceLog::write("ciper_version = " + version);
  return db;
}

// True only when one step finishes the statement; a statement that yields a row answers false even
// though it ran.
bool KovaltDatabaseManager::execute(std::string_view sql, const KovaltSqlArgs& args) {
  return sync([&]() -> bool {
    Statement stmt;
    if (!prepare(db_, sql, stmt)) return false;
    if (!bindStatement(stmt.get(), args)) return false;
    return sqlite3_step(stmt.get()) == SQLITE_DONE;
  });
}

// A statement that inserted nothing still answers whatever rowid this connection last recorded.
std::optional<std::int64_t> KovaltDatabaseManager::insertAndGetRowId(std::string_view sql,
                                                                    const KovaltSqlArgs& args) {
  return sync([&]() -> std::optional<std::int64_t> {
    Statement stmt;
    if (!prepare(db_, sql, stmt)) return std::nullopt;
    if (!bindStatement(stmt.get(), args)) return std::nullopt;
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::nullopt;
    return sqlite3_last_insert_rowid(db_);
  });
}

bool KovaltDatabaseManager::executePragma(std::string_view sql) {
  return sync([&]() -> bool {
    Statement stmt;
    if (!prepare(db_, sql, stmt)) return false;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
  });
}

// Answers the number of rows changed, e.g. 3 for an UPDATE matching three rows. A statement the
// engine refuses answers 0, the same as one that matched nothing, while a bind or step failure
// answers -1.
std::int64_t KovaltDatabaseManager::update(std::string_view sql, const KovaltSqlArgs& args) {
  return sync([&]() -> std::int64_t {
    Statement stmt;
    if (!prepare(db_, sql, stmt)) return 0;
    if (!bindStatement(stmt.get(), args)) return -1;
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return -1;
    return sqlite3_changes64(db_);
  });
}

// Reads only the first row. It works on a copy, so row keeps its earlier value on any failure,
// including when no row matches. Keys already in row survive unless a column of the same name
// overwrites them.
bool KovaltDatabaseManager::selectInto(Value& row, std::string_view sql, const KovaltSqlArgs& args) {
  return sync([&]() -> bool {
    Statement stmt;
    if (!prepare(db_, sql, stmt)) return false;
    if (!bindStatement(stmt.get(), args)) return false;
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return false;
    Value copy = row.is_object() ? row : Value::object();
    if (!copyResult(stmt.get(), copy)) return false;
    row = std::move(copy);
    return true;
  });
}

// Appends one object per row; rows is replaced only when it is not already an array. When a step
// fails, the rows appended so far stay in place.
bool KovaltDatabaseManager::selectAllInto(Value& rows, std::string_view sql, const KovaltSqlArgs& args) {
  return sync([&]() -> bool {
    if (!rows.is_array()) rows = Value::array();
    Statement stmt;
    if (!prepare(db_, sql, stmt)) return false;
    if (!bindStatement(stmt.get(), args)) return false;
    for (;;) {
      int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return false;
      Value row = Value::object();
      if (!copyResult(stmt.get(), row)) return false;
      rows.push_back(std::move(row));
    }
  });
}

namespace {
void logTransactionFailure(int rc, const char* word) {
  if (rc != SQLITE_OK) {
    kovaltLogger().error(std::string("Unable to ") + word + " transaction for Kovalt, rc: " + std::to_string(rc));
  }
}
}  // namespace

// With no connection this answers SQLITE_MISUSE, which is logged like any engine failure.
bool KovaltDatabaseManager::runTransactionStatement(const char* sql, const char* word) {
  int rc = sync([&]() -> int {
    if (!db_) return SQLITE_MISUSE;
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  });
  logTransactionFailure(rc, word);
  return rc == SQLITE_OK;
}

bool KovaltDatabaseManager::startTransaction() {
  return runTransactionStatement("BEGIN TRANSACTION", "BEGIN");
}

bool KovaltDatabaseManager::commitTransaction() {
  return runTransactionStatement("COMMIT TRANSACTION", "COMMIT");
}

bool KovaltDatabaseManager::rollbackTransaction() {
  return runTransactionStatement("ROLLBACK TRANSACTION", "ROLLBACK");
}

bool KovaltDatabaseManager::close() {
  // Through the database queue, so that no statement is in flight while the connection closes.
  return sync([this]() -> bool {
    if (!db_) return true;
    // sqlite3_close refuses with SQLITE_BUSY while statements are unfinalised; db_ then stays set
    // and the call answers false.
    if (sqlite3_close(db_) == SQLITE_OK) {
      db_ = nullptr;
      tuned_ = false;
      return true;
    }
    kovaltLogger().trace(std::string("Close failed, message: [") + sqlite3_errmsg(db_) + "]");
    return false;
  });
}

bool KovaltDatabaseManager::migrate() {
  kovaltLogger().trace("Migrating 3.x Ciphers to 4.x Cipher");

  // Shared with the block, so it stays alive when the caller stops waiting at the timeout and
  // returns first.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    bool gotRow = false;
  };
  auto state = std::make_shared<State>();

  std::unique_lock<std::mutex> submitting(asyncQueueMutex_);
  // Created on the first migration and reused; the destructor resets it before closing the
  // connection.
  if (!asyncQueue_) asyncQueue_ = std::make_unique<SerialQueue>("kovalt.database");
  // The block takes its place on the database queue now, when it is submitted, so that statements
  // submitted after it wait for it. Places and the worker's order agree: both are taken under one lock.
  const std::uint64_t ticket = enqueue();
  auto block = [this, state, ticket] {
    auto callback = [](void* context, int columns, char** values, char** names) -> int {
      auto* s = static_cast<State*>(context);
      for (int i = 0; i < columns; ++i)
        kovaltLogger().trace(std::string("Migration Status: ") + (names[i] ? names[i] : "") + " = " +
                             (values[i] ? values[i] : "NULL"));
      std::lock_guard<std::mutex> lock(s->mutex);
      s->gotRow = true;
      return 0;
    };
    // With no connection nothing runs, so gotRow stays false and the call answers false.
    runInTurn(ticket, [&] {
      if (db_) sqlite3_exec(db_, "PRAGMA cipher_migrate;", callback, state.get(), nullptr);
    });
    std::lock_guard<std::mutex> lock(state->mutex);
    state->finished = true;
    state->cv.notify_all();
  };
  try {
    asyncQueue_->async(block);
  } catch (...) {
    runInTurn(ticket, [] {});  // give the place back, or every later statement would wait for it
    throw;
  }
  submitting.unlock();

  bool ok = false;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    // On a timeout finished is still false, so the call answers false, while the block keeps its
    // ticket and runs later.
    state->cv.wait_for(lock, kMigrationTimeout, [&] { return state->finished; });
    // The row's value is logged, not judged: any row counts as done, and the key check that follows
    // decides whether the file opens. No row at all answers NO at once.
    ok = state->finished && state->gotRow;
  }
  kovaltLogger().trace(std::string("Migration Done with return code: [") + (ok ? "1" : "0") + "]");
  return ok;
}

bool KovaltDatabaseManager::applyTunables() {
  return sync([this]() -> bool {
    if (!db_) return false;
    if (tuned_) return true;
    const std::string sql = "PRAGMA cache_size = -" + std::to_string(kCacheSizeKiB) + ";";
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    tuned_ = true;
    return true;
  });
}

std::string KovaltDatabaseManager::lastErrorMsg() {
  return sync([this]() -> std::string {
    // Without a connection the open failure is reported, or kNoConnection when none was recorded.
    if (!db_) return openErrorMsg_.empty() ? std::string(kNoConnection) : openErrorMsg_;
    return sqlite3_errmsg(db_);
  });
}

int KovaltDatabaseManager::lastErrorCode() {
  return sync([this]() -> int {
    if (!db_) return openErrorCode_ ? openErrorCode_ : SQLITE_MISUSE;
    // Masks to the low 8 bits, which turns an extended result code into its primary code.
    return sqlite3_errcode(db_) & 0xff;
  });
}

}  // namespace qv

#include "Features/Kovalt/Storage/KovaltDatabaseManager.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltUserName.h"
#include "Features/Kovalt/KovaltValidator.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qv {

namespace {

constexpr const char kNoConnection[] = "no database connection";
constexpr auto kMigrationTimeout = std::chrono::seconds(120);
constexpr mode_t kFolderMode = 0700;

void logCreateFailed(const std::string& message) {
  kovaltLogger().trace("Create statement failed, message: [" + message + "]");
}

int bindParameter(const KovaltSqlArg& arg, int idx, SqliteStatement& stmt) {
  const int param = idx + 1;
  // The argument list outlives the statement, so the engine need not copy texts or bytes.
  constexpr auto kBorrow = SqliteStatement::Lifetime::kBorrow;
  return std::visit(
      [&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return stmt.bindNull(param);
        } else if constexpr (std::is_same_v<T, bool>) {
          return stmt.bindInt64(param, v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return stmt.bindInt64(param, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return stmt.bindDouble(param, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return stmt.bindText(param, v, kBorrow);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return stmt.bindBlob(param, std::span<const std::uint8_t>(v.bytes(), v.size()), kBorrow);
        } else {
          static_assert(std::is_same_v<T, Date>);
          return stmt.bindDouble(param, v.sinceUnix());
        }
      },
      arg.storage());
}

bool bindStatement(SqliteStatement& stmt, const KovaltSqlArgs& args) {
  if (args.size() > static_cast<std::size_t>(stmt.parameterCount())) return false;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (bindParameter(args[i], static_cast<int>(i), stmt) != SQLITE_OK) return false;
  return true;
}

Value columnBytes(const SqliteStatement& stmt, int i) {
  const auto bytes = stmt.columnBlob(i);
  return Value::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// How a result column is read into a row; fixed for a prepared statement, so worked out once per run
// rather than once per row.
struct ColumnKind {
  enum class Read { Bytes, Id, Text } read;
  std::string name;  // the column's name in lower case: the row's key
};

std::vector<ColumnKind> columnKinds(const SqliteStatement& stmt) {
  std::vector<ColumnKind> kinds;
  const int n = stmt.columnCount();
  kinds.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    std::string name = asciiLowercase(stmt.columnName(i));
    auto read = ColumnKind::Read::Text;
    if (name == KOV_ALT_FIELD_JSON || name == KOV_ALT_FIELD_REMOTE_ID || name == KOV_ALT_FIELD_REMOTE_REV_ID)
      read = ColumnKind::Read::Bytes;
    else if (name == KOV_ALT_FIELD_ID)
      read = ColumnKind::Read::Id;
    kinds.push_back({read, std::move(name)});
  }
  return kinds;
}

// Copies the current row into `dict`. False when the row has no columns.
bool copyResult(const SqliteStatement& stmt, const std::vector<ColumnKind>& kinds, Value& dict) {
  if (kinds.empty()) return false;
  if (!dict.is_object()) dict = Value::object();
  for (std::size_t c = 0; c < kinds.size(); ++c) {
    const int i = static_cast<int>(c);
    switch (kinds[c].read) {
      case ColumnKind::Read::Bytes: dict[kinds[c].name] = columnBytes(stmt, i); break;
      case ColumnKind::Read::Id: dict[kinds[c].name] = stmt.columnInt(i); break;
      case ColumnKind::Read::Text:
        if (!stmt.isNull(i)) dict[kinds[c].name] = std::string(stmt.columnText(i));
        break;
    }
  }
  return true;
}

// Makes the store folder owner-only, creates the database file 0600 before the engine opens it (the
// engine would create it with 0644 less the umask, and gives its journals the mode of the database
// file), and makes an existing file and any companion left beside it owner-only. None of them is
// reached through a symbolic link: a link, or an entry of another kind (a folder where the file
// belongs), in the place of any of them is refused and left untouched, and the answer says what is
// wrong, so that the engine never opens the file. Other failures are logged and the open goes on (the
// engine then reports what it finds). Empty when the engine may open the file.
std::string prepareStoreFiles(const std::string& folder, const std::string& path) {
  // Answers the refusal for a link or a wrong kind; logs any other failure.
  auto refusal = [](const std::string& entryPath, const OpenedEntry& entry, EntryKind kind) -> std::string {
    switch (entry.status) {
      case EntryStatus::kOpened:
      case EntryStatus::kMissing: return std::string();
      case EntryStatus::kSymbolicLink:
      case EntryStatus::kWrongKind: return entryPath + " " + entry.problem(kind);
      case EntryStatus::kFailed: break;
    }
    kovaltLogger().trace("Unable to make " + entryPath + " owner-only: it " + entry.problem(kind));
    return std::string();
  };
  if (std::string refused = refusal(folder, restrictToOwner(folder, EntryKind::kFolder), EntryKind::kFolder);
      !refused.empty())
    return refused;

  for (std::string_view suffix : KovaltUserName::kCompanionSuffixes) {
    const std::string entryPath = path + std::string(suffix);
    OpenedEntry entry = restrictToOwner(entryPath, EntryKind::kRegularFile);
    if (suffix.empty() && entry.status == EntryStatus::kMissing) {
      entry = openEntry(entryPath, EntryKind::kRegularFile, true);
      if (entry.status == EntryStatus::kOpened) ::close(entry.fd);
    }
    if (std::string refused = refusal(entryPath, entry, EntryKind::kRegularFile); !refused.empty()) return refused;
  }
  return std::string();
}

}  // namespace

KovaltDatabaseManager::KovaltDatabaseManager(std::string userName, Options options)
    : username_(std::move(userName)), options_(options), statements_(options.statementCacheCapacity) {
  db_ = openOrCreate();
}

KovaltDatabaseManager::~KovaltDatabaseManager() {
  asyncQueue_.reset();  // runs a cipher upgrade still in flight to its end
  sync([this] {
    statements_.clear();
    db_ = SqliteConnection();
  });
}

KovaltStatementCache::Lease KovaltDatabaseManager::statementFor(std::string_view sql) {
  if (!db_.isOpen()) {
    logCreateFailed(kNoConnection);
    return {};
  }
  observe(sql);
  SqliteStatus status;
  KovaltStatementCache::Lease lease = statements_.acquire(db_, sql, status);
  if (!lease) logCreateFailed(status.message);
  return lease;
}


void KovaltDatabaseManager::setStatementObserver(std::function<void(std::string_view sql)> observer) {
  sync([&] { statementObserver_ = std::move(observer); });
}

bool KovaltDatabaseManager::hasConnection() const {
  return sync([this] { return db_.isOpen(); });
}

std::string KovaltDatabaseManager::getDbFileName() const { return username_ + KOV_ALT_DB_FILE_EXTENSION; }

std::string KovaltDatabaseManager::getKovaltDirectoryPath(const Options& options) {
  try {
    const std::filesystem::path documents =
        options.documentsFolder.empty() ? AppFolders::documents() : options.documentsFolder;
    return (documents / KOV_ALT_DEFAULT_FOLDER_FOR_SQLITE_FILES).string();
  } catch (const std::exception& e) {
    kovaltLogger().trace(std::string("Unable to create directory error: ") + e.what());
    return std::string();
  }
}

std::string KovaltDatabaseManager::getDbFilePath() {
  std::lock_guard<std::mutex> lock(pathMutex_);
  if (!dbfilePath_.empty()) return dbfilePath_;
  std::string dir = getKovaltDirectoryPath(options_);
  if (dir.empty() || !KovaltUserName::isUsableAsFileName(username_, dir)) return std::string();
  if (::mkdir(dir.c_str(), kFolderMode) == 0) {
    // A folder made here is 0700 whatever the umask; an existing one only ever loses bits.
    const OpenedEntry made = openEntry(dir, EntryKind::kFolder);
    if (made.status == EntryStatus::kOpened) {
      ::fchmod(made.fd, kFolderMode);
      ::close(made.fd);
    }
  } else if (errno != EEXIST) {
    kovaltLogger().trace(std::string("Unable to create directory error: ") + std::strerror(errno));
  }
  dbfilePath_ = (std::filesystem::path(dir) / getDbFileName()).string();
  return dbfilePath_;
}

SqliteConnection KovaltDatabaseManager::openOrCreate() {
  const std::string path = getDbFilePath();
  if (path.empty()) {
    openError_ = SqliteStatus::failure(SQLITE_CANTOPEN, "the store user name cannot name a file in the store folder");
    kovaltLogger().error("Failed opening Kovalt database, path: " + path);
    return {};
  }
  if (const std::string refused = prepareStoreFiles(std::filesystem::path(path).parent_path().string(), path);
      !refused.empty()) {
    openError_ = SqliteStatus::failure(SQLITE_CANTOPEN, refused);
    kovaltLogger().error("Failed opening Kovalt database, path: " + path + ", reason: " + refused);
    return {};
  }
  SqliteConnection db;
  if (SqliteStatus opened = db.open(path, SqliteConnection::kReadWriteCreate); !opened.ok()) {
    openError_ = std::move(opened);
    kovaltLogger().error("Failed opening Kovalt database, path: " + path);
    return {};
  }
  // A double-quoted name that is not a column must fail the statement, never become a text.
  db.refuseDoubleQuotedText();
  // Another process holding the file is waited for, then reported as busy, never as a wrong key.
  db.setBusyTimeout(options_.busyTimeout);

  std::string version;
  {
    SqliteStatement probe;
    if (probe.prepare(db, "PRAGMA cipher_version;").ok() && probe.step() == SQLITE_ROW)
      version = std::string(probe.columnText(0));
  }
  if (version.empty()) {
    const char* message = "Failed opening Kovalt database : Not using SQLCipher Library";
    openError_ = SqliteStatus::failure(SQLITE_ERROR, message);
    kovaltLogger().error(message);
    DeviceLog::write(message);
    return {};
  }
  DeviceLog::write("ciper_version = " + version);
  return db;
}

bool KovaltDatabaseManager::execute(std::string_view sql, const KovaltSqlArgs& args) {
  return sync([&]() -> bool {
    auto lease = statementFor(sql);
    return lease && bindStatement(*lease.statement(), args) && lease.statement()->step() == SQLITE_DONE;
  });
}

std::optional<std::int64_t> KovaltDatabaseManager::insertAndGetRowId(std::string_view sql,
                                                                    const KovaltSqlArgs& args) {
  return sync([&]() -> std::optional<std::int64_t> {
    auto lease = statementFor(sql);
    if (!lease) return std::nullopt;
    SqliteStatement& stmt = *lease.statement();
    if (!bindStatement(stmt, args)) return std::nullopt;
    if (stmt.step() != SQLITE_DONE) return std::nullopt;
    return db_.lastInsertRowId();
  });
}

SqliteStatus KovaltDatabaseManager::probe(std::string_view sql) {
  return sync([&]() -> SqliteStatus {
    if (!db_.isOpen()) return openError_.ok() ? SqliteStatus::failure(SQLITE_MISUSE, kNoConnection) : openError_;
    if (KovaltStatementCache::runsUncached(sql)) statements_.clear();
    return execObserved(sql);
  });
}

bool KovaltDatabaseManager::key(const SecretString& hexKey) {
  return sync([&] {
    statements_.clear();  // nothing prepared under another key (or none) is used again
    return db_.keyWithHex(hexKey).ok();
  });
}

std::int64_t KovaltDatabaseManager::update(std::string_view sql, const KovaltSqlArgs& args) {
  return sync([&]() -> std::int64_t {
    auto lease = statementFor(sql);
    if (!lease) return std::int64_t{0};
    SqliteStatement& stmt = *lease.statement();
    return bindStatement(stmt, args) && stmt.step() == SQLITE_DONE ? db_.changes() : std::int64_t{-1};
  });
}

bool KovaltDatabaseManager::selectInto(Value& row, std::string_view sql, const KovaltSqlArgs& args) {
  return sync([&]() -> bool {
    auto lease = statementFor(sql);
    if (!lease) return false;
    SqliteStatement& stmt = *lease.statement();
    if (!bindStatement(stmt, args)) return false;
    if (stmt.step() != SQLITE_ROW) return false;
    Value copy = row.is_object() ? row : Value::object();
    if (!copyResult(stmt, columnKinds(stmt), copy)) return false;
    row = std::move(copy);
    return true;
  });
}

bool KovaltDatabaseManager::selectAllInto(Value& rows, std::string_view sql, const KovaltSqlArgs& args) {
  return sync([&]() -> bool {
    if (!rows.is_array()) rows = Value::array();
    auto lease = statementFor(sql);
    if (!lease) return false;
    SqliteStatement& stmt = *lease.statement();
    if (!bindStatement(stmt, args)) return false;
    const std::vector<ColumnKind> kinds = columnKinds(stmt);
    for (;;) {
      const int rc = stmt.step();
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return false;
      Value row = Value::object();
      if (!copyResult(stmt, kinds, row)) return false;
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

bool KovaltDatabaseManager::runTransactionStatement(const char* sql, const char* word) {
  const int rc = sync([&]() -> int { return execObserved(sql).code; });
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

bool KovaltDatabaseManager::beginSavepoint() { return runTransactionStatement("SAVEPOINT kovalt_call", "SAVEPOINT"); }

bool KovaltDatabaseManager::releaseSavepoint() {
  return runTransactionStatement("RELEASE SAVEPOINT kovalt_call", "RELEASE SAVEPOINT");
}

bool KovaltDatabaseManager::rollbackToSavepoint() {
  // One block: no other statement may come between taking the changes out and ending the savepoint.
  const int rc = sync([&]() -> int {
    const int undone = execObserved("ROLLBACK TO SAVEPOINT kovalt_call").code;
    return undone != SQLITE_OK ? undone : execObserved("RELEASE SAVEPOINT kovalt_call").code;
  });
  logTransactionFailure(rc, "ROLLBACK TO SAVEPOINT");
  return rc == SQLITE_OK;
}

bool KovaltDatabaseManager::close() {
  // Through the database queue, so that no statement is in flight while the connection closes.
  return sync([this]() -> bool {
    statements_.clear();  // the engine refuses to close while statements are alive
    const SqliteStatus closed = db_.close();
    if (closed.ok()) {
      tuned_ = false;
      return true;
    }
    kovaltLogger().trace("Close failed, message: [" + closed.message + "]");
    return false;
  });
}

bool KovaltDatabaseManager::migrate() {
  kovaltLogger().trace("Migrating 3.x Ciphers to 4.x Cipher");

  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    bool gotRow = false;
  };
  auto state = std::make_shared<State>();

  std::unique_lock<std::mutex> submitting(asyncQueueMutex_);
  if (!asyncQueue_) asyncQueue_ = std::make_unique<SerialQueue>("kovalt.database");
  // The block takes its place on the database queue now, when it is submitted, so that statements
  // submitted after it wait for it. Places and the worker's order agree: both are taken under one lock.
  const CallerRunsQueue::Place place = databaseQueue_.takePlace();
  auto block = [this, state, place] {
    databaseQueue_.runInPlace(place, [&] {
      statements_.clear();  // the upgrade rewrites the file under its own settings
      SqliteStatement stmt;
      if (!stmt.prepare(db_, "PRAGMA cipher_migrate;").ok()) return;
      while (stmt.step() == SQLITE_ROW) {
        for (int i = 0; i < stmt.columnCount(); ++i)
          kovaltLogger().trace("Migration Status: " + std::string(stmt.columnName(i)) + " = " +
                               (stmt.isNull(i) ? std::string("NULL") : std::string(stmt.columnText(i))));
        std::lock_guard<std::mutex> lock(state->mutex);
        state->gotRow = true;
      }
    });
    std::lock_guard<std::mutex> lock(state->mutex);
    state->finished = true;
    state->cv.notify_all();
  };
  try {
    asyncQueue_->async(block);
  } catch (...) {
    databaseQueue_.giveBack(place);  // or every later statement would wait for it
    throw;
  }
  submitting.unlock();

  bool ok = false;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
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
    if (!db_.isOpen()) return false;
    if (tuned_) return true;
    if (!execObserved("PRAGMA cache_size = -" + std::to_string(options_.pageCacheCapKiB) + ";").ok()) return false;
    tuned_ = true;
    return true;
  });
}

std::int64_t KovaltDatabaseManager::pageCacheBytes() {
  return sync([this]() -> std::int64_t {
    if (!db_.isOpen()) return 0;
    int current = 0;
    int highwater = 0;
    if (sqlite3_db_status(db_.handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highwater, 0) != SQLITE_OK) return 0;
    return current;
  });
}

std::size_t KovaltDatabaseManager::cachedStatementCount() {
  return sync([this] { return statements_.size(); });
}

SqliteStatus KovaltDatabaseManager::lastError() {
  return sync([this]() -> SqliteStatus {
    if (db_.isOpen()) return db_.lastError();
    return openError_.ok() ? SqliteStatus::failure(SQLITE_MISUSE, kNoConnection) : openError_;
  });
}

std::string KovaltDatabaseManager::lastErrorMsg() { return lastError().message; }

int KovaltDatabaseManager::lastErrorCode() { return lastError().code; }

}  // namespace qv

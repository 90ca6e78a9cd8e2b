#pragma once
// The one connection to a store user's database file, and every statement of the store.
//
// The file is "<user>.sqlite" in the folder "hrkovalt" of the app's Documents folder. The connection
// is opened by the constructor with the encrypted engine; a library that answers no cipher version
// is refused. Each statement is prepared, bound, stepped and finalised as one block run
// synchronously on the manager's own serial database queue, so statements of one store never
// overlap whichever thread calls. As with a serial dispatch queue, a synchronous block runs on the
// calling thread once every block submitted before it has run; only the cipher upgrade runs on a
// thread of the queue's own, in its place among the others.
//
// Prepared statements are kept for reuse per connection (KovaltStatementCache, keyed by the exact
// statement text, least recently used dropped first): a kept statement is reset and its values
// cleared after every use, so each call binds afresh and parameters without a value are NULL. The
// kept statements are dropped when the connection closes or is keyed, and after any statement that
// is not a plain read or change of rows (CREATE, DROP, ALTER, PRAGMA, ...), so a statement prepared
// before a schema change is never reused after it. They are used only on the database queue.
//
// Values are always bound ("?"); never format a value into statement text. A statement text must
// hold one statement: anything after it but blanks, ";" and comments makes the call fail.
//
// Result rows are dictionaries (Value objects) keyed by the result column's name in lower case:
//   "json"                     -> bytes (a Value binary); empty bytes when NULL
//   "_id"                      -> number: the column read as a signed 32-bit integer
//   "_remote_id", "_remote_rev" -> bytes of the column's text; empty bytes when NULL
//   any other column           -> the column's text (UTF-8); no entry when NULL
//
// Files: the store folder is made 0700 and the database file 0600 whatever the umask (the engine
// gives its journals the database file's mode); an existing folder, file or journal that others
// could reach loses the group and other bits when it is opened (no bit is ever added). None of them
// is reached through a symbolic link: a link, or a folder or other entry where a file belongs, in
// the place of the store folder, the file or a journal leaves the manager without a connection,
// with the reason as the open's failure, and is left untouched. A file locked by another connection is waited for up to
// the busy timeout, then the statement fails with the engine's SQLITE_BUSY.
//
// Threads: every method may be called from any thread, but never from inside a block of the
// database queue (the manager's own code never does). The store's SQL layer is the only caller.

#include "Features/Kovalt/Storage/KovaltSqlArg.h"
#include "Features/Kovalt/Storage/KovaltStatementCache.h"
#include "platform/foundation/CallerRunsQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/SerialQueue.h"
#include "platform/foundation/Sqlite.h"
#include "platform/foundation/Value.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class KovaltDatabaseManager {
 public:
  // The most page cache one connection may hold, in KiB (PRAGMA cache_size = -N). An encrypted page
  // is decrypted when it enters the cache, so a store that fits the cache reads at plain speed, and
  // one that does not decrypts every page again on each scan. The engine takes cache memory a page at
  // a time as pages are read, never ahead, so the memory held follows the file's size up to this cap
  // and needs no re-sizing as the file grows.
  static constexpr int kPageCacheCapKiB = 64 * 1024;
  // How long a statement waits for a lock held by another connection or process.
  static constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

  struct Options {
    std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout;
    // The app's Documents folder, which holds the store folder; empty: AppFolders::documents().
    std::filesystem::path documentsFolder;
    // The cap on the connection's page cache, in KiB.
    int pageCacheCapKiB = kPageCacheCapKiB;
    // How many prepared statements the connection keeps for reuse; 0 keeps none.
    std::size_t statementCacheCapacity = KovaltStatementCache::kDefaultCapacity;
    // The clock of the change times the SQL layer stamps on dirty rows (KovaltSQLLite): the store's
    // environment's clock; null: the system clock. The manager itself reads no time.
    std::shared_ptr<Clock> clock = nullptr;
  };

  // Sets the user and opens the connection (creating the folder and the file when missing). A user
  // name that cannot name a file in the store folder (KovaltUserName), an entry refused as above, a
  // failed open or an engine without a cipher leaves the manager without a connection (logged at
  // error level; lastError() tells why); every statement then fails.
  explicit KovaltDatabaseManager(std::string userName) : KovaltDatabaseManager(std::move(userName), Options()) {}
  KovaltDatabaseManager(std::string userName, Options options);
  // Closes the connection when it is still open.
  ~KovaltDatabaseManager();
  KovaltDatabaseManager(const KovaltDatabaseManager&) = delete;
  KovaltDatabaseManager& operator=(const KovaltDatabaseManager&) = delete;

  // True while the manager holds a connection.
  bool hasConnection() const;

  // Runs a statement to completion. True when every value was bound and the statement finished
  // ("done"); false when it could not be prepared (logged at trace level), a value could not be
  // bound, or a step failed. Values bind to parameters 1, 2, ... in order; parameters without a
  // value stay NULL; more values than parameters fail the binding.
  bool execute(std::string_view sql, const KovaltSqlArgs& args = {});
  bool executeSchemaCreation(std::string_view sql) { return execute(sql); }
  bool insert(std::string_view sql, const KovaltSqlArgs& args = {}) { return execute(sql, args); }
  // Runs an insert and reads the connection's last inserted row id in the same block on the database
  // queue, so no other statement can come between. nullopt when the insert failed (as insert()).
  std::optional<std::int64_t> insertAndGetRowId(std::string_view sql, const KovaltSqlArgs& args);
  // Runs a statement without values, stepping past any rows it answers, and answers how it came out
  // (the engine's code and message), read in the same block so that no other statement can change it.
  SqliteStatus probe(std::string_view sql);
  // Keys the connection with a raw key of exactly 64 hexadecimal digits (SqliteConnection::keyWithHex):
  // no statement text and no copy of the key is made. False for a key of another form or without a
  // connection. Whether the key opens the file shows at the next read.
  bool key(const SecretString& hexKey);
  // The number of rows the statement changed when it completed; -1 when binding or a step failed;
  // 0 when it could not be prepared.
  std::int64_t update(std::string_view sql, const KovaltSqlArgs& args = {});
  std::int64_t deleteFromDatabase(std::string_view sql, const KovaltSqlArgs& args = {}) { return update(sql, args); }
  // Steps once. True when a row came: its columns are added to *row (which must be a dictionary or
  // null). False when no row came or the statement failed; *row is then unchanged.
  bool selectInto(Value& row, std::string_view sql, const KovaltSqlArgs& args = {});
  // Appends each result row to *rows (made an array when null). True when the statement ran to
  // completion; false when a step failed (rows read so far stay appended).
  bool selectAllInto(Value& rows, std::string_view sql, const KovaltSqlArgs& args = {});

  // "BEGIN TRANSACTION", "COMMIT TRANSACTION", "ROLLBACK TRANSACTION". False (logged at error level
  // with the engine's result code) when the engine refuses.
  bool startTransaction();
  bool commitTransaction();
  bool rollbackTransaction();
  // The savepoint of one store call inside an open transaction ("SAVEPOINT kovalt_call"): released
  // ("RELEASE SAVEPOINT") to keep the call's changes in the enclosing transaction, or rolled back
  // ("ROLLBACK TO SAVEPOINT", then released) to take them out again, leaving the transaction open
  // with its earlier work. Savepoints nest: each release or rollback ends the one begun last. False
  // (logged at error level with the engine's result code) when the engine refuses.
  bool beginSavepoint();
  bool releaseSavepoint();
  bool rollbackToSavepoint();

  // Closes the connection. True when there was none or the engine closed it; false (logged at trace
  // level) when the engine refused, and the connection stays.
  bool close();

  // Upgrades a file written with older cipher settings to the current ones ("PRAGMA cipher_migrate;").
  // Call right after setting the key on a fresh connection, never on the database queue. The pragma
  // runs asynchronously on the database queue while the caller waits. True when it answered a row
  // within 120 seconds: the row's value is logged, not judged (the caller's key check decides);
  // false at once when it answered no row, and false after 120 seconds without an answer.
  bool migrate();

  // Sets the connection's tunables (the page cache cap). Call once the file's schema can be read
  // (after the key was accepted, or on a plain file). True when they were applied; later calls on the
  // same connection do nothing and answer true.
  bool applyTunables();

  // Bytes of page cache the connection holds now (the engine's own count); 0 without a connection.
  std::int64_t pageCacheBytes();
  // How many prepared statements the connection keeps now.
  std::size_t cachedStatementCount();

  // The engine's message and primary result code for the connection's most recent error; without a
  // connection, those of the failed open.
  std::string lastErrorMsg();
  int lastErrorCode();
  SqliteStatus lastError();

  // The file's full path; computed once, then reused (the folder is made, 0700, when missing). Empty
  // when the user name cannot name a file in the store folder.
  std::string getDbFilePath();
  // <Documents>/hrkovalt of these options, computed on each call, not created. Empty (logged at
  // trace level) when the app's Documents folder cannot be found.
  static std::string getKovaltDirectoryPath(const Options& options);
  static std::string getKovaltDirectoryPath() { return getKovaltDirectoryPath(Options()); }

  const std::string& username() const { return username_; }

  // Tests: `observer` is told (with the queue's bookkeeping lock held, so it must not call the
  // manager) each time a block takes its place on the database queue, starts to run and has
  // finished. nullptr removes it.
  using QueueEvent = CallerRunsQueue::Event;
  void setQueueObserver(std::function<void(QueueEvent)> observer) { databaseQueue_.setObserver(std::move(observer)); }

  // Benchmarks and tests: `observer` is told the text of each statement the manager runs on its
  // connection (rows, transactions and savepoints, the key check, the page cache setting; not the
  // cipher's own checks and upgrade, and never the key, which is no statement), on the database
  // queue just before it runs, so that the same texts can be measured bare elsewhere. It must not call
  // the manager. Set and removed (nullptr) in turn with the statements, from any thread.
  void setStatementObserver(std::function<void(std::string_view sql)> observer);

 private:
  SqliteConnection openOrCreate();
  // On the database queue: the statement for `sql`, from the cache or prepared now; empty (logged at
  // trace level) when it cannot be prepared.
  KovaltStatementCache::Lease statementFor(std::string_view sql);

  std::string getDbFileName() const;
  bool runTransactionStatement(const char* sql, const char* word);
  // On the database queue: tells the statement observer, when there is one, that `sql` runs now.
  void observe(std::string_view sql) const {
    if (statementObserver_) statementObserver_(sql);
  }
  // On the database queue: observe(sql), then runs it on the connection (SqliteConnection::exec).
  SqliteStatus execObserved(std::string_view sql) {
    observe(sql);
    return db_.exec(sql);
  }

  // The database queue: each block, synchronous or asynchronous, takes its place when it is submitted
  // and runs only after every block submitted before it has finished, so a synchronous block
  // submitted after an asynchronous one (the cipher upgrade) waits for it, as on a serial dispatch
  // queue. Synchronous blocks run on the calling thread.
  template <class F>
  auto sync(F&& f) const {
    return databaseQueue_.sync(std::forward<F>(f));
  }

  std::string username_;
  std::string dbfilePath_;
  std::mutex pathMutex_;
  mutable CallerRunsQueue databaseQueue_;
  Options options_;
  SqliteConnection db_;  // used only by a block running on the database queue (or before first use)
  KovaltStatementCache statements_;  // db_'s kept statements; same rule as db_
  std::function<void(std::string_view)> statementObserver_;  // same rule as db_
  bool tuned_ = false;
  SqliteStatus openError_;
  std::mutex asyncQueueMutex_;
  std::unique_ptr<SerialQueue> asyncQueue_;  // made by the first cipher upgrade; declared last, so it
                                             // is joined before anything its blocks use goes away
};

}  // namespace qv

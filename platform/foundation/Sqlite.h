#pragma once
// The one way into the SQL engine (SQLCipher 4) for every part of the app: process start-up, a
// connection, a prepared statement, and keying an encrypted file.
//
//   Sqlite::initialize()   once per process; every open() calls it first
//   SqliteConnection       owns one engine connection (sqlite3*); closed when it goes away
//   SqliteStatement        owns one prepared statement (sqlite3_stmt*); finalised when it goes away
//   SqliteTransaction      one transaction held for a scope: kept only by commit(), rolled back on every
//                          other way out (an early return, an exception, a failed commit)
//
// Failures are values: an SqliteStatus with the engine's result code and message, or the engine's
// result code itself where a call answers nothing else (binding, stepping). No call throws, and no
// call leaves a handle behind (or a transaction open) on any path.
//
// Threads. The engine runs in serialized mode, so the engine itself never breaks when two threads
// share a connection; still, a connection and its statements belong to one thread at a time (the
// caller orders them, e.g. with a serial queue), because a statement's columns and the connection's
// "last error" are only meaningful to the thread that made the call. Different connections may be
// used by different threads freely.
//
// Secrets. Keys go in through key()/keyWithHex() only, as SecretBytes/SecretString: the key text the
// engine needs is built in a wiping buffer reserved to its final size and handed to the codec
// directly, so no statement text and no std::string ever holds a copy. Never put a key in SQL text.
//
// Ownership. A statement refers to the connection it was prepared on and must be finalised (or
// destroyed) before that connection is closed; close() refuses while statements are alive, and the
// destructor of a connection defers the engine's close until the last statement is gone.

#include "platform/foundation/Secret.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// How one engine call came out.
struct SqliteStatus {
  int code = SQLITE_OK;          // the engine's primary result code (SQLITE_OK, SQLITE_BUSY, ...)
  int extendedCode = SQLITE_OK;  // the extended code when the engine gave one, else equal to code
  std::string message;           // the engine's text for the failure; empty on success

  bool ok() const { return code == SQLITE_OK; }
  // Another connection or process holds a lock that the call needed, and the busy timeout ran out.
  bool busy() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }
  // The file is not a database the connection can read: a wrong or missing key, or a damaged first page.
  bool notADatabase() const { return code == SQLITE_NOTADB; }
  // The file is damaged or shorter than its own header says.
  bool corrupt() const { return code == SQLITE_CORRUPT || extendedCode == SQLITE_IOERR_SHORT_READ; }

  static SqliteStatus success() { return {}; }
  static SqliteStatus failure(int code, std::string message);
};

class Sqlite {
 public:
  Sqlite() = delete;

  // Configures the engine for serialized threading and initialises it (sqlite3_initialize), exactly
  // once per process, however many threads call at once: two first opens racing inside the engine's
  // global set-up is what this prevents. An engine that some other code initialised first is
  // accepted (it runs serialized anyway). Every later call answers the first call's outcome. Any
  // thread.
  static SqliteStatus initialize();

  // The engine's text for a result code ("database is locked", ...).
  static std::string describe(int code);
};

class SqliteConnection {
 public:
  // Default open flags of an ordinary read-write file that is created when missing.
  static constexpr int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

  // A connection object that holds no connection yet.
  SqliteConnection() = default;
  // Closes the connection. Should statements still be alive, the engine finishes the close when the
  // last of them is finalised (sqlite3_close_v2), so the handle never leaks.
  ~SqliteConnection();
  SqliteConnection(SqliteConnection&& other) noexcept;
  // Closes this object's own connection (as the destructor does), then takes over `other`'s.
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Opens `pathOrUri` with the engine's open flags (SQLITE_OPEN_*; add SQLITE_OPEN_URI for a "file:"
  // URI). Calls Sqlite::initialize() first. On failure answers the engine's code and message and
  // holds no connection (the handle the engine hands out even on failure is released). An object
  // that already holds a connection answers SQLITE_MISUSE and keeps it. Opening creates no folder;
  // the file's mode is whatever the engine gives (0644 less the umask): a caller that needs 0600
  // creates the file itself first.
  SqliteStatus open(const std::string& pathOrUri, int flags = kReadWriteCreate);

  bool isOpen() const { return db_ != nullptr; }
  // The engine's handle for calls this layer does not wrap (custom SQL functions, for instance);
  // owned by this object, null without a connection. Never close it directly.
  sqlite3* handle() const { return db_; }

  // How long a statement waits for another connection's lock before failing with SQLITE_BUSY.
  // SQLITE_MISUSE without a connection.
  SqliteStatus setBusyTimeout(std::chrono::milliseconds timeout);

  // Makes a double-quoted name that is not a column fail the statement instead of becoming a text
  // (the engine's legacy leniency). SQLITE_MISUSE without a connection.
  SqliteStatus refuseDoubleQuotedText();

  // Runs exactly one statement to completion, stepping past any rows it answers. Text after the
  // first statement other than blanks, ";" and comments is refused (SQLITE_ERROR) without running
  // anything. The engine's code and message on failure; SQLITE_MISUSE without a connection.
  SqliteStatus exec(std::string_view sql);

  // Runs a script of several statements (sqlite3_exec), stopping at the first that fails. Only for
  // trusted text the program itself owns (a bundled SQL file), never text holding outside values.
  SqliteStatus execScript(const std::string& sql);

  // Keys the connection with a raw 256-bit key (32 bytes), handed to the codec in the engine's
  // raw-key form x'<64 hex digits>', so no key derivation takes place. Must come before any other
  // statement on an encrypted file. SQLITE_MISUSE for a key of any other size or without a
  // connection. Success means only that the codec took the key: whether it opens the file shows
  // at the first read (SqliteStatus::notADatabase()).
  SqliteStatus key(const SecretBytes& rawKey);
  // The same with the key given as exactly 64 hexadecimal digits (either case); SQLITE_MISUSE for
  // text of any other form, which never reaches the engine.
  SqliteStatus keyWithHex(const SecretString& hexKey);
  // True when `text` is exactly 64 hexadecimal digits.
  static bool isHexKey(std::string_view text);

  // The connection's most recent failure: primary code, extended code and message. Without a
  // connection: SQLITE_MISUSE, "no database connection".
  SqliteStatus lastError() const;
  int lastErrorCode() const { return lastError().code; }
  std::string lastErrorMessage() const { return lastError().message; }

  // Rows changed by the most recent completed INSERT, UPDATE or DELETE; 0 without a connection.
  std::int64_t changes() const;
  // The row id of the most recent successful INSERT; 0 when there was none or without a connection.
  std::int64_t lastInsertRowId() const;

  // Closes the connection. Success (also when there was none) leaves no connection. When the engine
  // refuses (statements still alive: SQLITE_BUSY), answers its code and message and the connection
  // stays open and usable.
  SqliteStatus close();

 private:
  friend class SqliteTransaction;
  sqlite3* db_ = nullptr;
  // Which successful open of the process this is (0 without a connection): a transaction tells the
  // connection it began on from a later one, even one the engine placed at the same address.
  std::uint64_t serial_ = 0;
};

class SqliteStatement {
 public:
  // What prepare() does with text after the first statement.
  enum class Rest {
    kRefuse,  // text other than blanks, ";" and comments fails the prepare (SQLITE_ERROR)
    kIgnore   // only the first statement counts; the rest is never looked at
  };
  // Whether the engine copies bound text and bytes, or reads the caller's memory when it steps.
  enum class Lifetime {
    kCopy,   // the engine copies now (SQLITE_TRANSIENT)
    kBorrow  // the caller keeps the memory alive and unchanged until the statement is reset with
             // clearBindings(), rebound, or finalised (SQLITE_STATIC): no copy, for large values
  };

  // A statement object that holds no statement.
  SqliteStatement() = default;
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Prepares the first statement of `sql` (its whole length: a NUL inside is text, not an end) on
  // `connection`, which must stay open as long as this statement lives. Finalises a statement this
  // object held before. On failure holds no statement and answers the engine's code and message;
  // SQLITE_ERROR "no statement" for text without one (blanks, comments); SQLITE_MISUSE without a
  // connection; SQLITE_TOOBIG for text longer than the engine takes.
  SqliteStatus prepare(const SqliteConnection& connection, std::string_view sql, Rest rest = Rest::kRefuse);

  bool isPrepared() const { return stmt_ != nullptr; }
  // The engine's handle, owned by this object; null when nothing is prepared.
  sqlite3_stmt* handle() const { return stmt_; }
  // Finalises the statement now; the object then holds none. Safe to call when it holds none.
  void finalize();

  // Binding: `index` is the 1-based parameter number. Each answers the engine's result code
  // (SQLITE_OK, SQLITE_RANGE for a bad index, SQLITE_TOOBIG, SQLITE_MISUSE when nothing is prepared
  // or the statement is mid-run). Text is bound with its full length (NULs included) as UTF-8; empty
  // text and empty bytes bind as an empty value, never as NULL.
  int parameterCount() const;
  int bindNull(int index);
  int bindInt64(int index, std::int64_t value);
  int bindDouble(int index, double value);
  int bindText(int index, std::string_view text, Lifetime lifetime = Lifetime::kCopy);
  int bindBlob(int index, std::span<const std::uint8_t> bytes, Lifetime lifetime = Lifetime::kCopy);
  // Sets every parameter back to NULL. SQLITE_OK; SQLITE_MISUSE when nothing is prepared.
  int clearBindings();

  // Runs the statement one step: SQLITE_ROW (a row is ready for the column calls), SQLITE_DONE, or
  // the engine's error code (the connection's lastError() then has the message). SQLITE_MISUSE when
  // nothing is prepared.
  int step();
  // Rewinds the statement so that it can run again; bindings are kept. Answers SQLITE_OK, or the
  // error code of the last step (the rewind happens all the same); SQLITE_MISUSE when nothing is
  // prepared.
  int reset();

  // Columns of the current row (after step() answered SQLITE_ROW; 0-based). Out-of-range columns
  // read as NULL. Views and spans point into the engine's memory and are valid until the next
  // step(), reset() or finalize(), or another read of the same column in another form.
  int columnCount() const;
  std::string_view columnName(int column) const;  // "" when unknown
  int columnType(int column) const;               // SQLITE_INTEGER, _FLOAT, _TEXT, _BLOB or _NULL
  bool isNull(int column) const { return columnType(column) == SQLITE_NULL; }
  std::int32_t columnInt(int column) const;     // NULL reads 0; wider values are truncated to 32 bits
  std::int64_t columnInt64(int column) const;   // NULL reads 0
  double columnDouble(int column) const;        // NULL reads 0.0
  std::string_view columnText(int column) const;              // full length; NULL reads ""
  std::span<const std::uint8_t> columnBlob(int column) const;  // NULL and empty read as empty

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// One transaction on one connection, for the scope of the object: the constructor begins it, commit()
// keeps its work, and on every other way out of the scope the destructor rolls it back, so an early
// return, an exception or a failed commit never leaves a transaction open. Used on the connection's
// thread, like its statements; neither copied nor moved.
//
// Statements prepared inside the scope should be declared after the transaction, so that they are gone
// before it rolls back.
class SqliteTransaction {
 public:
  enum class Begin {
    kDeferred,  // BEGIN: locks are taken by the transaction's first read and first write
    kImmediate  // BEGIN IMMEDIATE: the write lock is taken at once, so a database another connection
                // writes fails the begin (SQLITE_BUSY once the busy timeout runs out), not a later write
  };
  // Told of every statement of the transaction that fails (its begin, commit or rollback) with the
  // engine's status, on the calling thread, before the call that met the failure returns; for a
  // caller that notes failures on a log. The status carries no bound value, so no secret.
  using FailureReport = std::function<void(const SqliteStatus&)>;

  // Begins a transaction on `connection`, which must outlive this object. isOpen() tells whether it
  // began; beginStatus() holds the engine's failure when it did not: SQLITE_MISUSE without a
  // connection, SQLITE_BUSY when another connection holds the lock, SQLITE_ERROR inside a transaction
  // that is already open (which this object then leaves alone: it never commits or rolls back a
  // transaction it did not begin). A failed begin is reported.
  explicit SqliteTransaction(SqliteConnection& connection, Begin begin = Begin::kDeferred, FailureReport report = {});
  // Rolls the transaction back when it is still open (rollback()).
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  // True from a successful begin until commit() succeeds or rollback() is called.
  bool isOpen() const { return open_; }
  // Success when the constructor began the transaction; otherwise the engine's failure.
  const SqliteStatus& beginStatus() const { return began_; }

  // Commits the transaction. Success means its work is kept and the transaction is over. On failure
  // answers the engine's status (a constraint checked at commit, SQLITE_BUSY, or the engine's refusal
  // when it already ended the transaction itself after an error) and reports it; a transaction the
  // engine still holds open stays this object's, to be rolled back. SQLITE_MISUSE, with nothing run,
  // when the transaction is not open, and when the connection it began on has been closed since (the
  // close ended it, and its work with it).
  SqliteStatus commit();

  // Rolls the transaction back now and ends it. Success also when nothing is left to undo: the engine
  // already ended the transaction after an error, or the connection it began on has been closed. A
  // failed rollback is reported and answered. SQLITE_MISUSE when the transaction is not open.
  SqliteStatus rollback();

 private:
  SqliteStatus reported(SqliteStatus status) const;
  // True while the connection object still holds the connection the transaction began on.
  bool onItsConnection() const { return connection_.isOpen() && connection_.serial_ == serial_; }

  SqliteConnection& connection_;
  std::uint64_t serial_;  // the connection's at the begin
  FailureReport report_;
  SqliteStatus began_;
  bool open_ = false;
};

}  // namespace qv

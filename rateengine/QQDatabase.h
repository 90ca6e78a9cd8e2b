#pragma once
// Read-only access to the rate database, the bundle resource "QQ" of type "sqlite".
//
// Which bundle: inside an Operation, the operation's; outside one, the record's own (given at
// construction); either left unset is the main bundle (Bundle::main()). The caller of the rate engine
// names it (RateEngine::Options), so one process may read several rate databases side by side.
// Which day is today: the date, in the local time zone, of the operation's clock (RateEngine::Options
// again); outside an operation, or in one given no clock, of the system clock.
//
// Each query takes a connection at its start (openQQDatabase) and hands it back at its end
// (closeQQDatabase); it never writes. Connections, and the statements prepared on them, are kept
// between queries (QQKeptConnection.h) as long as the file at the resource's path is still the file
// they opened: the path is resolved and the file looked at again before every query, so a replaced,
// rewritten, removed or damaged file answers the next query exactly as a fresh open would. Inside an
// Operation (one call of the rate engine: a quote, a list, a premium table) that look is taken once,
// at the operation's first query, and every query of the operation reads that one file, with the one
// date of today. The file is opened read-only and is never created: a missing resource simply leaves
// every list empty. The products, states, rate and commission records derive from it and run their
// own queries through openQQDatabase() / closeQQDatabase().
//
// A rate database that cannot be used (missing, not a regular file, unreadable, not a database,
// damaged or cut short, a table missing) still gives the empty answers below, and is noted on the
// device log: one line naming the file and the engine's reason, once per file and kind of failure for
// the life of the process, however many queries meet it. Every such failure is also kept by the
// operation under way (Operation::failure()), so that a call whose figures rest on the rates (a quote,
// a premium table) can tell rates it could not read from rates that are not there.
//
// Any thread may run queries; a connection belongs to one query on its thread from open to close, and
// queries on several threads at once each get their own. A single QQDatabase object must not be used
// by two threads at once.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Sqlite.h"
#include "rateengine/QQKeptConnection.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qv {

// The rate engine's hold on a connection for one query, also readable as the engine's handle so that
// a record can hand it to code that inspects the open file. Moving it moves the hold; dropping it
// hands the connection back to the keeper (or leaves it with the operation that holds it).
class QQConnection {
 public:
  QQConnection() = default;
  QQConnection(QQConnection&& other) noexcept;
  QQConnection& operator=(QQConnection&& other) noexcept;
  QQConnection(const QQConnection&) = delete;
  QQConnection& operator=(const QQConnection&) = delete;
  ~QQConnection();

  operator sqlite3*() const { return connection().handle(); }  // NOLINT(google-explicit-constructor)
  bool isOpen() const { return kept_ != nullptr; }
  // The connection; one that holds none when nothing is held.
  const SqliteConnection& connection() const;
  SqliteStatus lastError() const { return connection().lastError(); }

  // The file the connection has open; empty without a connection.
  const std::filesystem::path& file() const;

  // Notes that `file` cannot be used, as `status` tells: on the device log, once per file and result
  // code for the life of the process; and, every time, in the operation under way on the calling
  // thread (QQDatabase::Operation::failure()), when there is one. Any thread.
  static void reportFailure(const std::filesystem::path& file, const SqliteStatus& status);

  // What `status` says of the file, as words that follow "the rate database": "cannot be opened",
  // "is not a database", "is damaged" (also for a file cut short) or "cannot be read". Pure.
  static const char* failureKind(const SqliteStatus& status);

 private:
  friend class QQDatabase;
  friend class QQStatement;
  // Hands the held connection back to the keeper, or leaves it with its operation; holds none
  // afterwards.
  void release();
  std::unique_ptr<QQKeptConnection> owned_;  // taken from the keeper for this query alone
  QQKeptConnection* kept_ = nullptr;         // the connection in use: owned_, or the operation's
};

class QQDatabase {
 public:
  QQDatabase() = default;
  // A record that reads the rate database of `bundle` outside an operation (null: the main bundle).
  explicit QQDatabase(std::shared_ptr<const Bundle> bundle) : bundle_(std::move(bundle)) {}
  // A copy is a new object without a connection, reading the same bundle: a connection is never held
  // by two records.
  QQDatabase(const QQDatabase& other) : bundle_(other.bundle_) {}
  QQDatabase& operator=(const QQDatabase& other) {
    bundle_ = other.bundle_;
    return *this;
  }
  // Hands back a connection that is still held (the connection's own destructor), so that no path
  // leaks a handle.
  virtual ~QQDatabase() = default;

  // Takes a read-only connection to the rate database into the object: a kept one while the file at
  // the resource's path is still the file it opened, else a new one (the SQL layer sets the engine up
  // for serialized threading once per process; an engine that is already initialised is accepted).
  // Returns false, with no connection held, when the engine cannot be set up, the resource is
  // missing or the file cannot be opened. A connection held from an earlier call is handed back first.
  bool openQQDatabase();

  // Hands the object's connection back for later queries. Returns true when one was held; false when
  // none was, or when a statement prepared on a connection of its own is still alive (the object then
  // keeps the connection until that statement is gone and this is called again, or the object goes).
  bool closeQQDatabase();

  // One call of the rate engine on the calling thread, for the lifetime of the object: its first
  // query looks at the file and takes a connection, which every later query of the operation shares
  // without looking again (it is handed back when the operation ends); todayText() is taken once.
  // An operation begun while another is under way on the same thread is part of that one (and reads
  // that one's bundle and clock). Every record's query inside the operation reads `bundle` (null: the
  // main bundle), whatever bundle the record was given, and its today and now() come from `clock`
  // (null: the system clock).
  class Operation {
   public:
    explicit Operation(std::shared_ptr<const Bundle> bundle = nullptr, std::shared_ptr<const Clock> clock = nullptr);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // The first failure any query of the operation met so far (QQConnection::reportFailure): the file
    // could not be found, opened or read, or a statement could not be prepared or stepped. nullopt
    // while every query read the file. Answers, like those of the queries, that were made after a
    // failure are made of missing rows: empty, and for figures built on them wrong. Read on the
    // operation's thread.
    std::optional<SqliteStatus> failure() const;

   private:
    bool outermost_;
  };

  // How every connection opens the rate database: connectionURI(path) with kOpenFlags. The file is
  // opened read-only, never created, and as immutable (no locks are taken and no journal is looked
  // for): the engine never looks for changes itself, so the connection is only used again while the
  // file at the path is unchanged (QQKeptConnection.h).
  static constexpr int kOpenFlags = 0x00000001 /* SQLITE_OPEN_READONLY */ | 0x00000040 /* SQLITE_OPEN_URI */;
  static std::string connectionURI(const std::filesystem::path& path);

  // The path of the resource "QQ" of type "sqlite" in the bundle this record reads (above); nullopt
  // when the resource is missing.
  std::optional<std::filesystem::path> getQQPath() const;

  // "" for a NULL or empty column text, else a copy of the UTF-8 text.
  static std::string fixEmptyStringColumn(const unsigned char* text);

  // The rate engine's names for the local-time conversions of platform/foundation/LocalTime.h,
  // which they forward to unchanged: LocalTime::format, LocalTime::moment, and LocalTime::dateText of
  // now() ("yyyy-MM-dd", as the queries bind it; inside an Operation, of the moment its first query
  // asked). Any thread.
  static std::string FormatDateAsString(Date date, const std::string& format);
  static Date localMoment(int year, int month, int day, int hour, int minute, int second);
  static std::string todayText();

  // The current time of the operation under way on the calling thread (its clock's, read anew at
  // every call), or of the system clock outside an operation or in one given no clock.
  static Date now();

 protected:
  // The connection held between openQQDatabase() and closeQQDatabase(); holds none otherwise.
  QQConnection dbQQ;

  // Holds the object's connection for the lifetime of a scope and hands it back on every way out.
  class OpenScope {
   public:
    explicit OpenScope(QQDatabase& database) : database_(database), open_(database.openQQDatabase()) {}
    ~OpenScope() {
      if (open_) database_.closeQQDatabase();
    }
    OpenScope(const OpenScope&) = delete;
    OpenScope& operator=(const OpenScope&) = delete;
    bool isOpen() const { return open_; }

   private:
    QQDatabase& database_;
    bool open_;
  };

  // The bundle given at construction; null when none was.
  const std::shared_ptr<const Bundle>& ownBundle() const { return bundle_; }

 private:
  // The bundle this record reads now: inside an operation the operation's, outside one its own;
  // either unset: the main bundle.
  const Bundle& readBundle() const;

  std::shared_ptr<const Bundle> bundle_;
};

}  // namespace qv

#pragma once
// Read-only access to the rate database, the bundle resource "QQ" of type "sqlite".
//
// QQDatabase opens one connection around each query and closes it again; it never keeps a
// connection between calls and never writes. The file is opened read-only and is never created:
// a missing resource simply leaves every list empty. The products, states, rate and commission
// records derive from it and run their own queries through openQQDatabase() / closeQQDatabase().
//
// A rate database that cannot be used (missing, unreadable, not a database, damaged or cut short, a
// table missing) still gives the empty answers below, and is noted on the device log: one line naming
// the file and the engine's reason, once per file and kind of failure for the life of the process,
// however many queries meet it.
//
// Any thread may run queries; each query uses its own connection on the calling thread. A single
// QQDatabase object must not be used by two threads at once.

#include "platform/foundation/Date.h"
#include "platform/foundation/Sqlite.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qv {

// The rate engine's connection: the foundation's connection, also readable as the engine's handle
// so that a record can hand it to code that inspects the open file.
class QQConnection : public SqliteConnection {
 public:
  operator sqlite3*() const { return handle(); }  // NOLINT(google-explicit-constructor)

  // The file the connection has open; empty without a connection.
  const std::filesystem::path& file() const { return file_; }

  // Notes that `file` cannot be used, as `status` tells, on the device log: once per file and
  // result code for the life of the process. Any thread.
  static void reportFailure(const std::filesystem::path& file, const SqliteStatus& status);

 private:
  friend class QQDatabase;
  std::filesystem::path file_;
};

class QQDatabase {
 public:
  QQDatabase() = default;
  // A copy is a new object without a connection: connections are never shared between records.
  QQDatabase(const QQDatabase&) {}
  QQDatabase& operator=(const QQDatabase&) { return *this; }
  // Closes a connection that is still open (the connection's own destructor), so that no path leaks
  // a handle.
  virtual ~QQDatabase() = default;

  // Opens the rate database read-only into the object's connection (the SQL layer sets the engine up
  // for serialized threading once per process; an engine that is already initialised is accepted).
  // Returns false, with no connection held, when the engine cannot be set up, the resource is
  // missing or the file cannot be opened. A connection left open by an earlier call is closed first.
  bool openQQDatabase();

  // Closes the object's connection. Returns true when the close succeeds; false when no connection
  // was open. The object holds no connection afterwards in either case.
  bool closeQQDatabase();

  // How every query opens the rate database: connectionURI(path) with kOpenFlags. The file is
  // opened read-only, never created, and as immutable (a bundle resource does not change while the
  // app runs, so no locks are taken and no journal is looked for).
  static constexpr int kOpenFlags = 0x00000001 /* SQLITE_OPEN_READONLY */ | 0x00000040 /* SQLITE_OPEN_URI */;
  static std::string connectionURI(const std::filesystem::path& path);

  // The bundle path of the resource "QQ" of type "sqlite"; nullopt when the resource is missing.
  std::optional<std::filesystem::path> getQQPath() const;

  // "" for a NULL or empty column text, else a copy of the UTF-8 text.
  static std::string fixEmptyStringColumn(const unsigned char* text);

  // The rate engine's names for the local-time conversions of platform/foundation/LocalTime.h,
  // which they forward to unchanged: LocalTime::format, LocalTime::moment, and
  // LocalTime::dateText of the process clock's now ("yyyy-MM-dd", as the queries bind it).
  static std::string FormatDateAsString(Date date, const std::string& format);
  static Date localMoment(int year, int month, int day, int hour, int minute, int second);
  static std::string todayText();

 protected:
  // The open connection between openQQDatabase() and closeQQDatabase(); holds none otherwise.
  QQConnection dbQQ;

  // Opens the object's connection for the lifetime of a scope and closes it on every way out.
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
};

}  // namespace qv

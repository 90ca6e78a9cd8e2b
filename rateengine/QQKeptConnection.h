#pragma once
// Connections to the rate database that outlive the query that opened them.
//
// Opening the file is most of what a short query costs (the engine reads the schema and the first
// pages again each time), so a connection is handed back after its query and kept, with the
// statements prepared on it, for the next query of the same file. A kept connection is only handed
// out again while the file at the path is still the one it opened: before each query the path is
// looked at again (device, inode, size, modification and status-change times). When anything
// differs, the kept connections are closed and the query opens the file anew, so a replaced,
// rewritten, removed or damaged file shows in the very next query, exactly as a fresh open would
// show it.
//
// File times are only as fine as the file system's clock tick, so a file written again within the
// tick of its last change can keep every stamp. Every change of a file sets its status-change time
// to the current time, and nothing can set it back; so once that time lies kSettleSeconds in the
// past, any later change shows in the stamp. Until then ("unsettled", a file changed just now), each
// query also compares the file change counter that every writing transaction bumps in the database
// header, read through the connection's own file.
//
// Threads. A connection belongs to one query, on one thread, from take() to giveBack(); the keeper
// itself may be called from any thread. Queries on several threads at once (the premium table on the
// shell's background queue beside quotes on the main thread) each get a connection of their own;
// at most kMaxIdle are kept between queries.

#include "platform/foundation/Sqlite.h"

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// What the file system says of a file: enough to tell another file at the same path, or the same file
// written or changed since.
struct QQFileStamp {
  // How long after its last change a file counts as settled (above).
  static constexpr int kSettleSeconds = 2;

  bool regular = false;  // a regular file, not a folder or device
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  // The stamp of the file at `path` (following links, as the engine's open does); nullopt when it
  // cannot be looked at.
  static std::optional<QQFileStamp> of(const std::filesystem::path& path);
  // The stamp of the open file `fd`; nullopt when it cannot be looked at.
  static std::optional<QQFileStamp> of(int fd);
  bool operator==(const QQFileStamp& other) const;
  // True when the last change lies kSettleSeconds or more before now (the real-time clock, which
  // file times follow).
  bool settled() const;
};

class QQKeptConnection {
 public:
  QQKeptConnection(const QQKeptConnection&) = delete;
  QQKeptConnection& operator=(const QQKeptConnection&) = delete;
  // Finalizes the kept statements, then closes the connection.
  ~QQKeptConnection();

  const SqliteConnection& connection() const { return connection_; }
  const std::filesystem::path& file() const { return file_; }

  // The statement for `sql` (one statement, up to its terminating zero), prepared on first use and
  // kept; null with the engine's failure in `failure` when it cannot be prepared (nothing is kept
  // then, so the next query tries again). A kept statement already lent out (a query nested inside
  // another on the same connection) is not lent twice: `spare` is prepared and answered instead.
  SqliteStatement* lend(const char* sql, SqliteStatement& spare, SqliteStatus* failure);
  // Takes a statement lent by lend() back: rewound (so it holds no read of the file any more) and its
  // parameters cleared.
  void takeBack(SqliteStatement* statement);
  // True while a kept statement is lent out.
  bool hasLentStatements() const;

 private:
  friend class QQConnectionKeeper;
  QQKeptConnection() = default;

  struct Kept {
    std::string sql;
    SqliteStatement statement;
    bool lent = false;
  };

  // The database header's file change counter as the connection's own file reads now; nullopt when
  // it cannot be read.
  std::optional<std::uint32_t> changeCounter() const;
  // For a kept connection whose file's stamp is unchanged: false when its file was written all the
  // same (the change counter moved while the file was unsettled).
  bool unchangedSinceOpened();

  // Statements are finalized before the connection closes (member order).
  SqliteConnection connection_;
  std::vector<std::unique_ptr<Kept>> statements_;
  std::filesystem::path file_;
  std::optional<QQFileStamp> stamp_;
  std::optional<std::uint32_t> counter_;
  bool settled_ = false;  // the stamp alone tells a change (above)
  std::uint64_t generation_ = 0;
};

class QQConnectionKeeper {
 public:
  // How many connections are kept between queries: one for the main thread, one for the background
  // queue.
  static constexpr std::size_t kMaxIdle = 2;

  // The process's keeper. Never destroyed, so that a query during shut-down still finds it.
  static QQConnectionKeeper& shared();

  QQConnectionKeeper() = default;
  QQConnectionKeeper(const QQConnectionKeeper&) = delete;
  QQConnectionKeeper& operator=(const QQConnectionKeeper&) = delete;

  // A connection to `file` for one query: a kept one when `file` is still the file it opened, else a
  // new one opened as every query of the rate database opens it (QQDatabase::connectionURI,
  // QQDatabase::kOpenFlags). `stamp` is the file's stamp, taken just now (nullopt when it could not
  // be). Null, with the engine's failure in `failure`, when the file cannot be opened. Any thread.
  std::unique_ptr<QQKeptConnection> take(const std::filesystem::path& file, const std::optional<QQFileStamp>& stamp,
                                         SqliteStatus* failure);
  // Hands a connection back after its query: kept when the file has not changed since it was opened,
  // none of its statements is still lent out and fewer than kMaxIdle are kept; else closed. Any thread.
  void giveBack(std::unique_ptr<QQKeptConnection> connection);
  // Closes every kept connection (the file is gone). Any thread.
  void forget();

 private:
  // Closes the kept connections and makes every connection handed out so far stale. Caller holds mutex_.
  std::vector<std::unique_ptr<QQKeptConnection>> invalidateLocked();

  std::mutex mutex_;
  std::vector<std::unique_ptr<QQKeptConnection>> idle_;
  // The file the kept connections read and its stamp when last looked at; guarded by mutex_.
  std::filesystem::path file_;
  std::optional<QQFileStamp> stamp_;
  // Raised whenever the file is found changed: connections of an earlier generation are not kept.
  std::uint64_t generation_ = 1;
};

}  // namespace qv

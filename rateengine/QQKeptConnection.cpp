/*
 * Tells whether the rate database at a path is still the file a connection opened, and keeps such
 * connections for reuse. QQConnectionKeeper::take compares the caller's stat stamp with the one
 * last seen, under its mutex. When they match it hands out an idle connection, checked once more
 * by its header change counter while unsettled. Otherwise it raises the generation and closes the
 * idle ones. lend() and takeBack() share prepared statements by SQL text.
 */
#include "rateengine/QQKeptConnection.h"

#include "rateengine/QQDatabase.h"

#include <sys/stat.h>
#include <time.h>

#include <utility>

namespace qv {

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Where the database header keeps its file change counter (4 bytes, big-endian).
constexpr int kChangeCounterOffset = 24;

QQFileStamp stampOf(const struct stat& status) {
  QQFileStamp stamp;
  stamp.regular = S_ISREG(status.st_mode);
  stamp.device = status.st_dev;
  stamp.inode = status.st_ino;
  stamp.size = status.st_size;
  stamp.modified = status.st_mtim;
  stamp.changed = status.st_ctim;
  return stamp;
}

}  // namespace

std::optional<QQFileStamp> QQFileStamp::of(const std::filesystem::path& path) {
  struct stat status {};
  // Any stat failure gives nullopt. That makes take() drop its idle connections and makes
  // giveBack() close the new one, since it has no stamp.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return stampOf(status);
}

std::optional<QQFileStamp> QQFileStamp::of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return stampOf(status);
}

bool QQFileStamp::operator==(const QQFileStamp& other) const {
  return regular == other.regular && device == other.device && inode == other.inode && size == other.size &&
         sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

bool QQFileStamp::settled() const {
  timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  // Whole seconds decide unless they equal kSettleSeconds; then the nanoseconds decide. With a
  // change at 100.5 s, 102.4 s is unsettled, while 102.5 s and 103.0 s are settled. A failed clock
  // read counts as unsettled.
  return now.tv_sec - changed.tv_sec > kSettleSeconds ||
         (now.tv_sec - changed.tv_sec == kSettleSeconds && now.tv_nsec >= changed.tv_nsec);
}

// ---- A kept connection ------------------------------------------------------------------------------

QQKeptConnection::~QQKeptConnection() = default;

SqliteStatement* QQKeptConnection::lend(const char* sql, SqliteStatement& spare, SqliteStatus* failure) {
  *failure = SqliteStatus::success();
  for (const std::unique_ptr<Kept>& kept : statements_) {
    if (kept->sql != sql) continue;
    if (!kept->lent) {
      kept->lent = true;
      return &kept->statement;
    }
    *failure = spare.prepare(connection_, sql);
    return failure->ok() ? &spare : nullptr;
  }
  auto kept = std::make_unique<Kept>();
  kept->sql = sql;
  *failure = kept->statement.prepare(connection_, kept->sql);
  if (!failure->ok()) return nullptr;
  kept->lent = true;
  // Each Kept lives on the heap, so the returned pointer stays valid when the vector grows.
  statements_.push_back(std::move(kept));
  return &statements_.back()->statement;
}

void QQKeptConnection::takeBack(SqliteStatement* statement) {
  for (const std::unique_ptr<Kept>& kept : statements_) {
    if (&kept->statement != statement) continue;
    // The result is that of the last step, already seen by the query.
    kept->statement.reset();
    // Bindings are cleared as well as rewound, because a reset alone keeps them for the next
    // borrower.
    kept->statement.clearBindings();
    kept->lent = false;
    return;
  }
}

bool QQKeptConnection::hasLentStatements() const {
  for (const std::unique_ptr<Kept>& kept : statements_) {
    if (kept->lent) return true;
  }
  return false;
}

std::optional<std::uint32_t> QQKeptConnection::changeCounter() const {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection_.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return std::nullopt;
  }
  unsigned char bytes[4] = {};
  // The bytes are read through the open file's own read method, not through a query, so they come
  // from the file as it is now.
  if (file->pMethods->xRead(file, bytes, sizeof bytes, kChangeCounterOffset) != SQLITE_OK) return std::nullopt;
  // The counter is big-endian: bytes 00 00 01 02 give 258.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

bool QQKeptConnection::unchangedSinceOpened() {
  // Once settled, any change would alter the stamp that take() already compared, so the counter is
  // no longer read.
  if (settled_) return true;
  if (changeCounter() != counter_) return false;
  // Read after the stamp was taken: a change from now on shows in the stamp.
  settled_ = stamp_ && stamp_->settled();
  return true;
}

// ---- The keeper ---------------------------------------------------------------------------------------

QQConnectionKeeper& QQConnectionKeeper::shared() {
  static auto* keeper = new QQConnectionKeeper();  // lives as long as the process
  return *keeper;
}

std::vector<std::unique_ptr<QQKeptConnection>> QQConnectionKeeper::invalidateLocked() {
  // Raising the generation makes giveBack() close every connection still out on loan. The idle
  // ones are swapped out so the caller can close them after unlocking.
  ++generation_;
  std::vector<std::unique_ptr<QQKeptConnection>> stale;
  stale.swap(idle_);
  return stale;
}

std::unique_ptr<QQKeptConnection> QQConnectionKeeper::take(const std::filesystem::path& file,
                                                           const std::optional<QQFileStamp>& stamp,
                                                           SqliteStatus* failure) {
  std::vector<std::unique_ptr<QQKeptConnection>> stale;  // closed outside the lock
  std::unique_ptr<QQKeptConnection> found;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // A missing stamp, another path or a differing stamp means the idle connections may read
    // another file. They are all dropped and the new stamp is recorded.
    if (!stamp || file.native() != file_.native() || stamp != stamp_) {
      stale = invalidateLocked();
      file_ = file;
      stamp_ = stamp;
    } else if (!idle_.empty()) {
      found = std::move(idle_.back());
      idle_.pop_back();
    }
    generation = generation_;
  }
  stale.clear();
  if (found) {
    if (found->unchangedSinceOpened()) return found;
    // Written in place, every stamp the same: nothing kept of it may be used again.
    found.reset();
    std::lock_guard lock(mutex_);
    // It invalidates only if no other thread has done so since, so one stale finding raises the
    // generation once.
    if (generation_ == generation) stale = invalidateLocked();
    generation = generation_;
  }
  stale.clear();

  std::unique_ptr<QQKeptConnection> fresh(new QQKeptConnection());
  *failure = fresh->connection_.open(QQDatabase::connectionURI(file), QQDatabase::kOpenFlags);
  if (!failure->ok()) return nullptr;
  fresh->file_ = file;
  fresh->stamp_ = stamp;
  fresh->counter_ = fresh->changeCounter();
  fresh->settled_ = stamp && stamp->settled();
  // The new connection is tagged with the generation after any invalidation above, so giveBack()
  // can keep it.
  fresh->generation_ = generation;
  return fresh;
}

void QQConnectionKeeper::giveBack(std::unique_ptr<QQKeptConnection> connection) {
  if (!connection) return;
  {
    std::lock_guard lock(mutex_);
    if (connection->generation_ == generation_ && connection->stamp_ && idle_.size() < kMaxIdle &&
        !connection->hasLentStatements()) {
      idle_.push_back(std::move(connection));
      return;
    }
  }
  connection.reset();  // closed outside the lock
}

void QQConnectionKeeper::forget() {
  std::vector<std::unique_ptr<QQKeptConnection>> stale;
  {
    std::lock_guard lock(mutex_);
    stale = invalidateLocked();
    // Clearing the path and stamp makes the next take() mismatch and open anew. stale is destroyed
    // when the function returns, outside the lock.
    file_.clear();
    stamp_.reset();
  }
}

}  // namespace qv

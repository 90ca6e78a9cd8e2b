#pragma once
// Prepared statements of one connection, kept for reuse and keyed by their exact text.
//
// Preparing (parsing and planning) is a large part of a short statement such as a find by id, and
// the store runs the same few texts over and over. The cache keeps at most `capacity` statements and
// drops the least recently used one when a new text comes.
//
// Only statements that read or change rows are kept (the text begins with SELECT, INSERT, UPDATE,
// DELETE, REPLACE or WITH). Any other text (CREATE, DROP, ALTER, PRAGMA, ...) may change the schema
// or the connection: asking for one drops every kept statement first, and it is prepared for one
// use only. A caller that runs such a text another way clears the cache itself (runsUncached()).
//
// A lease hands out one statement; when the lease ends the statement is reset and its bindings are
// cleared, so the next use starts with every parameter NULL and no read left open (an open read
// would keep a lock and make a DROP TABLE fail). Borrowed bindings (SqliteStatement::Lifetime::kBorrow)
// therefore only need to live as long as the lease.
//
// Ownership and threads: the cache belongs to the connection it was filled from and is used only by
// the code that holds that connection (the database queue). Clear it before the connection closes
// (close() refuses while statements are alive) and whenever the connection is keyed anew. At most
// one lease may be outstanding at a time.

#include "platform/foundation/Sqlite.h"

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv {

class KovaltStatementCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 32;

  explicit KovaltStatementCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  KovaltStatementCache(const KovaltStatementCache&) = delete;
  KovaltStatementCache& operator=(const KovaltStatementCache&) = delete;

  // A statement on loan: reset and cleared when the lease ends. Empty (statement() null) when the
  // text could not be prepared.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    SqliteStatement* statement() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

   private:
    friend class KovaltStatementCache;
    SqliteStatement* stmt_ = nullptr;
    std::unique_ptr<SqliteStatement> oneOff_;  // a statement that is not kept
  };

  // The statement for `sql` on `db`: the kept one when the text was prepared before, else a newly
  // prepared one (kept when the text is of a kind that is kept; for any other kind every kept
  // statement is dropped first). On a failed prepare the lease is empty and *status holds the
  // engine's code and message; nothing is kept then.
  Lease acquire(const SqliteConnection& db, std::string_view sql, SqliteStatus& status);

  // Finalises every kept statement.
  void clear();
  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }

  // True for a text that is never kept and that may change what kept statements refer to: anything
  // that is not a plain read or change of rows.
  static bool runsUncached(std::string_view sql);

 private:
  struct Entry {
    std::string sql;
    SqliteStatement stmt;
  };
  std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // views into entries_' texts
};

}  // namespace qv

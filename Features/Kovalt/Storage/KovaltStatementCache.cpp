/*
 * A least-recently-used cache of prepared statements. entries_ is a list with the most recently
 * used entry first. index_ maps each text, held as a view into that entry's own string, to its
 * list node. acquire looks up the index and moves a hit to the front; on a miss it prepares the
 * text. A text that runsUncached() flags empties the cache and comes back as a one-off statement
 * that the lease owns.
 */
#include "Features/Kovalt/Storage/KovaltStatementCache.h"

#include "platform/foundation/Codec.h"

#include <array>
#include <cctype>

namespace qv {

namespace {

// The first word of the text, after blanks and comments, in upper case (at most 8 letters).
std::string firstKeyword(std::string_view sql) {
  std::size_t i = 0;
  for (;;) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (sql.substr(i, 2) == "--") {
      const std::size_t end = sql.find('\n', i);
      // A comment that runs to the end of the text leaves no keyword, and the empty word counts as
      // uncached.
      if (end == std::string_view::npos) return std::string();
      i = end + 1;
    } else if (sql.substr(i, 2) == "/*") {
      const std::size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return std::string();
      i = end + 2;
    } else {
      break;
    }
  }
  std::string word;
  // Stops at the first non-letter or after 8 letters, so "SELECT*" gives SELECT. A longer word
  // such as "SELECTED" matches no kept keyword.
  while (i < sql.size() && word.size() < 8 && std::isalpha(static_cast<unsigned char>(sql[i])))
    word += asciiUpper(sql[i++]);
  return word;
}

}  // namespace

KovaltStatementCache::Lease::Lease(Lease&& other) noexcept
    : stmt_(other.stmt_), oneOff_(std::move(other.oneOff_)) {
  // Nulling the source's pointer keeps its destructor from resetting a statement that this lease
  // now holds.
  other.stmt_ = nullptr;
}

KovaltStatementCache::Lease::~Lease() {
  if (!stmt_ || oneOff_) return;  // a one-off statement is finalised with the lease
  stmt_->reset();
  stmt_->clearBindings();
}

bool KovaltStatementCache::runsUncached(std::string_view sql) {
  static constexpr std::array<std::string_view, 6> kKept = {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "WITH"};
  const std::string word = firstKeyword(sql);
  for (std::string_view kept : kKept)
    if (word == kept) return false;
  return true;
}

KovaltStatementCache::Lease KovaltStatementCache::acquire(const SqliteConnection& db, std::string_view sql,
                                                          SqliteStatus& status) {
  Lease lease;
  if (auto found = index_.find(sql); found != index_.end()) {
    // splice moves the node without copying it, so the string that the index's view points into
    // stays where it is.
    entries_.splice(entries_.begin(), entries_, found->second);
    status = SqliteStatus::success();
    lease.stmt_ = &found->second->stmt;
    return lease;
  }
  const bool uncached = runsUncached(sql);
  // This happens on every miss for such a text, even when the prepare that follows fails.
  if (uncached) clear();
  SqliteStatement stmt;
  status = stmt.prepare(db, sql);
  if (!status.ok()) return lease;
  if (uncached || capacity_ == 0) {
    lease.oneOff_ = std::make_unique<SqliteStatement>(std::move(stmt));
    lease.stmt_ = lease.oneOff_.get();
    return lease;
  }
  if (entries_.size() >= capacity_) {
    // The index entry is erased first because its key is a view into the back entry's text, which
    // pop_back frees.
    index_.erase(entries_.back().sql);
    entries_.pop_back();
  }
  entries_.push_front(Entry{std::string(sql), std::move(stmt)});
  // List nodes never move, so this view into front().sql stays valid until the entry itself is
  // erased.
  index_.emplace(entries_.front().sql, entries_.begin());
  lease.stmt_ = &entries_.front().stmt;
  return lease;
}

void KovaltStatementCache::clear() {
  index_.clear();
  entries_.clear();
}

}  // namespace qv

/*
 * Wraps one prepared engine statement. prepare() finalises any earlier one, compiles the first
 * statement of the text and, by default, prepares the rest once more to refuse a second statement.
 * Binds, step(), reset() and column reads then act on the held handle, answering SQLITE_MISUSE or
 * a zero or empty value when none is held.
 */
#include "platform/foundation/Sqlite.h"

#include <climits>
#include <utility>

namespace qv {

namespace {

// True when [begin, end) holds only ASCII whitespace and ';'. This is a cheap first check: "SELECT
// 1;  " passes and needs no second prepare, while a comment still goes to the engine.
bool onlySeparators(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    const char c = *p;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != ';') return false;
  }
  return true;
}

// Empty text and bytes must bind as empty values: the engine binds a null pointer as NULL.
const char kEmpty[] = "";

// kBorrow maps to SQLITE_STATIC, so the engine reads the caller's memory at each step; kCopy maps
// to SQLITE_TRANSIENT, a copy made inside the bind call.
sqlite3_destructor_type destructorFor(SqliteStatement::Lifetime lifetime) {
  return lifetime == SqliteStatement::Lifetime::kBorrow ? SQLITE_STATIC : SQLITE_TRANSIENT;
}

}  // namespace

// sqlite3_finalize takes a null handle as a no-op, so empty and moved-from objects need no check.
SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

void SqliteStatement::finalize() {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

SqliteStatus SqliteStatement::prepare(const SqliteConnection& connection, std::string_view sql, Rest rest) {
  finalize();
  sqlite3* db = connection.handle();
  if (!db) return SqliteStatus::failure(SQLITE_MISUSE, "no database connection");
  // The engine takes the length as an int, and refusing here keeps the casts below from wrapping
  // to a negative length.
  if (sql.size() >= static_cast<std::size_t>(INT_MAX)) return SqliteStatus::failure(SQLITE_TOOBIG, "statement too long");
  // An empty view may carry a null pointer. kEmpty gives the engine real empty text, which
  // prepares to no statement and reaches the check below.
  const char* begin = sql.empty() ? kEmpty : sql.data();
  const char* end = begin + sql.size();
  const char* tail = nullptr;
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, begin, static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    // When the connection records no error for this failure, the code's own description is
    // answered, so a failed prepare never reads as success.
    return connection.lastError().ok() ? SqliteStatus::failure(rc, Sqlite::describe(rc)) : connection.lastError();
  }
  if (!stmt) return SqliteStatus::failure(SQLITE_ERROR, "no statement");
  // A tail such as " -- done" fails the separator check, so the engine prepares it; a comment
  // alone yields OK and no statement, and the first statement is kept. "SELECT 1; SELECT 2" yields
  // a statement and is refused, as is a tail that fails to prepare.
  if (rest == Rest::kRefuse && tail && !onlySeparators(tail, end)) {
    // The rest may still be only comments: let the engine say whether it holds a statement.
    sqlite3_stmt* next = nullptr;
    const int nextRc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, nullptr);
    const bool another = nextRc != SQLITE_OK || next != nullptr;
    sqlite3_finalize(next);
    if (another) {
      sqlite3_finalize(stmt);
      return SqliteStatus::failure(SQLITE_ERROR, "text after the statement");
    }
  }
  stmt_ = stmt;
  return SqliteStatus::success();
}

int SqliteStatement::parameterCount() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

int SqliteStatement::bindNull(int index) { return stmt_ ? sqlite3_bind_null(stmt_, index) : SQLITE_MISUSE; }

int SqliteStatement::bindInt64(int index, std::int64_t value) {
  return stmt_ ? sqlite3_bind_int64(stmt_, index, value) : SQLITE_MISUSE;
}

int SqliteStatement::bindDouble(int index, double value) {
  return stmt_ ? sqlite3_bind_double(stmt_, index, value) : SQLITE_MISUSE;
}

int SqliteStatement::bindText(int index, std::string_view text, Lifetime lifetime) {
  if (!stmt_) return SQLITE_MISUSE;
  const char* data = text.empty() ? kEmpty : text.data();
  return sqlite3_bind_text64(stmt_, index, data, text.size(), destructorFor(lifetime), SQLITE_UTF8);
}

int SqliteStatement::bindBlob(int index, std::span<const std::uint8_t> bytes, Lifetime lifetime) {
  if (!stmt_) return SQLITE_MISUSE;
  // An empty span may hold a null pointer. A zero-length zeroblob binds an empty blob instead,
  // never NULL.
  if (bytes.empty()) return sqlite3_bind_zeroblob(stmt_, index, 0);
  return sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), destructorFor(lifetime));
}

int SqliteStatement::clearBindings() { return stmt_ ? sqlite3_clear_bindings(stmt_) : SQLITE_MISUSE; }

int SqliteStatement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

int SqliteStatement::reset() { return stmt_ ? sqlite3_reset(stmt_) : SQLITE_MISUSE; }

int SqliteStatement::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string_view SqliteStatement::columnName(int column) const {
  const char* name = stmt_ ? sqlite3_column_name(stmt_, column) : nullptr;
  return name ? std::string_view(name) : std::string_view();
}

int SqliteStatement::columnType(int column) const { return stmt_ ? sqlite3_column_type(stmt_, column) : SQLITE_NULL; }

std::int32_t SqliteStatement::columnInt(int column) const { return stmt_ ? sqlite3_column_int(stmt_, column) : 0; }

std::int64_t SqliteStatement::columnInt64(int column) const { return stmt_ ? sqlite3_column_int64(stmt_, column) : 0; }

double SqliteStatement::columnDouble(int column) const { return stmt_ ? sqlite3_column_double(stmt_, column) : 0.0; }

std::string_view SqliteStatement::columnText(int column) const {
  if (!stmt_) return {};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!text) return {};
  // The length is read after the text call, so it measures the UTF-8 form the pointer refers to,
  // even when the engine converted the value.
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::span<const std::uint8_t> SqliteStatement::columnBlob(int column) const {
  if (!stmt_) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // A zero-length blob can come back as a null pointer, and both cases read as empty.
  if (!bytes || size <= 0) return {};
  return {bytes, static_cast<std::size_t>(size)};
}

}  // namespace qv

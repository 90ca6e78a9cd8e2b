#include "rateengine/QQStatement.h"

#include "rateengine/QQDatabase.h"

#include <sqlite3.h>

namespace qv {

QQStatement::QQStatement(sqlite3* db, const char* sql) {
  if (db == nullptr) return;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
    statement_ = statement;
  } else {
    sqlite3_finalize(statement);
  }
}

QQStatement::~QQStatement() { sqlite3_finalize(statement_); }

void QQStatement::bindInteger(int index, std::int64_t value) {
  if (statement_ != nullptr) sqlite3_bind_int64(statement_, index, value);
}

void QQStatement::bindText(int index, const std::string& text) {
  if (statement_ != nullptr) {
    sqlite3_bind_text64(statement_, index, text.c_str(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
}

void QQStatement::clearBindings() {
  if (statement_ != nullptr) sqlite3_clear_bindings(statement_);
}

bool QQStatement::stepRow() { return statement_ != nullptr && sqlite3_step(statement_) == SQLITE_ROW; }

std::int64_t QQStatement::columnInt(int column) const { return sqlite3_column_int(statement_, column); }

double QQStatement::columnDouble(int column) const { return sqlite3_column_double(statement_, column); }

std::string QQStatement::columnText(int column) const {
  return QQDatabase::fixEmptyStringColumn(sqlite3_column_text(statement_, column));
}

}  // namespace qv

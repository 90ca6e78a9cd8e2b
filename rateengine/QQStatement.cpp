/*
 * Wraps one SQLite statement for a single query, either lent by the kept connection or held in
 * own_. statement_ stays pointed at own_ unless lend returns a statement. Binding, stepping and
 * column reads all pass straight through to whichever statement statement_ points at.
 */
#include "rateengine/QQStatement.h"

namespace qv {

QQStatement::QQStatement(const QQConnection& db, const char* sql) : db_(db), kept_(db.kept_) {
  if (!kept_) return;
  SqliteStatus failure;
  if (SqliteStatement* lent = kept_->lend(sql, own_, &failure)) {
    statement_ = lent;
  } else {
    QQConnection::reportFailure(db.file(), failure);
  }
}

QQStatement::~QQStatement() {
  // Only a statement other than own_ came from kept_, so a connection that was not open (kept_
  // null) never reaches takeBack.
  if (statement_ != &own_) kept_->takeBack(statement_);
}

void QQStatement::bindInteger(int index, std::int64_t value) { statement_->bindInt64(index, value); }

void QQStatement::bindText(int index, const std::string& text) { statement_->bindText(index, text); }

void QQStatement::clearBindings() { statement_->clearBindings(); }

bool QQStatement::stepRow() {
  const int result = statement_->step();
  if (result == SQLITE_ROW) return true;
  if (result != SQLITE_DONE && statement_->isPrepared()) QQConnection::reportFailure(db_.file(), db_.lastError());
  return false;
}

std::int64_t QQStatement::columnInt(int column) const { return statement_->columnInt(column); }

double QQStatement::columnDouble(int column) const { return statement_->columnDouble(column); }

std::string QQStatement::columnText(int column) const { return std::string(statement_->columnText(column)); }

}  // namespace qv

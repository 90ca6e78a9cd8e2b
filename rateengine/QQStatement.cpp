#include "rateengine/QQStatement.h"

namespace qv {

QQStatement::QQStatement(const SqliteConnection& db, const char* sql) { statement_.prepare(db, sql); }

void QQStatement::bindInteger(int index, std::int64_t value) { statement_.bindInt64(index, value); }

void QQStatement::bindText(int index, const std::string& text) { statement_.bindText(index, text); }

void QQStatement::clearBindings() { statement_.clearBindings(); }

bool QQStatement::stepRow() { return statement_.step() == SQLITE_ROW; }

std::int64_t QQStatement::columnInt(int column) const { return statement_.columnInt(column); }

double QQStatement::columnDouble(int column) const { return statement_.columnDouble(column); }

std::string QQStatement::columnText(int column) const { return std::string(statement_.columnText(column)); }

}  // namespace qv

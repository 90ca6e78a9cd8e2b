#pragma once
// One statement of the rate database for one query. The statement is borrowed from the connection,
// which keeps it prepared for the next query, and rewound and cleared when it goes out of scope, so
// that no path leaves it holding a read of the file. Used only inside the rate engine's queries, on
// the thread that holds the connection, and always ended before the connection is handed back.

#include "rateengine/QQDatabase.h"

#include <cstdint>
#include <string>

namespace qv {

class QQStatement {
 public:
  // Borrows (preparing it the first time) `sql` (up to its terminating zero; one statement) on `db`;
  // isPrepared() tells whether it worked. A connection that is not open prepares nothing. A failure
  // to prepare on an open connection, and a step that fails, are noted on the device log
  // (QQConnection::reportFailure).
  QQStatement(const QQConnection& db, const char* sql);
  ~QQStatement();
  QQStatement(const QQStatement&) = delete;
  QQStatement& operator=(const QQStatement&) = delete;

  bool isPrepared() const { return statement_->isPrepared(); }

  // Binding on a statement that was not prepared does nothing.
  void bindInteger(int index, std::int64_t value);
  void bindText(int index, const std::string& text);
  void clearBindings();

  // Steps once; true while the step reports a row. Neither a row nor the end is a failure.
  bool stepRow();

  // Column access of the current row. Integers are read as 32-bit values and widened; a NULL
  // integer reads 0, a NULL text "", a NULL real 0.0.
  std::int64_t columnInt(int column) const;
  double columnDouble(int column) const;
  std::string columnText(int column) const;

 private:
  const QQConnection& db_;
  QQKeptConnection* kept_ = nullptr;  // the connection that lent the statement
  SqliteStatement own_;               // used when the kept one is busy; empty when nothing is prepared
  SqliteStatement* statement_ = &own_;
};

}  // namespace qv

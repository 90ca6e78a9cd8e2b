#include "platform/foundation/Sqlite.h"

#include <utility>

namespace qv {

SqliteTransaction::SqliteTransaction(SqliteConnection& connection, Begin begin, FailureReport report)
    : connection_(connection), serial_(connection.serial_), report_(std::move(report)) {
  began_ = reported(connection_.exec(begin == Begin::kImmediate ? "BEGIN IMMEDIATE;" : "BEGIN;"));
  open_ = began_.ok();
}

SqliteTransaction::~SqliteTransaction() {
  if (open_) rollback();
}

SqliteStatus SqliteTransaction::commit() {
  if (!open_) return SqliteStatus::failure(SQLITE_MISUSE, "no transaction is open");
  if (!onItsConnection()) {
    open_ = false;
    return reported(SqliteStatus::failure(SQLITE_MISUSE, "the transaction's connection was closed"));
  }
  SqliteStatus status = reported(connection_.exec("COMMIT;"));
  // A commit the engine refused leaves the transaction open (a constraint checked at commit, a busy
  // reader), unless the engine had ended it already; only one still open is left to roll back.
  open_ = !status.ok() && sqlite3_get_autocommit(connection_.handle()) == 0;
  return status;
}

SqliteStatus SqliteTransaction::rollback() {
  if (!open_) return SqliteStatus::failure(SQLITE_MISUSE, "no transaction is open");
  open_ = false;
  // Closing the connection ended the transaction; so did the engine itself after some errors (a full
  // disk, an I/O error), and a ROLLBACK then would only fail.
  if (!onItsConnection() || sqlite3_get_autocommit(connection_.handle()) != 0) return SqliteStatus::success();
  return reported(connection_.exec("ROLLBACK;"));
}

SqliteStatus SqliteTransaction::reported(SqliteStatus status) const {
  if (!status.ok() && report_) report_(status);
  return status;
}

}  // namespace qv

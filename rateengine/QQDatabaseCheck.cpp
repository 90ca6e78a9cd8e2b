#include "rateengine/QQDatabaseCheck.h"

#include "rateengine/QQDatabase.h"
#include "rateengine/QQKeptConnection.h"
#include "rateengine/QQProducts.h"
#include "rateengine/QQState.h"
#include "rateengine/RateEngineOutputCommissionDetail.h"
#include "rateengine/RateEngineOutputProductDetail.h"

#include <string>

namespace qv {

SqliteStatus checkRateDatabase(const std::filesystem::path& file) {
  const std::optional<QQFileStamp> stamp = QQFileStamp::of(file);
  if (!stamp) return SqliteStatus::failure(SQLITE_CANTOPEN, "no such file");
  if (!stamp->regular) return SqliteStatus::failure(SQLITE_CANTOPEN, "not a regular file");
  SqliteConnection connection;
  if (SqliteStatus opened = connection.open(QQDatabase::connectionURI(file), QQDatabase::kOpenFlags); !opened.ok()) {
    return opened;
  }
  {
    // One row "ok" for a sound file, else one row per finding.
    SqliteStatement check;
    if (SqliteStatus prepared = check.prepare(connection, "PRAGMA quick_check;"); !prepared.ok()) return prepared;
    const int step = check.step();
    // A step that yields no row is an error, often at the first read of the file, where a file
    // that is not a database usually shows. The connection's own status is returned for it.
    if (step != SQLITE_ROW) return connection.lastError();
    const std::string finding(check.columnText(0));
    // Only the first row is read. "ok" alone passes, and any other text counts as damage and
    // becomes the message.
    if (finding != "ok") return SqliteStatus::failure(SQLITE_CORRUPT, finding);
  }
  for (const char* sql : {QQState::activeStatesStatement(), QQState::activeStateStatement(),
                          QQProducts::productsForQuoteStatement(), RateEngineOutputProductDetail::ratesStatement(),
                          RateEngineOutputProductDetail::otherPersonWaiverRatesStatement(),
                          RateEngineOutputCommissionDetail::percentsStatement()}) {
    // Each statement is prepared and finalized within its own iteration and never stepped.
    // Preparing alone resolves every table and column it names.
    SqliteStatement statement;
    if (SqliteStatus prepared = statement.prepare(connection, sql); !prepared.ok()) return prepared;
  }
  return SqliteStatus::success();
}

}  // namespace qv

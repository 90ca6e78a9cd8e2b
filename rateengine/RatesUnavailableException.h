#pragma once
// Raised by a rate-engine call whose figures rest on rates it could not read: a quote or a premium
// table made while a read of the rate database failed would be built of missing rates (a premium of
// the policy fee alone, commissions of 0), which is a wrong answer, not an empty one. The lists keep
// their empty answers instead (RateEngine.h).
//
// The reason says that the rates are unavailable and, in words, what was wrong with the file
// (QQConnection::failureKind); it names no path.

#include "platform/foundation/Error.h"
#include "platform/foundation/Sqlite.h"
#include "rateengine/QQDatabase.h"

#include <string>

namespace qv {

class RatesUnavailableException : public Exception {
 public:
  // `failure`: the first failure of the call's reads (QQDatabase::Operation::failure()).
  explicit RatesUnavailableException(const SqliteStatus& failure)
      : Exception("RatesUnavailableException", std::string("The rates are unavailable: the rate database ") +
                                                   QQConnection::failureKind(failure) + ".") {}
};

}  // namespace qv

#pragma once
// The rate engine's only entry: four operations that each take one dictionary and answer one.
//
// A RateEngine holds only its Options; make one per call. Each operation is a QQDatabase::Operation on
// the Options' bundle and clock: it looks at the rate database once, at its first query, and reads it
// through one connection of its own, taken from (and handed back to) the connections kept between
// calls; so operations may run on several threads at once (the shell runs getPremiumTable on its background
// queue and the others on the main thread), and a rate database replaced between two calls is what the
// second one reads.
//
// Invalid input to getProductList and getPremiumTable is answered in the dictionary itself, as
// {"error": text}; getQuote validates nothing. A request that is not a dictionary, or a value of a
// kind that cannot be read (null, array or dictionary where a number is expected), throws
// InvalidArgumentException; a premium table whose increment product is not among the person's
// products throws RangeException. A quote or premium table during which a read of the rate database
// failed (the file missing, not a regular file, not a database, damaged or cut short, a table missing)
// throws RatesUnavailableException: its figures would rest on rates that were never read. The lists
// answer empty in that case, as they always have. The caller turns exceptions into failure answers.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <utility>

namespace qv {

class RateEngine {
 public:
  struct Options {
    // The bundle whose resource "QQ" of type "sqlite" every operation reads: the app's bundle; null:
    // the main bundle.
    std::shared_ptr<const Bundle> bundle;
    // The clock whose date, in the local time zone, is today for every operation (the states and
    // commission schedules in force, the quote's commission caps): the app's clock; null: the system
    // clock.
    std::shared_ptr<const Clock> clock = nullptr;
  };

  RateEngine() = default;
  explicit RateEngine(Options options) : options_(std::move(options)) {}

  // The quote result dictionary of the quote request `request`. Throws RatesUnavailableException
  // when a read of the rate database failed.
  Value getQuote(const Value& request);

  // {"list": [product dictionaries]} for "StateOfSale", "Revision", "Age" and "ProductGroup"
  // (exact keys), or {"error": "Invalid input."} when one of them is missing.
  Value getProductList(const Value& request);

  // {"list": [state dictionaries]}: the one state named by "StateOfSale" (exact key) when it is
  // active today (else an empty list), or every active state when the code is absent or empty.
  Value getStateList(const Value& request);

  // {"rateEnginePremiumTableOutputRecord": table} for the records
  // "rateEnginePremiumTableInputControlRecord" and "rateEngineInputRecord" (case-tolerant keys);
  // {"error": validation message} for an invalid request; {"error": "Invalid input. Expecting ..."}
  // when a record is missing. Throws RatesUnavailableException when a read of the rate database failed
  // (also when that failure is what made the request look invalid).
  Value getPremiumTable(const Value& request);

 private:
  Options options_;
};

}  // namespace qv

#pragma once
// A quote request: the state of sale, payment mode, riders, and the primary person and spouse with
// their requested products.

#include "rateengine/RateEnginePersonalInfo.h"
#include "rateengine/RateEngineProductInfo.h"
#include "rateengine/REJSONObjectProtocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class RateEngineInput : public REJSONObjectProtocol {
 public:
  // The state code ("StateOfSale"); nullopt when the request has none.
  std::optional<std::string> LocationOfTransaction;
  std::int64_t CountryCode = 0;
  // Premium payments a year: 12, 4, 2 or 1.
  std::int64_t PremiumMode = 0;
  std::int64_t ChildRiderUnits = 0;
  // 1 includes the spouse; any other value leaves the spouse out of the quote.
  std::int64_t IncludeSpouse = 0;
  RateEnginePersonalInfo PrimaryPersonalInfo;
  RateEnginePersonalInfo SpousePersonalInfo;
  std::vector<RateEngineProductInfo> PrimaryProductInfo;
  std::vector<RateEngineProductInfo> SpouseProductInfo;

  // The sums of Units over the primary and the spouse products (0 for an empty list).
  std::int64_t primaryTotalUnits() const;
  std::int64_t spouseTotalUnits() const;

  // Builds a request from a quote request dictionary. Keys are looked up case-tolerantly; an absent
  // key keeps the default (no state, integers 0, persons all 0, empty product lists). "StateOfSale"
  // is taken as text (a number by its description; null counts as absent); the integers as 32-bit
  // values, clamped. Product entries whose "ProductID" or "Units" is not above 0 are dropped, the
  // others keep their order.
  // Throws InvalidArgumentException when `dictionary` or a person value is not a dictionary, a
  // product list is not an array, a product entry is not a dictionary, or an integer value is
  // neither a number nor a text.
  static RateEngineInput initWithJSONDictionary(const Value& dictionary);
  static RateEngineInput initWithDictionary(const Value& dictionary) { return initWithJSONDictionary(dictionary); }
};

}  // namespace qv

#pragma once
// One insured person of a quote request.

#include "rateengine/REJSONObjectProtocol.h"

#include <cstdint>

namespace qv {

class RateEnginePersonalInfo : public REJSONObjectProtocol {
 public:
  std::int64_t Age = 0;
  // 1 Pref, 2 NonTobacco, 3 Tobacco, 4 PrefPlus, 5 Select.
  std::int64_t InsuranceClass = 0;
  // 1 takes the waiver-of-premium rider; any other value does not.
  std::int64_t WaiverOfPremium = 0;
  std::int64_t ProductGroup = 0;

  // Reads "Age", "InsuranceClass", "WaiverOfPremium" and "ProductGroup" (case-tolerant keys, 32-bit
  // integer values of numbers or numeric texts, clamped; an absent key gives 0). Throws
  // InvalidArgumentException when `dictionary` is not a dictionary or a value is neither a number nor
  // a text.
  static RateEnginePersonalInfo initWithJSONDictionary(const Value& dictionary);
  static RateEnginePersonalInfo initWithDictionary(const Value& dictionary) {
    return initWithJSONDictionary(dictionary);
  }
};

}  // namespace qv

#pragma once
// One requested product of a quote request.

#include "rateengine/REJSONObjectProtocol.h"

#include <cstdint>

namespace qv {

class RateEngineProductInfo : public REJSONObjectProtocol {
 public:
  std::int64_t ProductID = 0;
  std::int64_t Units = 0;

  // Reads "ProductID" and "Units" (case-tolerant keys, 32-bit values, clamped; absent gives 0).
  // Throws InvalidArgumentException as RateEnginePersonalInfo::initWithJSONDictionary does.
  static RateEngineProductInfo initWithJSONDictionary(const Value& dictionary);
  static RateEngineProductInfo initWithDictionary(const Value& dictionary) {
    return initWithJSONDictionary(dictionary);
  }
};

}  // namespace qv

#pragma once
// How a premium table steps: the units per step and the product of each person whose units change.

#include "rateengine/REJSONObjectProtocol.h"

#include <cstdint>

namespace qv {

class REPremiumTableInputControl : public REJSONObjectProtocol {
 public:
  std::int64_t incrementAmount = 0;
  std::int64_t primaryIncrementProductID = 0;
  std::int64_t spouseIncrementProductID = 0;

  // Reads "Increment_Amount", "Primary_Increment_Product_ID" and "Spouse_Increment_Product_ID" with
  // exact, case-sensitive keys; an absent key gives 0; a value is taken by its integer value.
  // The increment is clamped into the 32-bit range so that stepping units cannot overflow.
  // Throws InvalidArgumentException when `dictionary` is not a dictionary or a value is neither a
  // number nor a text.
  static REPremiumTableInputControl initWithJSONDictionary(const Value& dictionary);
  static REPremiumTableInputControl initWithDictionary(const Value& dictionary) {
    return initWithJSONDictionary(dictionary);
  }
};

}  // namespace qv

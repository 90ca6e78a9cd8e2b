#pragma once
// One cell of a premium table. A premium of -1.0 marks a cell without a valid quote.

#include "rateengine/REJSONObjectProtocol.h"

#include <cstdint>

namespace qv {

class REPremiumTableData : public REJSONObjectProtocol {
 public:
  float premium = -1.0f;
  std::int64_t primaryIndex = -1;
  std::int64_t spouseIndex = -1;
  std::int64_t primaryUnits = -1;
  std::int64_t spouseUnits = -1;

  // {"primaryIndex", "spouseIndex", "primaryUnits", "spouseUnits" (integers),
  //  "premium" (single-precision number)}.
  Value JSONDictionaryValue() const override;
};

}  // namespace qv

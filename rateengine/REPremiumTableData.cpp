/*
 * Renders one premium table cell as a dictionary, passing premium through floatValue to keep its
 * single-precision value.
 */
#include "rateengine/REPremiumTableData.h"

namespace qv {

Value REPremiumTableData::JSONDictionaryValue() const {
  Value d = Value::object();
  d["primaryIndex"] = primaryIndex;
  d["spouseIndex"] = spouseIndex;
  d["primaryUnits"] = primaryUnits;
  d["spouseUnits"] = spouseUnits;
  d["premium"] = floatValue(premium);
  return d;
}

}  // namespace qv

/*
 * Builds the premium table's stepping control from a request dictionary by reading three integer
 * keys.
 */
#include "common/ValueConversions.h"
#include "platform/foundation/Error.h"
#include "rateengine/REPremiumTableInputControl.h"
#include "rateengine/RateEngineValueReading.h"

namespace qv {

namespace {

// Returns 0 for a missing key instead of failing, so a control record with no keys yields all-zero
// fields.
std::int64_t exactInteger(const Value& dictionary, const char* key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? 0 : integerValueOf(*found);
}

}  // namespace

REPremiumTableInputControl REPremiumTableInputControl::initWithJSONDictionary(const Value& dictionary) {
  if (!dictionary.is_object()) {
    throw InvalidArgumentException("The premium table control record must be a dictionary");
  }
  REPremiumTableInputControl control;
  // Only the increment is clamped; the two product IDs are kept as read.
  control.incrementAmount = rateengine::clampToInt32(exactInteger(dictionary, "Increment_Amount"));
  control.primaryIncrementProductID = exactInteger(dictionary, "Primary_Increment_Product_ID");
  control.spouseIncrementProductID = exactInteger(dictionary, "Spouse_Increment_Product_ID");
  return control;
}

}  // namespace qv

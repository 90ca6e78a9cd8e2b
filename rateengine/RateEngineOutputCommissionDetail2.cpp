/*
 * Renders the quote's commission totals through the shared commission dictionary, passing each
 * double percent through unchanged.
 */
#include "rateengine/RateEngineCommissionDictionary.h"
#include "rateengine/RateEngineOutputCommissionDetail2.h"

namespace qv {

Value RateEngineOutputCommissionDetail2::JSONDictionaryValue() const {
  return rateengine::commissionDictionary(*this, [](double percent) { return Value(percent); });
}

}  // namespace qv

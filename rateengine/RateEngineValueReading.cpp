/*
 * Reads integers, floats and state codes out of rate-engine request values. Integers from
 * getInteger are pinned into the 32-bit range by clampToInt32. Doubles are narrowed to float, with
 * values past the float range sent to signed infinity. State codes become text for comparison.
 */
#include "rateengine/RateEngineValueReading.h"

#include "common/DictionaryHelpers.h"

#include <algorithm>
#include <limits>

namespace qv::rateengine {

std::int32_t clampToInt32(std::int64_t value) {
  // For example 5,000,000,000 becomes 2,147,483,647 and -5,000,000,000 becomes -2,147,483,648,
  // instead of the wrapped value a plain cast would give.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::int32_t int32ForKey(const Value& dictionary, std::string_view key) {
  return clampToInt32(getInteger(dictionary, key));
}

float narrowToFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);  // NaN stays NaN
}

std::string stateCodeText(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  return describe(value);
}

}  // namespace qv::rateengine

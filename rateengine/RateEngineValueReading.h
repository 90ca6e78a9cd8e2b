#pragma once
// How the rate engine takes integers from its request dictionaries. Request values are numbers or
// numeric texts; where a 32-bit value is read, a value outside the 32-bit range is clamped to it
// rather than wrapped, so no later unit or age arithmetic can overflow.

#include "platform/foundation/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::rateengine {

// `value` pinned into the signed 32-bit range.
std::int32_t clampToInt32(std::int64_t value);

// The 32-bit integer value stored under `key` (case-tolerant lookup), 0 when absent. Throws
// InvalidArgumentException when `dictionary` is not a dictionary or the value is neither a number
// nor a text.
std::int32_t int32ForKey(const Value& dictionary, std::string_view key);

// `value` narrowed to single precision the way the hardware rounds it, with values beyond the float
// range going to infinity instead of being undefined.
float narrowToFloat(double value);

// A state code as the engine compares it: a text as it is, any other value by its description text
// (the number 12 reads "12", matching no state). Callers treat a null value as an absent code.
std::string stateCodeText(const Value& value);

}  // namespace qv::rateengine

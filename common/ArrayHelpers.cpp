/*
 * Answers membership questions on arrays by scanning the elements in order. Each public function
 * first checks that the receiver is an array, throwing an unrecognised-selector failure under its
 * own name. It then compares elements converted by the ValueConversions rules.
 */
#include "common/ArrayHelpers.h"

#include "common/UnrecognisedMessage.h"
#include "common/ValueConversions.h"

#include <algorithm>

namespace qv {

namespace {

// `selector` becomes the method name in the failure reason, so each public function passes its
// own.
void requireArray(const Value& array, const char* selector) {
  if (!array.is_array()) throwUnrecognised(array, selector);
}

// Booleans are numbers here, as they are when they come out of the system's JSON parser.
bool isNumeric(const Value& v) { return v.is_number() || v.is_boolean(); }

bool hasInteger(const Value& array, std::int64_t number) {
  return std::any_of(array.begin(), array.end(),
                     [&](const Value& e) { return isNumeric(e) && integerValueOf(e) == number; });
}

bool hasFloat(const Value& array, float number) {
  return std::any_of(array.begin(), array.end(),
                     [&](const Value& e) { return isNumeric(e) && floatValueOf(e) == number; });
}

}  // namespace

bool containsInteger(const Value& array, std::int64_t number) {
  requireArray(array, "containsInteger:");
  return hasInteger(array, number);
}

bool containsFloat(const Value& array, float number) {
  requireArray(array, "containsFloat:");
  return hasFloat(array, number);
}

bool containsNumber(const Value& array, const Value& number) {
  requireArray(array, "containsNumber:");
  // The integer test runs first and can succeed alone: for `number` 1.7 its integer value 1
  // matches an element 1.5. The float test runs only when no integer value matches. A null, array
  // or dictionary `number` throws before any element is scanned.
  return hasInteger(array, integerValueOf(number)) || hasFloat(array, floatValueOf(number));
}

bool containsString(const Value& array, std::string_view text) {
  requireArray(array, "containsString:");
  return std::any_of(array.begin(), array.end(), [&](const Value& e) {
    if (e.is_string()) return e.get_ref<const std::string&>() == text;
    // Non-text elements match through their describe() text.
    return describe(e) == text;
  });
}

}  // namespace qv

#pragma once
// Membership tests on arrays.
//
// An array is a Value holding an array. Booleans count as the numbers 1 and 0, as they do
// everywhere in these helpers. Every function throws InvalidArgumentException
// ("-[NSDictionary containsInteger:]: unrecognized selector sent to instance") when the receiver is
// not an array. All functions are pure; any thread may call them, provided no other thread modifies
// the receiver meanwhile. isEmpty and jsonStringWithPrettyPrint live in common/ContainerHelpers.h.

#include "common/ContainerHelpers.h"  // isEmpty and JSON text, shared by both kinds
#include "platform/foundation/Value.h"

#include <cstdint>
#include <string_view>

namespace qv {

// True when some element is a number whose integer value (integerValueOf: fraction cut toward zero)
// equals `number`. Elements of other kinds, texts included, never match.
bool containsInteger(const Value& array, std::int64_t number);

// True when some element is a number whose 32-bit float value equals `number` exactly. NaN matches
// nothing.
bool containsFloat(const Value& array, float number);

// containsInteger with the integer value of `number`; when that finds nothing, containsFloat with
// its float value. So [1.5] contains 1.7 (both have integer value 1). `number` converts by the rules
// of common/ValueConversions.h, so a text argument is read by its leading digits; a null, array or
// dictionary argument throws InvalidArgumentException.
bool containsNumber(const Value& array, const Value& number);

// True when some element equals `text`: a text element compared as it is, any other element by its
// description text (describe(), the "%@" rendering), so [1] contains "1" and [true] contains "1".
bool containsString(const Value& array, std::string_view text);

}  // namespace qv

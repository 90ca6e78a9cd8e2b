#pragma once
// How a stored value answers the numeric and boolean conversion messages.
//
// Numbers (booleans included, which count as the numbers 1 and 0) convert by their value, texts by
// their leading characters, and every other kind (null, array, dictionary, byte buffer) does not
// answer at all: the conversion raises, as sending the message to such an object would.
//
// All functions are pure: any thread may call them, and they keep no state.

#include "platform/foundation/Value.h"

#include <cstdint>

namespace qv {

// The signed 64-bit integer value of `value`.
//   number -> its value with the fraction cut toward zero; a value beyond the signed 64-bit range
//             is clamped to INT64_MIN / INT64_MAX; NaN gives 0; true / false give 1 / 0.
//   text   -> its leading decimal integer: ASCII white space is skipped, then an optional '+' or
//             '-', then decimal digits ("12abc" -> 12, " -7" -> -7); 0 when the text does not start
//             that way ("abc", "", "- 1"); digits beyond the 64-bit range clamp as for numbers.
// Throws InvalidArgumentException (reason "-[NSNull integerValue]: unrecognized selector sent to
// instance", with the kind's class name) for any other kind.
std::int64_t integerValueOf(const Value& value);

// The 64-bit float value of `value`.
//   number -> its value (integers converted to the nearest double).
//   text   -> its leading decimal number: ASCII white space skipped, optional sign, digits with an
//             optional '.' and fraction, an optional exponent ("e" / "E", optional sign, digits);
//             "1.5kg" -> 1.5, ".5" -> 0.5, "1e3x" -> 1000, "1e" -> 1; 0.0 when there is none.
//             A decimal number too large for a double gives +/-infinity, one too small 0.
//             Texts such as "inf", "nan" or hexadecimal floats are not decimal numbers (0.0).
// Throws InvalidArgumentException (selector doubleValue) for any other kind.
double doubleValueOf(const Value& value);

// The 32-bit float value of `value`: as doubleValueOf, rounded once to the nearest float (a text is
// read straight to float, never through a double). Numbers beyond the float range round to
// +/-infinity as IEEE arithmetic does; NaN stays NaN.
// Throws InvalidArgumentException (selector floatValue) for any other kind.
float floatValueOf(const Value& value);

// The BOOL value of `value`.
//   number -> true when it is not zero (NaN counts as not zero).
//   text   -> true when, after ASCII white space, an optional '+' or '-' and any leading zeros, the
//             text begins with 'Y', 'y', 'T', 't' or a digit 1 to 9 ("true", "yes", "1", "+01");
//             false otherwise ("false", "no", "0", "").
// Throws InvalidArgumentException (selector boolValue) for any other kind.
bool boolValueOf(const Value& value);

}  // namespace qv

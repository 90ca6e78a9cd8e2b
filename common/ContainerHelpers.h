#pragma once
// Members the dictionary and array helpers share: emptiness and JSON text of a container.
//
// What a container answers depends on its kind: a dictionary falls back to "{}", an array to "[]".
// All functions are pure; any thread may call them, provided no other thread modifies the receiver
// meanwhile.

#include "platform/foundation/Value.h"

#include <string>

namespace qv {

// True when a dictionary has no keys or an array has no elements.
// Throws InvalidArgumentException ("-[NSNull isEmpty]: unrecognized selector sent to instance") when
// the receiver is neither a dictionary nor an array.
bool isEmpty(const Value& container);

// The JSON text of a dictionary or array as UTF-8: pretty-printed when `prettyPrint` is true, compact
// otherwise. Never throws: when the serializer refuses the receiver (see JSONString), the receiver is
// handed to NativeUtils::logKeys and the answer is "[]" for an array and "{}" for anything else.
std::string jsonStringWithPrettyPrint(const Value& container, bool prettyPrint);

// The pretty-printed JSON text of a dictionary (or array) as UTF-8, without any fallback.
// Throws InvalidArgumentException when the serializer refuses the receiver:
//   - the receiver is neither a dictionary nor an array ("Invalid top-level type in JSON write"),
//   - it holds a byte buffer or another kind that JSON cannot carry ("Invalid type in JSON write
//     (NSData)"),
//   - it holds a NaN or infinite number ("Invalid number value (NaN) in JSON write", "... (infinite)
//     ..."),
//   - a key or text is not valid UTF-8 ("Invalid UTF-8 text in JSON write"),
//   - it nests containers deeper than kMaxValueDepth ("Value nested too deeply in JSON write";
//     checked first, without recursion, so a receiver of any depth is refused cleanly).
std::string JSONString(const Value& container);

}  // namespace qv

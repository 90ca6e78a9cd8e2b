#pragma once
// The failure of a value that is asked for something its kind cannot answer, worded as the system
// words a message sent to an object that does not implement it.

#include "platform/foundation/Value.h"

#include <string>

namespace qv {

// The class name a value of this kind would have: "NSNull", "NSNumber", "NSString", "NSArray",
// "NSDictionary" or "NSData". Any thread; never throws.
const char* className(const Value& value);

// Throws InvalidArgumentException with the reason
// "-[<className> <selector>]: unrecognized selector sent to instance". Never returns.
[[noreturn]] void throwUnrecognised(const Value& receiver, const std::string& selector);

}  // namespace qv

#pragma once
// Small text checks and encodings that the platform pieces and the services share.

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Codec.h"  // hexadecimal and ASCII case: asciiLowercase, equalsIgnoringAsciiCase, ...

#include <string>
#include <string_view>

namespace qv {

// True when `text` is well-formed UTF-8, as the system's UTF-8 decoder accepts it: no overlong forms,
// no surrogate code points, nothing beyond U+10FFFF, no truncated sequence. Any thread.
bool isValidUTF8(std::string_view text);

// Two lower-case hexadecimal digits per byte, in byte order; "" for an empty buffer. Any thread.
inline std::string hexText(const Bytes& bytes) { return hexEncode(bytes); }

}  // namespace qv

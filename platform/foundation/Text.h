#pragma once
// Small text checks and encodings that the platform pieces and the services share.

#include "platform/foundation/Bytes.h"

#include <string>
#include <string_view>

namespace qv {

// True when `text` is well-formed UTF-8, as the system's UTF-8 decoder accepts it: no overlong forms,
// no surrogate code points, nothing beyond U+10FFFF, no truncated sequence. Any thread.
bool isValidUTF8(std::string_view text);

// Two lower-case hexadecimal digits per byte, in byte order; "" for an empty buffer. Any thread.
std::string hexText(const Bytes& bytes);

// ASCII case only: the bytes A-Z fold to a-z, every other byte (UTF-8 included) stays as it is,
// whatever the process's locale. For protocol texts: schemes, header names, keywords. Any thread.
std::string asciiLowercase(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

}  // namespace qv

#pragma once
// Strict Base64 decoding for documents the web content sends as text.
//
// Unlike dataFromBase64String (common/DataHelpers.h), which skips anything outside the alphabet, a
// document must be exactly standard Base64: a length that is a multiple of four, only the characters
// A-Z, a-z, 0-9, "+" and "/", and "=" padding (at most two) only at the very end. A line break, a
// space or any other character makes the whole text undecodable, so a damaged document is refused
// instead of being shown or printed with bytes missing. Pure; any thread.

#include "platform/foundation/Bytes.h"

#include <optional>
#include <string_view>

namespace qv {

// The bytes `text` encodes, or nullopt when it is not strict Base64. The empty text gives no bytes
// (an empty buffer, not nullopt).
std::optional<Bytes> strictBase64Decode(std::string_view text);

}  // namespace qv

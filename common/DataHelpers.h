#pragma once
// Base64 and hexadecimal text of byte buffers.
//
// The Base64 alphabet is the standard one (A-Z, a-z, 0-9, '+', '/') with '=' padding. Other
// components look the encoder up by its name and parse its output, so both the name
// base64EncodedString and its output form (one line, padded) are fixed.
// All functions are pure; any thread may call them. They are the services' names for the codec
// (platform/foundation/Codec.h), which holds the rules.

#include "platform/foundation/Bytes.h"

#include <string>
#include <string_view>

namespace qv {

// The bytes encoded by `text`. Every byte of the text that is not in the Base64 alphabet (padding
// '=', white space, line breaks, any other character, any non-ASCII byte) is skipped; the alphabet
// characters are taken four at a time as three bytes. At the end a group of two characters gives one
// byte, a group of three two bytes, a group of one nothing. Padding carries no meaning and never
// stops decoding. Never fails: a text without alphabet characters gives an empty buffer.
// (base64DecodeLenient)
Bytes dataFromBase64String(std::string_view text);

// The standard padded Base64 text of `data`: 4 * ceil(n / 3) ASCII characters on one line, without
// line breaks whatever the length. The empty buffer gives the empty text. (base64Encode)
std::string base64EncodedString(const Bytes& data);

// Two lower-case hexadecimal digits per byte, in byte order ({0x00, 0xAB} -> "00ab"); the empty text
// for an empty buffer. (hexEncode)
std::string hexString(const Bytes& data);

}  // namespace qv

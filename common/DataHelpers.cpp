/*
 * Exposes the codec's lenient Base64 decoding, padded Base64 encoding and hexadecimal encoding
 * under the services' names.
 */
#include "common/DataHelpers.h"
#include "platform/foundation/Codec.h"

namespace qv {

Bytes dataFromBase64String(std::string_view text) { return base64DecodeLenient(text); }

std::string base64EncodedString(const Bytes& data) { return base64Encode(data); }

std::string hexString(const Bytes& data) { return hexEncode(data); }

}  // namespace qv

/*
 * Decodes Base64 four characters to three bytes, refusing the whole text at the first character
 * outside the alphabet.
 */
#include "plugins/StrictBase64.h"

namespace qv {

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<Bytes> strictBase64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // One or two trailing "=" are counted off before the loop; an "=" anywhere else reaches sextet
  // and refuses the text.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::size_t characters = text.size() - padding;
  Bytes bytes;
  bytes.data.reserve(text.size() / 4 * 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < characters; ++i) {
    int value = sextet(text[i]);
    if (value < 0) return std::nullopt;
    // Each character adds six bits and a byte leaves once eight are held; older bits shift off the
    // unsigned buffer and are masked away. "TWE=" gives 77 after "TW" and 97 after "E", dropping
    // the two leftover bits.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.data.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace qv

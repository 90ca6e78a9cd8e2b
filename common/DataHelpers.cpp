#include "common/DataHelpers.h"
#include "platform/foundation/Text.h"

#include <array>
#include <cstdint>

namespace qv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in the alphabet, -1 for every byte the decoder skips.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

Bytes dataFromBase64String(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve((text.size() + 3) / 4 * 3);
  unsigned group[4] = {0, 0, 0, 0};
  int collected = 0;
  for (const char ch : text) {
    const std::int8_t value = kDecode[static_cast<unsigned char>(ch)];
    if (value < 0) continue;
    group[collected++] = static_cast<unsigned>(value);
    if (collected == 4) {
      out.push_back(static_cast<std::uint8_t>((group[0] * 4 + group[1] / 16) & 0xFF));
      out.push_back(static_cast<std::uint8_t>((group[1] * 16 + group[2] / 4) & 0xFF));
      out.push_back(static_cast<std::uint8_t>((group[2] * 64 + group[3]) & 0xFF));
      collected = 0;
    }
  }
  if (collected >= 2) out.push_back(static_cast<std::uint8_t>((group[0] * 4 + group[1] / 16) & 0xFF));
  if (collected == 3) out.push_back(static_cast<std::uint8_t>((group[1] * 16 + group[2] / 4) & 0xFF));
  return Bytes(std::move(out));
}

std::string base64EncodedString(const Bytes& data) {
  const std::size_t n = data.size();
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t triple = (std::uint32_t{data.data[i]} << 16) | (std::uint32_t{data.data[i + 1]} << 8) |
                                 std::uint32_t{data.data[i + 2]};
    out += kAlphabet[(triple >> 18) & 0x3F];
    out += kAlphabet[(triple >> 12) & 0x3F];
    out += kAlphabet[(triple >> 6) & 0x3F];
    out += kAlphabet[triple & 0x3F];
  }
  if (n - i == 1) {
    const std::uint32_t single = std::uint32_t{data.data[i]} << 16;
    out += kAlphabet[(single >> 18) & 0x3F];
    out += kAlphabet[(single >> 12) & 0x3F];
    out += "==";
  } else if (n - i == 2) {
    const std::uint32_t pair = (std::uint32_t{data.data[i]} << 16) | (std::uint32_t{data.data[i + 1]} << 8);
    out += kAlphabet[(pair >> 18) & 0x3F];
    out += kAlphabet[(pair >> 12) & 0x3F];
    out += kAlphabet[(pair >> 6) & 0x3F];
    out += '=';
  }
  return out;
}

std::string hexString(const Bytes& data) { return hexText(data); }

}  // namespace qv

/*
 * Converts between bytes and hexadecimal or Base64 text, reads UTF-8 code points, and compares or
 * folds ASCII case. A compile-time table maps each byte to its Base64 value. The strict and
 * lenient decoders share appendBase64Group() to turn collected sextets into bytes.
 */
#include "platform/foundation/Codec.h"

#include <string.h>

#include <algorithm>
#include <array>

namespace qv {

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte in the Base64 alphabet, -1 for every other byte ('=' included).
constexpr std::array<std::int8_t, 256> makeBase64Values() {
  // The table is built at compile time: every entry starts at -1, then the 64 alphabet characters
  // get their indexes.
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kBase64Values = makeBase64Values();

// The cast to unsigned char keeps bytes above 0x7F indexing 128..255 rather than a negative
// position.
int base64Value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

// The bytes of a group of `count` (2 to 4) sextets.
void appendBase64Group(std::vector<std::uint8_t>& out, const unsigned (&group)[4], int count) {
  // Two sextets give one byte, three give two and four give three, while zero or one give none.
  // For example, the sextets of "TWE" (19, 22, 4) give 0x4D 0x61, which is "Ma".
  if (count >= 2) out.push_back(static_cast<std::uint8_t>(((group[0] << 2) | (group[1] >> 4)) & 0xFF));
  if (count >= 3) out.push_back(static_cast<std::uint8_t>(((group[1] << 4) | (group[2] >> 2)) & 0xFF));
  if (count >= 4) out.push_back(static_cast<std::uint8_t>(((group[2] << 6) | group[3]) & 0xFF));
}

enum class AtPadding { Skip, Stop };

// Any character outside the alphabet, such as whitespace or line breaks, is skipped. In Stop mode
// the first '=' flushes the partial group and ends decoding, ignoring the rest. In Skip mode '='
// is skipped like other characters, so "TQ==TWE=" reads on past the first padding, whereas Stop
// returns just "M".
Bytes base64DecodeLenient(std::string_view text, AtPadding padding) {
  std::vector<std::uint8_t> out;
  // This reserves room for the largest possible output; skipped characters only leave capacity
  // unused.
  out.reserve((text.size() + 3) / 4 * 3);
  unsigned group[4] = {0, 0, 0, 0};
  int collected = 0;
  for (const char c : text) {
    if (c == '=' && padding == AtPadding::Stop) {
      appendBase64Group(out, group, collected);
      return Bytes(std::move(out));
    }
    const int value = base64Value(c);
    if (value < 0) continue;
    group[collected++] = static_cast<unsigned>(value);
    if (collected == 4) {
      appendBase64Group(out, group, 4);
      collected = 0;
    }
  }
  if (padding == AtPadding::Skip) appendBase64Group(out, group, collected);
  return Bytes(std::move(out));
}

}  // namespace

// --- Hexadecimal ---------------------------------------------------------------------------------

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty text answers true.
bool isHexText(std::string_view text) { return std::all_of(text.begin(), text.end(), isHexDigit); }

void appendHexByte(std::string& out, std::uint8_t byte, HexCase letters) {
  const char* digits = letters == HexCase::Upper ? kUpperDigits : kLowerDigits;
  // The high nibble comes first, for example 0x3C becomes "3c".
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

std::string hexEncode(std::span<const std::uint8_t> bytes, HexCase letters) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) appendHexByte(out, byte, letters);
  return out;
}

void appendHex(SecretString& out, std::span<const std::uint8_t> bytes) {
  out.reserve(out.size() + bytes.size() * 2);
  // Digits are always lowercase and go straight into `out`, with no intermediate std::string
  // holding the text.
  for (const std::uint8_t byte : bytes) out.append(kLowerDigits[byte >> 4]).append(kLowerDigits[byte & 0x0F]);
}

std::optional<Bytes> hexDecode(std::string_view text, std::optional<HexCase> letters) {
  // Odd lengths are refused; empty text decodes to empty Bytes.
  if (text.size() % 2 != 0) return std::nullopt;
  const auto digitValue = [&](char c) {
    // With no case required both cases pass. With Lower, "aB" is refused; with no case given it
    // decodes to 0xAB.
    if (letters == HexCase::Lower && c >= 'A' && c <= 'F') return -1;
    if (letters == HexCase::Upper && c >= 'a' && c <= 'f') return -1;
    return hexDigitValue(c);
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digitValue(text[i]), low = digitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return Bytes(std::move(out));
}

// --- Base64 --------------------------------------------------------------------------------------

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (std::size_t i = 0; i < n; i += 3) {
    const std::size_t left = n - i;
    // Missing bytes of the final group are read as zero. For example, "Ma" with two bytes left
    // gives 0x4D6100, whose sextets 19, 22, 4 encode as "TWE" plus one '='.
    const std::uint32_t triple = (std::uint32_t{bytes[i]} << 16) | (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                 (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
    out += kBase64Alphabet[(triple >> 18) & 0x3F];
    out += kBase64Alphabet[(triple >> 12) & 0x3F];
    out += left > 1 ? kBase64Alphabet[(triple >> 6) & 0x3F] : '=';
    out += left > 2 ? kBase64Alphabet[triple & 0x3F] : '=';
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  return base64Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<Bytes> base64DecodeStrict(std::string_view text) {
  // Empty text decodes to empty Bytes. '=' is accepted only in positions 2 and 3 of the last
  // group, and no data character may follow it, so "TW=E" and "T===" are both refused.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    unsigned group[4] = {0, 0, 0, 0};
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        ++pad;
        continue;
      }
      const int value = base64Value(c);
      if (pad > 0 || value < 0) return std::nullopt;
      group[k] = static_cast<unsigned>(value);
    }
    // The canonical form leaves the bits below the last whole byte at zero; "///=" and "//8=" must
    // not both read as FF FF.
    if ((pad == 1 && (group[2] & 0x03) != 0) || (pad == 2 && (group[1] & 0x0F) != 0)) return std::nullopt;
    // The padding count sets the output size: no padding gives 3 bytes, one '=' gives 2, and two
    // give 1.
    appendBase64Group(out, group, 4 - pad);
  }
  return Bytes(std::move(out));
}

Bytes base64DecodeLenient(std::string_view text) { return base64DecodeLenient(text, AtPadding::Skip); }

Bytes base64DecodeLenientToPadding(std::string_view text) { return base64DecodeLenient(text, AtPadding::Stop); }

bool isBase64Alphabet(std::string_view text) {
  // Only the character set is checked, not length or the placement of '='; empty text answers
  // true.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '=' || base64Value(c) >= 0; });
}

// --- UTF-8 and UTF-16 ----------------------------------------------------------------------------

char32_t nextCodePoint(std::string_view text, std::size_t* pos) {
  // Requires *pos < text.size(). The lead byte sets the length: 0xxxxxxx is 1 byte, 110xxxxx 2,
  // 1110xxxx 3 and 11110xxx 4. A continuation or 0xF8+ lead, a truncated sequence, or a bad
  // continuation yields U+FFFD and advances one byte, so the next call resynchronises. For
  // example, C3 A9 gives U+00E9.
  const std::size_t i = *pos;
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80            ? 1
                             : (lead >> 5) == 0x06  ? 2
                             : (lead >> 4) == 0x0E  ? 3
                             : (lead >> 3) == 0x1E  ? 4
                                                    : 0;
  if (length == 0 || i + length > text.size()) {
    *pos = i + 1;
    return U'\uFFFD';
  }
  char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      *pos = i + 1;
      return U'\uFFFD';
    }
    code = (code << 6) | (next & 0x3F);
  }
  *pos = i + length;
  return code;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  // Code points from U+10000 count as a surrogate pair. For example, "a" followed by U+1F600 gives
  // 3, and each replacement character counts as 1.
  for (std::size_t i = 0; i < text.size();) units += nextCodePoint(text, &i) >= 0x10000 ? 2 : 1;
  return units;
}

// --- ASCII case ----------------------------------------------------------------------------------

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A–Z and a–z change, so non-ASCII bytes, and with them UTF-8 sequences, pass through
// untouched.
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string asciiUppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Comparing sizes first lets std::equal read b only within its bounds.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// Only the text is lowercased, piece by piece, while needles are compared as given, so only
// lowercase needles can match. An empty needle answers true at once, and no needles answer false.
// Consecutive pieces overlap by longest-1 bytes, so a needle straddling a boundary lies whole in
// one piece. For example, pieceBytes 4096 and longest 5 give pieces starting at 0, 4092, 8184 and
// so on, with only one lowercased piece held at a time.
bool containsAnyIgnoringAsciiCase(std::string_view text, std::span<const std::string> needles, std::size_t pieceBytes) {
  std::size_t longest = 0;
  for (const std::string& needle : needles) {
    if (needle.empty()) return true;
    longest = std::max(longest, needle.size());
  }
  if (longest == 0) return false;
  // A piece is widened to at least twice the longest needle, so every step moves forward by at
  // least longest+1 bytes.
  pieceBytes = std::max(pieceBytes, 2 * longest);
  std::string piece;
  for (std::size_t at = 0;; at += pieceBytes - (longest - 1)) {
    piece.assign(text.substr(at, pieceBytes));
    for (char& c : piece) c = asciiLower(c);
    for (const std::string& needle : needles) {
      if (::memmem(piece.data(), piece.size(), needle.data(), needle.size())) return true;
    }
    if (at + pieceBytes >= text.size()) return false;
  }
}

}  // namespace qv

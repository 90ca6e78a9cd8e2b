#pragma once
// Text codings of bytes and small text measures: hexadecimal, Base64, the UTF-16 length of UTF-8 text
// and ASCII case folding. Every place that writes or reads these forms comes here, so that each rule
// exists once.
//
// What: pure functions over their arguments. Nothing is logged, nothing is kept between calls, no
// locale is consulted (case folding and digit classes are ASCII only, whatever the process's locale).
//
// Ownership: results are returned by value and belong to the caller. The forms that take a
// SecretString / SecretBytes output append into the caller's secret and make no other copy of the
// secret bytes (no temporary std::string, no reallocated buffer left unwiped: see Secret.h).
//
// Threads: any thread; no shared state.
//
// Failures: nothing throws except std::bad_alloc. A decoder that can refuse its input says so by an
// empty std::optional (or false for the output-parameter forms); the reason is in the comment of each
// function, and callers phrase their own error texts. The lenient Base64 decoders never refuse.

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Secret.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// --- Hexadecimal -------------------------------------------------------------------------------

// Which letters the hexadecimal digits 10 to 15 are written (or may be read) as.
enum class HexCase {
  Lower,  // a-f
  Upper,  // A-F
};

// The value 0-15 of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
int hexDigitValue(char c);
// True when `c` is one of 0-9, a-f, A-F.
inline bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }
// True when every byte of `text` is a hexadecimal digit of either case (the empty text included).
bool isHexText(std::string_view text);

// Appends the two digits of `byte`, high nibble first, in the given letter case.
void appendHexByte(std::string& out, std::uint8_t byte, HexCase letters = HexCase::Lower);
// Two digits per byte, in byte order ({0x00, 0xAB} -> "00ab"); "" for no bytes.
std::string hexEncode(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::Lower);
inline std::string hexEncode(const Bytes& bytes, HexCase letters = HexCase::Lower) {
  return hexEncode(std::span<const std::uint8_t>(bytes.data), letters);
}
// The lower-case digits of `bytes` appended to a secret. The secret is reserved to its final size
// first, so it does not reallocate while digits go in.
void appendHex(SecretString& out, std::span<const std::uint8_t> bytes);

// Strict decoding: the bytes of `text` read as pairs of digits, high nibble first. Refused (nullopt)
// when the length is odd or any byte is not a hexadecimal digit; with `letters` HexCase::Lower an
// upper-case A-F is refused too (for forms that are written in lower case only and read back as
// written). With no `letters`, either case is accepted. The empty text gives no bytes.
std::optional<Bytes> hexDecode(std::string_view text, std::optional<HexCase> letters = std::nullopt);

// --- Base64 (standard alphabet A-Z a-z 0-9 + /, padding '=') ------------------------------------

// The padded Base64 text of `bytes` on one line: 4 * ceil(n / 3) characters, no line breaks
// whatever the length; "" for no bytes.
std::string base64Encode(std::span<const std::uint8_t> bytes);
inline std::string base64Encode(const Bytes& bytes) { return base64Encode(std::span<const std::uint8_t>(bytes.data)); }
// The same for the bytes of a text (any bytes, NUL included).
std::string base64Encode(std::string_view bytes);

// Strict decoding: accepts exactly the texts base64Encode writes, one text per byte string. Refused
// (nullopt) for a length that is not a multiple of four, any byte outside the alphabet (white space
// and line breaks included), padding anywhere but in the last one or two places of the last group,
// and bits below the last whole byte that are not zero ("//8=" is FF FF; "///=" is refused). The
// empty text gives no bytes.
std::optional<Bytes> base64DecodeStrict(std::string_view text);

// Lenient decoding, skipping everything: every byte outside the alphabet is passed over, '=' included
// (white space, line breaks, other characters, non-ASCII bytes; padding carries no meaning and never
// stops decoding). The alphabet characters are taken four at a time as three bytes; at the end a
// group of two characters gives one byte, a group of three two bytes, a lone character nothing.
// Never refuses: a text without alphabet characters gives no bytes.
Bytes base64DecodeLenient(std::string_view text);

// Lenient decoding that stops at padding: bytes outside the alphabet other than '=' are passed over;
// the first '=' ends the input, and the group begun before it gives what its characters carry (two
// characters one byte, three two bytes). Without '=', an incomplete group at the end is dropped.
// Never refuses.
Bytes base64DecodeLenientToPadding(std::string_view text);

// True when `text` holds only alphabet characters and '=' (the empty text included); says nothing
// about length or where the padding stands.
bool isBase64Alphabet(std::string_view text);

// --- UTF-8 and UTF-16 --------------------------------------------------------------------------

// The code point of the UTF-8 sequence at text[*pos], advancing *pos past it. A byte that does not
// start a sequence (a stray continuation byte, F8-FF), a sequence cut short by the end of the text, or
// a lead byte whose continuation bytes are not all 10xxxxxx reads as U+FFFD and advances by one byte,
// so that every malformed byte counts as one character. A well-formed shape is not checked further:
// overlong forms, surrogates and values beyond U+10FFFF read as what their bits say.
// Requires *pos < text.size().
char32_t nextCodePoint(std::string_view text, std::size_t* pos);

// The length of UTF-8 text in UTF-16 code units: two for each code point from U+10000 up, one for
// every other code point, and one for each malformed byte (as nextCodePoint reads it).
std::size_t utf16Length(std::string_view text);

// --- ASCII case ----------------------------------------------------------------------------------
// ASCII only: A-Z and a-z change, every other byte (UTF-8 included) stays as it is, whatever the
// process's locale. For protocol texts: schemes, header names, keywords, file extensions.

char asciiLower(char c);
char asciiUpper(char c);
std::string asciiLowercase(std::string_view text);
std::string asciiUppercase(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

// Whether `text` holds any of `needles` in any ASCII letter case. Each needle is given in lower case; an
// empty one is held by every text. The text is lowered `pieceBytes` at a time (raised to twice the
// longest needle when that is more), the pieces overlapping by the longest needle less one byte so that
// a needle across two pieces is whole in one: a text of megabytes is never copied whole.
bool containsAnyIgnoringAsciiCase(std::string_view text, std::span<const std::string> needles,
                                  std::size_t pieceBytes = std::size_t{16} << 10);

}  // namespace qv

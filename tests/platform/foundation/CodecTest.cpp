#include "platform/foundation/Codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using namespace std::string_literals;

Bytes bytesOf(const std::string& text) { return Bytes::fromString(text); }

std::string printable(const std::string& text) { return testing::PrintToString(text); }

// --- Hexadecimal -------------------------------------------------------------------------------

TEST(Codec, HexDigitValueKnowsOnlyTheSixteenDigitsOfEitherCase) {
  struct Case {
    char c;
    int value;
  };
  // The neighbours of each digit range ('/', ':', '@', 'G', '`', 'g') are where an off-by-one shows.
  const Case cases[] = {{'0', 0},  {'9', 9},   {'a', 10},   {'f', 15}, {'A', 10}, {'F', 15},
                        {'/', -1}, {':', -1},  {'@', -1},   {'G', -1}, {'`', -1}, {'g', -1},
                        {' ', -1}, {'\0', -1}, {'\xC3', -1}, {'x', -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(std::string(1, c.c)));
    EXPECT_EQ(hexDigitValue(c.c), c.value);
    EXPECT_EQ(isHexDigit(c.c), c.value >= 0);
  }
}

TEST(Codec, HexTextIsOnlyDigitsOfEitherCase) {
  struct Case {
    std::string text;
    bool hex;
  };
  const Case cases[] = {{"", true},          {"0123456789abcdefABCDEF", true}, {"0x1f", false},
                        {"12 34", false},    {"12\n", false},                  {"0\0"s, false},
                        {"ab\xC3\xA9", false}};
  for (const auto& c : cases) EXPECT_EQ(isHexText(c.text), c.hex) << printable(c.text);
}

TEST(Codec, HexEncodeWritesTwoDigitsPerByteInTheAskedCase) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{0x00}, "00", "00"},
      {{0x00, 0xAB, 0x0F, 0xF0, 0xFF}, "00ab0ff0ff", "00AB0FF0FF"},
      {{0x7F, 0x80, 0x09, 0xA0}, "7f8009a0", "7F8009A0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lower);
    EXPECT_EQ(hexEncode(Bytes(c.bytes)), c.lower);
    EXPECT_EQ(hexEncode(Bytes(c.bytes), HexCase::Upper), c.upper);
    std::string appended = "%";
    for (std::uint8_t byte : c.bytes) appendHexByte(appended, byte, HexCase::Upper);
    EXPECT_EQ(appended, "%" + c.upper);
  }
}

TEST(Codec, AppendHexToASecretAddsToWhatIsThereWithoutMovingAReservedBuffer) {
  const std::uint8_t key[] = {0x00, 0x9A, 0xFF, 0x10};
  SecretString text;
  text.reserve(2 + 2 * sizeof key + 1);
  text.append("x'");
  const char* buffer = text.c_str();
  appendHex(text, key);
  text.append('\'');
  EXPECT_EQ(text.view(), "x'009aff10'");
  // A move would leave a copy of the digits in freed memory: the reserved buffer is the one used.
  EXPECT_EQ(text.c_str(), buffer);

  SecretString empty;
  appendHex(empty, {});
  EXPECT_TRUE(empty.empty());
}

TEST(Codec, HexDecodeIsStrictAboutLengthDigitsAndTheAskedCase) {
  struct Case {
    std::string text;
    std::optional<std::string> eitherCase;  // nullopt: refused
    bool lowerOnlyAccepts;
    bool upperOnlyAccepts;
  };
  const Case cases[] = {
      {"", ""s, true, true},
      {"00ab7f", "\x00\xAB\x7F"s, true, false},
      {"00AB7F", "\x00\xAB\x7F"s, false, true},
      {"aB", "\xAB"s, false, false},  // mixed letters
      {"0123456789", "\x01\x23\x45\x67\x89"s, true, true},
      {"0", std::nullopt, false, false},      // odd length
      {"abc", std::nullopt, false, false},    // odd length, all digits
      {"0g", std::nullopt, false, false},     // not a digit
      {"zz", std::nullopt, false, false},
      {" 0", std::nullopt, false, false},     // no white space
      {"0a\n", std::nullopt, false, false},
      {"0\0"s, std::nullopt, false, false},   // embedded NUL
      {"0x1f", std::nullopt, false, false},   // no prefix
      {"\xC3\xA9", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.text));
    const auto decoded = hexDecode(c.text);
    ASSERT_EQ(decoded.has_value(), c.eitherCase.has_value());
    if (decoded) {
      EXPECT_EQ(decoded->toString(), *c.eitherCase);
      EXPECT_EQ(hexEncode(*decoded, HexCase::Upper), asciiUppercase(c.text));
    }
    EXPECT_EQ(hexDecode(c.text, HexCase::Lower).has_value(), c.lowerOnlyAccepts);
    EXPECT_EQ(hexDecode(c.text, HexCase::Upper).has_value(), c.upperOnlyAccepts);
  }
}

// --- Base64 ------------------------------------------------------------------------------------

TEST(Codec, Base64EncodeIsPaddedOnOneLine) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"M", "TQ=="},
      {"Ma", "TWE="},
      {"Man", "TWFu"},
      {"\xFB\xFF\xBF", "+/+/"},
      {"\0"s, "AA=="},
      {"a\0b"s, "YQBi"},
      {"\xFF\xFF", "//8="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.bytes));
    EXPECT_EQ(base64Encode(std::string_view(c.bytes)), c.text);
    EXPECT_EQ(base64Encode(bytesOf(c.bytes)), c.text);
  }
  // 60 bytes is past the 57 after which line-wrapping encoders break: still one line.
  const std::string sixty = base64Encode(std::string(60, 'Z'));
  EXPECT_EQ(sixty.size(), 80u);
  EXPECT_EQ(sixty.find('\n'), std::string::npos);
  EXPECT_EQ(base64DecodeStrict(sixty)->toString(), std::string(60, 'Z'));
}

// One table for the three decoders, so that each row shows where they part.
TEST(Codec, Base64DecodersDifferOnlyWhereTheirContractsSay) {
  struct Case {
    std::string text;
    std::optional<std::string> strict;  // nullopt: refused
    std::string lenient;                // skips everything outside the alphabet, '=' included
    std::string toPadding;              // stops at the first '='
  };
  const Case cases[] = {
      {"", ""s, "", ""},
      {"TWFu", "Man"s, "Man", "Man"},
      {"TQ==", "M"s, "M", "M"},
      {"TWE=", "Ma"s, "Ma", "Ma"},
      {"AA==", "\0"s, "\0"s, "\0"s},
      {"YQBi", "a\0b"s, "a\0b"s, "a\0b"s},
      {"//8=", "\xFF\xFF"s, "\xFF\xFF", "\xFF\xFF"},
      // Missing or short padding: the skipping decoder keeps an incomplete group at the end; the one
      // that stops at padding keeps it only when a '=' ends it.
      {"TQ", std::nullopt, "M", ""},
      {"TWE", std::nullopt, "Ma", ""},
      {"T", std::nullopt, "", ""},
      {"TQ=", std::nullopt, "M", "M"},
      // White space and line breaks.
      {"TW Fu", std::nullopt, "Man", "Man"},
      {"TWFu\r\nTWFu\n", std::nullopt, "ManMan", "ManMan"},
      // Padding that is not at the end.
      {"TQ==TWFu", std::nullopt, "M\x04\xD6\x16"s, "M"},
      {"TWFu=TWFu", std::nullopt, "ManMan", "Man"},
      {"TQ=A", std::nullopt, "M\x00"s, "M"},
      {"=TWFu", std::nullopt, "Man", ""},
      {"T===", std::nullopt, "", ""},
      {"====", std::nullopt, "", ""},
      // Characters outside the alphabet: the URL-safe letters, other ASCII, non-ASCII, NUL.
      {"TW-u", std::nullopt, "Mk", ""},
      {"-_-_", std::nullopt, "", ""},
      {"TW*Fu!", std::nullopt, "Man", "Man"},
      {"\xC3\xA9TWFu", std::nullopt, "Man", "Man"},
      {"TW\0Fu"s, std::nullopt, "Man", "Man"},
      // Bits below the last whole byte that are not zero: one text per byte string when strict.
      {"TR==", std::nullopt, "M", "M"},
      {"///=", std::nullopt, "\xFF\xFF", "\xFF\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.text));
    const auto strict = base64DecodeStrict(c.text);
    ASSERT_EQ(strict.has_value(), c.strict.has_value());
    if (strict) {
      EXPECT_EQ(strict->toString(), *c.strict);
      EXPECT_EQ(base64Encode(*strict), c.text);  // what strict takes is exactly what encoding writes
    }
    EXPECT_EQ(base64DecodeLenient(c.text).toString(), c.lenient);
    EXPECT_EQ(base64DecodeLenientToPadding(c.text).toString(), c.toPadding);
  }
}

TEST(Codec, Base64RoundTripsEveryLengthAroundAGroup) {
  for (std::size_t length = 0; length <= 10; ++length) {
    SCOPED_TRACE(length);
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>(0xF7 - 37 * i);
    const std::string text = base64Encode(bytes);
    EXPECT_EQ(base64DecodeStrict(text)->toString(), bytes);
    EXPECT_EQ(base64DecodeLenient(text).toString(), bytes);
    EXPECT_EQ(base64DecodeLenientToPadding(text).toString(), bytes);
  }
}

TEST(Codec, Base64AlphabetCheckSaysNothingOfLengthOrPadding) {
  struct Case {
    std::string text;
    bool alphabet;
  };
  const Case cases[] = {{"", true},           {"AZaz09+/", true},  {"=", true},       {"T=Q", true},
                        {"TW Fu", false},     {"TWFu\n", false},   {"TW-u", false},   {"TW_u", false},
                        {"TW\0u"s, false},    {"\xC3\xA9", false}};
  for (const auto& c : cases) EXPECT_EQ(isBase64Alphabet(c.text), c.alphabet) << printable(c.text);
}

// --- UTF-8 and UTF-16 --------------------------------------------------------------------------

TEST(Codec, Utf16LengthCountsSupplementaryCharactersTwiceAndEachMalformedByteOnce) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t units;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"ASCII", "abc", 3},
      {"embedded NUL", "a\0b"s, 3},
      {"two-byte", "\xC3\xA4", 1},
      {"three-byte", "\xE2\x82\xAC", 1},
      {"four-byte: a surrogate pair", "\xF0\x9F\x94\x91", 2},
      {"mixed", "a\xC3\xA4\xF0\x9F\x94\x91", 4},
      {"highest code point", "\xF4\x8F\xBF\xBF", 2},
      {"stray continuation byte", "\x80", 1},
      {"truncated two-byte", "\xC3", 1},
      {"truncated four-byte: three malformed bytes", "\xF0\x9F\x94", 3},
      {"bad continuation: E2 malformed, then ( and A1", "\xE2\x28\xA1", 3},
      {"F8 and FF start nothing", "\xF8\xFF", 2},
      {"surrogate halves encoded one by one read as two characters", "\xED\xA0\xBD\xED\xB8\x80", 2},
      {"overlong four-byte form of NUL", "\xF0\x80\x80\x80", 1},
      {"four-byte form beyond U+10FFFF", "\xF4\x90\x80\x80", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf16Length(c.text), c.units);
  }
}

TEST(Codec, NextCodePointReadsMalformedBytesAsReplacementOneByOne) {
  struct Case {
    std::string text;
    std::vector<char32_t> codePoints;
  };
  const Case cases[] = {
      {"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {U'A', 0xE9, 0x20AC, 0x1F600}},
      {"\xC3(", {0xFFFD, U'('}},
      {"\xE2\x82", {0xFFFD, 0xFFFD}},
      {"\xC0\xAF", {0x2F}},  // an overlong form reads as its bits
      {"\x80\xBF", {0xFFFD, 0xFFFD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.text));
    std::vector<char32_t> read;
    for (std::size_t i = 0; i < c.text.size();) read.push_back(nextCodePoint(c.text, &i));
    EXPECT_EQ(read, c.codePoints);
  }
}

// --- ASCII case ----------------------------------------------------------------------------------

TEST(Codec, AsciiCaseFoldingChangesOnlyAsciiLetters) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"MiXeD 123", "mixed 123", "MIXED 123"},
      // The neighbours of the letter ranges stay.
      {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      {"a\0B"s, "a\0b"s, "A\0B"s},
      // UTF-8 "Éé" and the single bytes of Latin-1 letters are not ASCII: they stay as they are.
      {"\xC3\x89\xC3\xA9", "\xC3\x89\xC3\xA9", "\xC3\x89\xC3\xA9"},
      {"\xC0\xC4\xDE\xE0\xE4\xFE", "\xC0\xC4\xDE\xE0\xE4\xFE", "\xC0\xC4\xDE\xE0\xE4\xFE"},
      {"I i", "i i", "I I"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.text));
    EXPECT_EQ(asciiLowercase(c.text), c.lower);
    EXPECT_EQ(asciiUppercase(c.text), c.upper);
    std::string lower, upper;
    for (char ch : c.text) lower += asciiLower(ch), upper += asciiUpper(ch);
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(upper, c.upper);
    EXPECT_TRUE(equalsIgnoringAsciiCase(c.lower, c.upper));
  }
}

// A needle is found wherever it stands, in any letter case, also across the end of a piece of the
// scan: every place of each needle in a text many pieces long, with pieces of every small size.
TEST(Codec, ANeedleIsFoundAcrossEveryPieceOfTheScan) {
  const std::vector<std::string> needles{"secret", "pin"};
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{12}, std::size_t{13}, std::size_t{64}}) {
    for (const std::string written : {"secret", "SeCrEt", "PIN"}) {
      for (std::size_t at = 0; at + written.size() <= 60; ++at) {
        std::string text(60, '.');
        text.replace(at, written.size(), written);
        SCOPED_TRACE(text + ", pieces of " + std::to_string(piece));
        EXPECT_TRUE(containsAnyIgnoringAsciiCase(text, needles, piece));
      }
    }
    SCOPED_TRACE(piece);
    // Halves of a needle in two places, other letters, and bytes beyond ASCII are no needle.
    for (const std::string& text :
         std::vector<std::string>{std::string(60, '.'), "secre.ecret pi.in", "s\xC3\xA9" "cret", "SECRE", ""}) {
      EXPECT_FALSE(containsAnyIgnoringAsciiCase(text, needles, piece)) << text;
    }
  }
  EXPECT_FALSE(containsAnyIgnoringAsciiCase("secret", {}));
  EXPECT_TRUE(containsAnyIgnoringAsciiCase("", std::vector<std::string>{""}));
}

}  // namespace
}  // namespace qv::test

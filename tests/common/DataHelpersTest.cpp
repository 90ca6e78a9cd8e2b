/*
 * Checks the base64 codec and hexString. The decoder keeps only the 64 alphabet characters, so
 * padding and foreign bytes are ignored wherever they stand. It drops a lone trailing character
 * and decodes a trailing pair or triple as if padded. The encoder pads and never breaks lines.
 * Beyond the fixed cases, seeded random buffers and noisy texts are checked against a second codec
 * built on OpenSSL's block functions, after the same filtering.
 */
#include "common/DataHelpers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <ostream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// The standard alphabet has no '=', so referenceDecode drops padding like any other foreign byte.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- a second implementation to check against ------------------------------------------------

std::string referenceEncode(const Bytes& data) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group, plus a terminating NUL. For 4
  // bytes that is (4 + 2) / 3 = 2 groups, 8 characters and 9 slots. The resize to the returned
  // count removes the NUL.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.bytes(),
                                static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Decodes the alphabet characters of `text` the way the decoder must: everything else dropped,
// a trailing lone character ignored, a trailing two or three completed with padding.
Bytes referenceDecode(const std::string& text) {
  std::string clean;
  for (char c : text) {
    if (kAlphabet.find(c) != std::string::npos && c != '\0') clean += c;
  }
  // A single leftover character carries only 6 bits, less than a byte, so it is discarded: "TWFuT"
  // decodes as "TWFu".
  if (clean.size() % 4 == 1) clean.pop_back();
  std::size_t padding = 0;
  // The block decoder needs whole groups, so "TQ" becomes "TQ==" and two padding characters are
  // counted for trimming.
  while (clean.size() % 4 != 0) {
    clean += '=';
    ++padding;
  }
  // Room for 3 bytes per 4-character group, padding included.
  std::vector<std::uint8_t> out(clean.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()));
  // EVP_DecodeBlock returns a negative count when it rejects the input.
  EXPECT_GE(n, 0) << clean;
  out.resize(out.size() - padding);  // the block decoder writes padding as zero bytes
  return Bytes(std::move(out));
}

// Draws n uniform bytes from the caller's generator, so a seeded test sees the same buffers on
// every run.
Bytes randomBytes(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(byte(rng));
  return Bytes(std::move(out));
}

// ---- table cases ------------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  std::string text;
  std::string bytes;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }


class Base64Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decoding, TakesAlphabetCharactersAndSkipsEverythingElse) {
  EXPECT_EQ(dataFromBase64String(GetParam().text).toString(), GetParam().bytes);
}

// In paddingDoesNotStop the '=' is skipped, so "TQ==TQ==" decodes as the single group "TQTQ",
// giving 4d 04 d0. In highBitsOfLastValueDropped, T and R give 010011 010001; the first 8 bits
// make 'M' and the leftover 0001 is dropped.
INSTANTIATE_TEST_SUITE_P(
    DataHelpers, Base64Decoding,
    ::testing::Values(DecodeCase{"fullGroup", "TWFu", "Man"},
                      DecodeCase{"onePadding", "TWE=", "Ma"},
                      DecodeCase{"twoPadding", "TQ==", "M"},
                      DecodeCase{"unpaddedPair", "TQ", "M"},
                      DecodeCase{"unpaddedTriple", "TWE", "Ma"},
                      DecodeCase{"trailingLineBreak", "TWFu\n", "Man"},
                      DecodeCase{"innerLineBreak", "TW\nFu", "Man"},
                      DecodeCase{"crlfAndSpaces", " T W\r\nF u ", "Man"},
                      DecodeCase{"nonAsciiSkipped", "T\xc3\xa9WFu", "Man"},
                      DecodeCase{"urlAlphabetSkipped", "TW-Fu_", "Man"},
                      DecodeCase{"paddingDoesNotStop", "TQ==TQ==", "\x4d\x04\xd0"},
                      DecodeCase{"leadingPadding", "==TWFu", "Man"},
                      DecodeCase{"loneCharacter", "T", ""},
                      DecodeCase{"fiveCharacters", "TWFuT", "Man"},
                      DecodeCase{"lonePadding", "=", ""},
                      DecodeCase{"empty", "", ""},
                      DecodeCase{"noAlphabet", "!@#$ %^&*()\n\t=", ""},
                      DecodeCase{"embeddedNul", std::string("TW\0Fu", 5), "Man"},
                      DecodeCase{"highBitsOfLastValueDropped", "TR", "M"},
                      DecodeCase{"allBitsSet", "////", "\xff\xff\xff"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataHelpers, EncodingIsPaddedAndOnOneLine) {
  EXPECT_EQ(base64EncodedString(Bytes()), "");
  EXPECT_EQ(base64EncodedString(Bytes::fromString("M")), "TQ==");
  EXPECT_EQ(base64EncodedString(Bytes::fromString("Ma")), "TWE=");
  EXPECT_EQ(base64EncodedString(Bytes::fromString("Man")), "TWFu");
  // 0xfb 0xff 0xbf split into the 6-bit values 62 63 62 63, the two non-letter alphabet
  // characters.
  EXPECT_EQ(base64EncodedString(Bytes(std::vector<std::uint8_t>{0xfb, 0xff, 0xbf})), "+/+/");

  // 60 bytes give exactly 80 characters, and no line break is inserted however long the text
  // grows.
  const std::string sixty = base64EncodedString(Bytes(std::vector<std::uint8_t>(60, 0x5a)));
  EXPECT_EQ(sixty.size(), 80u);
  EXPECT_EQ(sixty.find_first_of("\r\n"), std::string::npos);
  const std::string large = base64EncodedString(Bytes(std::vector<std::uint8_t>(3000, 1)));
  EXPECT_EQ(large.size(), 4000u);
  EXPECT_EQ(large.find_first_of("\r\n"), std::string::npos);
}

// ---- against the second implementation ---------------------------------------------------------

TEST(DataHelpers, Base64MatchesAnIndependentCodecOnRandomBuffers) {
  // A fixed seed makes every run draw the same buffers, so a failure can be repeated. The lengths
  // 0 to 200 cover each remainder of the length modulo 3 many times.
  std::mt19937 rng(20261214);
  for (std::size_t length = 0; length <= 200; ++length) {
    for (int round = 0; round < 5; ++round) {
      const Bytes data = randomBytes(rng, length);
      const std::string encoded = base64EncodedString(data);
      ASSERT_EQ(encoded, referenceEncode(data)) << "length " << length;
      ASSERT_EQ(dataFromBase64String(encoded), data) << encoded;
      // The reference decoder must read the encoder's output too, which shows that both codecs
      // agree in both directions.
      ASSERT_EQ(referenceDecode(encoded), data) << encoded;
    }
  }
}

TEST(DataHelpers, Base64DecodingSkipsForeignBytesWhereverTheyStand) {
  std::mt19937 rng(7);
  // Every byte value that is not in the alphabet, ASCII or not.
  std::string foreign;
  // Every byte outside the alphabet: '=', NUL, white space, other punctuation and all bytes from
  // 0x80 up.
  for (int b = 0; b < 256; ++b) {
    if (kAlphabet.find(static_cast<char>(b)) == std::string::npos) foreign += static_cast<char>(b);
  }
  std::uniform_int_distribution<std::size_t> pickForeign(0, foreign.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  for (std::size_t length = 0; length <= 120; ++length) {
    const Bytes data = randomBytes(rng, length);
    const std::string clean = base64EncodedString(data);
    std::string noisy;
    for (char c : clean) {
      while (percent(rng) < 30) noisy += foreign[pickForeign(rng)];
      noisy += c;
    }
    while (percent(rng) < 30) noisy += foreign[pickForeign(rng)];
    // The noise can include '=', so padding may land before, between or after groups and must
    // still be ignored.
    ASSERT_EQ(dataFromBase64String(noisy), data) << "length " << length;

    // Padding is optional: the same bytes come back without it.
    std::string unpadded = clean;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    ASSERT_EQ(dataFromBase64String(unpadded), data) << unpadded;
  }
}

// Arbitrary bytes of any length up to 90, including lengths that leave one alphabet character
// over, must decode the same way in both decoders.
TEST(DataHelpers, Base64DecodingOfArbitraryTextMatchesTheReference) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> length(0, 90);
  for (int round = 0; round < 2000; ++round) {
    std::string text(length(rng), '\0');
    for (auto& c : text) c = static_cast<char>(byte(rng));
    ASSERT_EQ(dataFromBase64String(text), referenceDecode(text)) << "round " << round;
  }
}

// Two lowercase hex digits per byte, high nibble first; an empty buffer gives an empty text.
TEST(DataHelpers, HexStringGivesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hexString(Bytes(std::vector<std::uint8_t>{0x00, 0xAB})), "00ab");
  EXPECT_EQ(hexString(Bytes(std::vector<std::uint8_t>{0x0f, 0xf0, 0x7f, 0x80, 0xff})), "0ff07f80ff");
  EXPECT_EQ(hexString(Bytes()), "");
}

}  // namespace
}  // namespace qv::test

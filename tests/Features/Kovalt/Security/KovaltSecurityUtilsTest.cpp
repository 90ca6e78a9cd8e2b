// The store's stand-alone AES utilities against vectors made with the openssl command-line tool.
//
// Vectors: K=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f,
// IV=0f0e0d0c0b0a09080706050403020100, and u16 TEXT = FF FE then TEXT in UTF-16LE:
//   u16 hello | openssl enc -aes-256-cbc -K $K -iv $IV | base64 -w0
//   u16 legacy | openssl enc -aes-256-cbc -K $(printf %s ${K:0:32} | xxd -p) -iv $IV | base64 -w0
//   u16 both | openssl enc -aes-256-cbc -K $K -iv d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2 | base64 -w0

#include "Features/Kovalt/Security/KovaltSecurityUtils.h"

#include "platform/foundation/Error.h"
#include "tests/support/ExpectRaises.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv::test {
namespace {

// True for exactly `digits` lower-case hexadecimal digits.
bool isLowerHex(const std::string& text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// `text` written `times` times over.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kIV = "0f0e0d0c0b0a09080706050403020100";

TEST(KovaltSecurityUtilsTest, EncryptionMatchesOpenssl) {
  EXPECT_EQ(KovaltSecurityUtils::_encryptWithKey(kKey, "hello", kIV, false), "zTxnZD1GzPYfdq2mXuQG5Q==");
  EXPECT_EQ(KovaltSecurityUtils::_decryptWithKey(kKey, "zTxnZD1GzPYfdq2mXuQG5Q==", kIV, false, false), "hello");
  std::string wrapped = KovaltSecurityUtils::_encryptWithKey(kKey, "h\xC3\xA9llo", kIV, true);
  EXPECT_EQ(KovaltSecurityUtils::_decryptWithKey(kKey, wrapped, kIV, true, true), "h\xC3\xA9llo");
  // Decoded bytes that are no UTF-8 text give no text.
  std::string notText = KovaltSecurityUtils::_encryptWithKey(kKey, "\xFF\xFE\x80", kIV, true);
  EXPECT_EQ(KovaltSecurityUtils::_decryptWithKey(kKey, notText, kIV, false, true), "//6A");
  EXPECT_EQ(KovaltSecurityUtils::_decryptWithKey(kKey, notText, kIV, true, true), std::nullopt);
}

TEST(KovaltSecurityUtilsTest, DecryptionFallsBackToTheLegacyConversions) {
  // Key taken as its own text (first 32 bytes used), IV converted correctly.
  EXPECT_EQ(KovaltSecurityUtils::_decryptWithKey(kKey, "OLnuj4/5D3VrCfjZRFvoqQ==", kIV, false, false), "legacy");
  // IV of the low byte of its leading integer: 1234567890 = 0x499602D2.
  const std::string legacyIV = "1234567890abcdef1234567890abcdef";
  EXPECT_EQ(KovaltSecurityUtils::_getNativeIVFromHexString(legacyIV, false), Bytes(std::vector<std::uint8_t>(16, 0xD2)));
  EXPECT_EQ(KovaltSecurityUtils::_decryptWithKey(kKey, "ZbCFNTPhow/u+JeHDGCWoA==", legacyIV, false, false), "both");
  // The single attempt with the correct conversions does not read it.
  EXPECT_EQ(KovaltSecurityUtils::_decryptWithKey(kKey, "OLnuj4/5D3VrCfjZRFvoqQ==", kIV, true, true, false), std::nullopt);
}

TEST(KovaltSecurityUtilsTest, KeyAndIVConversions) {
  EXPECT_EQ(KovaltSecurityUtils::_getNativeKeyFromHexString(kKey, true).size(), 32u);
  EXPECT_EQ(KovaltSecurityUtils::_getNativeKeyFromHexString(kKey, false), Bytes::fromString(kKey));
  EXPECT_EQ(KovaltSecurityUtils::_getNativeIVFromHexString(kIV, true).data.front(), 0x0f);
  EXPECT_EQ(KovaltSecurityUtils::_getNativeIVFromHexString("abcdef" + std::string(26, '0'), false),
            Bytes(std::vector<std::uint8_t>(16, 0)));  // no leading integer
}

TEST(KovaltSecurityUtilsTest, FailuresRaiseTheirLabels) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* label;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"short IV", [] { KovaltSecurityUtils::_getNativeIVFromHexString("00", true); }, "ERROR",
       "IV must be 32 hex characters or 16 bytes (128 bits)"},
      {"short key", [] { KovaltSecurityUtils::_getNativeKeyFromHexString("00", true); }, "ERROR",
       "Key must be 64 hex characters or 32 bytes (256 bits)"},
      // Lengths count characters: 16 two-byte characters are 32 bytes but no 32-character text, and
      // 32 two-byte characters are 64 bytes but no 64-character key.
      {"IV of 32 bytes in 16 characters", [] { KovaltSecurityUtils::_getNativeIVFromHexString(repeated("\xC3\xA9", 16), true); },
       "ERROR", "IV must be 32 hex characters or 16 bytes (128 bits)"},
      {"key of 64 bytes in 32 characters", [] { KovaltSecurityUtils::_getNativeKeyFromHexString(repeated("\xC3\xA9", 32), false); },
       "ERROR", "Key must be 64 hex characters or 32 bytes (256 bits)"},
      {"no rounds", [] { KovaltSecurityUtils::_generateKeyWithPassword("p", "s", 0); }, "KEYGEN_ERROR",
       "Number of iterations must greater than 0"},
      {"empty text", [] { KovaltSecurityUtils::_encryptWithKey(kKey, "", kIV, false); }, "ENCRYPT_ERROR",
       "Cannot encrypt empty/nil plaintext"},
      {"empty key", [] { KovaltSecurityUtils::_encryptWithKey("", "t", kIV, false); }, "ENCRYPT_ERROR",
       "Cannot work with an empty/nil key"},
      {"empty IV", [] { KovaltSecurityUtils::_encryptWithKey(kKey, "t", "", false); }, "ENCRYPT_ERROR",
       "Cannot encrypt with empty/nil iv"},
      {"empty cipher", [] { KovaltSecurityUtils::_decryptWithKey(kKey, "", kIV, false, false); }, "DECRYPT_ERROR",
       "Cannot decrypt empty/nil cipher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRaises(c.call, c.label, c.reason);
  }
}

TEST(KovaltSecurityUtilsTest, Base64Forms) {
  const Bytes data(std::vector<std::uint8_t>{0xfb, 0xff, 0xfe, 0x41});
  EXPECT_EQ(KovaltSecurityUtils::_base64StringFromData(data, 1, false), "+//+QQ==");
  EXPECT_EQ(KovaltSecurityUtils::_base64StringFromData(data, 1, true), "-__-QQ==");
  EXPECT_EQ(KovaltSecurityUtils::_base64StringFromData(Bytes(), 0, false), "");

  struct Case {
    std::optional<std::string> text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ""},  {"QUJD", "ABC"},        {"QU JD\n", "ABC"},  {"QUI=", "AB"},
      {"QQ==", "A"},       {"QQ==QUJD", "A"},      {"QUJDQQ", "ABC"},   {"Q*U*J*D", "ABC"},
  };
  for (const auto& c : cases) EXPECT_EQ(KovaltSecurityUtils::base64DataFromString(c.text).toString(), c.bytes) << c.text.value_or("(null)");

  EXPECT_TRUE(KovaltSecurityUtils::_isBase64Encoded("ab+/=="));
  EXPECT_FALSE(KovaltSecurityUtils::_isBase64Encoded("ab-_"));
  EXPECT_TRUE(isLowerHex(KovaltSecurityUtils::generateRandomStringWithBytes(16).value(), 32));
}

}  // namespace
}  // namespace qv::test

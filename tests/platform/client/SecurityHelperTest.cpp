// The client's security helper against vectors made independently with the openssl command-line tool.

#include "platform/client/SecurityHelper.h"

#include "platform/foundation/Error.h"
#include "tests/support/ExpectRaises.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace qv::test {
namespace {

// True for exactly `digits` lower-case hexadecimal digits.
bool isLowerHex(const std::string& text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.data.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const std::string kSalt = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kDPK = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Made with:
//   openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:password -kdfopt salt:$SALT -kdfopt iter:10000 PBKDF2
// with SALT=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef (the 64 characters as text).
const std::string kWrappingKey = "5e266d685e3441dfdadb46cfadaf82ee19d3a0f8474ef57af17ac39ef56b071f";

// The wrapped DPK with encryption salt 0102030405060708, HMAC salt 1112131415161718 and IV
// 202122232425262728292a2b2c2d2e2f, made with (K = kWrappingKey, PT = FF FE then kDPK in UTF-16LE):
//   EK=$(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:$K -kdfopt hexsalt:0102030405060708
//        -kdfopt iter:10000 PBKDF2 | tr -d :)
//   MK=$(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:$K -kdfopt hexsalt:1112131415161718
//        -kdfopt iter:10000 PBKDF2 | tr -d :)
//   CT=$(echo -n $PT | xxd -r -p | openssl enc -aes-256-cbc -K $EK -iv 202122232425262728292a2b2c2d2e2f | xxd -p)
//   HDR=0301 0102030405060708 1112131415161718 202122232425262728292a2b2c2d2e2f (without the blanks)
//   MAC=$(echo -n $HDR$CT | xxd -r -p | openssl mac -digest SHA256 -macopt hexkey:$MK HMAC)
//   echo -n $HDR$CT$MAC | xxd -r -p | base64 -w0
const std::string kWrappedDPK =
    "AwEBAgMEBQYHCBESExQVFhcYICEiIyQlJicoKSorLC0uL2bES3TQMCYdv0HYosoLv5JbLSB7d6RNzaSElcs6HQ/teCUXFxh3aOBHVLGHDpYg9+8c"
    "hxX7/T6SYt8uz1LUwpczUHFmRdFNuMGaOfdmmcEi2IrGcw/8OE4DV443uca7xgpv9lTkLvOA8RqrpLpJIWEuz/DmcpX/r6v68aqFTXQhe9EbpSpp"
    "jl7EKq4GomEXpsu379/GGp0pCidJAHzTynTHMmjd/dDNOobPO12hJSiS";

TEST(SecurityHelperTest, KeyDerivationMatchesOpenssl) {
  EXPECT_EQ(SecurityHelper::keyWithPassword("password", kSalt, 10000), kWrappingKey);
  // "pässword" is 9 UTF-8 bytes but 8 UTF-16 units: only its first 8 bytes are used. Made with:
  //   openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt hexpass:70c3a47373776f72 -kdfopt salt:$SALT
  //     -kdfopt iter:10000 PBKDF2
  EXPECT_EQ(SecurityHelper::keyWithPassword("p\xC3\xA4ssword", kSalt, 10000),
            "b496f52bc9b3d52df2e378127739abd947c06f7f158a6e75688047838b72b62f");
  // The same with all 9 bytes would give ee515685... (hexpass:70c3a47373776f7264): not what we derive.
  EXPECT_NE(SecurityHelper::keyWithPassword("p\xC3\xA4ssword", kSalt, 10000),
            "ee515685826d79841d654656d0e45242ec1ee8adcf2c46c9c8c2ab8711d5d640");
}

TEST(SecurityHelperTest, KeyDerivationRefusesBadArguments) {
  struct Case {
    const char* name;
    std::string password, salt;
    int iterations;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no rounds", "pw", "salt", 0, "Number of iterations must greater than 0"},
      {"empty password", "", "salt", 1, "Password cannot be nil/empty"},
      {"empty salt", "pw", "", 1, "Salt cannot be nil/empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRaises([&] { SecurityHelper::keyWithPassword(c.password, c.salt, c.iterations); },
                                  "KEYGEN_ERROR", c.reason);
  }
}

TEST(SecurityHelperTest, WrappedFormatMatchesOpenssl) {
  Bytes blob = SecurityHelper::wrap(kWrappingKey, SecurityHelper::utf16WithByteOrderMark(kDPK), fromHex("0102030405060708"),
                                    fromHex("1112131415161718"), fromHex("202122232425262728292a2b2c2d2e2f"));
  EXPECT_EQ(blob.size(), 210u);
  EXPECT_EQ(SecurityHelper::base64(blob), kWrappedDPK);
  EXPECT_EQ(SecurityHelper::decrypt(kWrappingKey, kWrappedDPK, "iv", false, true), kDPK);
}

TEST(SecurityHelperTest, EncryptionRoundTripsWithFreshSalts) {
  std::string a = SecurityHelper::encrypt(kWrappingKey, kDPK, "0f0e", false);
  std::string b = SecurityHelper::encrypt(kWrappingKey, kDPK, "0f0e", false);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 280u);
  EXPECT_EQ(a.find('='), std::string::npos);
  EXPECT_EQ(SecurityHelper::decrypt(kWrappingKey, a, "x", false, true), kDPK);

  std::string text = "h\xC3\xA9llo \xF0\x9F\x94\x91";  // with a character outside the basic plane
  std::string c = SecurityHelper::encrypt(kWrappingKey, text, "x", false);
  EXPECT_EQ(SecurityHelper::decrypt(kWrappingKey, c, "x", false, false), text);
  EXPECT_EQ(SecurityHelper::decrypt(kWrappingKey, c, "x", false, true), std::nullopt);  // not Base64 text

  std::string d = SecurityHelper::encrypt(kWrappingKey, text, "x", true);
  EXPECT_EQ(SecurityHelper::decrypt(kWrappingKey, d, "x", true, true), text);
  // Bytes that decode from the Base64 but are no UTF-8 text give no text.
  std::string e = SecurityHelper::encrypt(kWrappingKey, "\xFF\xFE\x80", "x", true);
  EXPECT_EQ(SecurityHelper::decrypt(kWrappingKey, e, "x", false, true), "//6A");
  EXPECT_EQ(SecurityHelper::decrypt(kWrappingKey, e, "x", true, true), std::nullopt);
}

TEST(SecurityHelperTest, DecryptionRejectsWhatDoesNotVerify) {
  Bytes blob = *SecurityHelper::fromBase64(kWrappedDPK);
  auto variant = [&](const std::function<void(Bytes&)>& change) {
    Bytes b = blob;
    change(b);
    return SecurityHelper::base64(b);
  };
  const std::string otherKey = std::string(63, '0') + "1";
  struct Case {
    const char* name;
    std::string key, text;
  };
  const std::vector<Case> cases = {
      {"wrong password", otherKey, kWrappedDPK},
      {"ciphertext byte flipped", kWrappingKey, variant([](Bytes& b) { b.data[40] ^= 1; })},
      {"HMAC byte flipped", kWrappingKey, variant([](Bytes& b) { b.data.back() ^= 1; })},
      {"salt byte flipped", kWrappingKey, variant([](Bytes& b) { b.data[3] ^= 1; })},
      {"unknown version", kWrappingKey, variant([](Bytes& b) { b.data[0] = 4; })},
      {"shorter than a header", kWrappingKey, variant([](Bytes& b) { b.data.resize(40); })},
      {"no ciphertext", kWrappingKey, variant([](Bytes& b) { b.data.erase(b.data.begin() + 34, b.data.end() - 32); })},
      {"not Base64", kWrappingKey, "not*base64!"},
      {"Base64 without padding", kWrappingKey, kWrappedDPK.substr(0, kWrappedDPK.size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SecurityHelper::decrypt(c.key, c.text, "x", false, true), std::nullopt);
  }
}

TEST(SecurityHelperTest, TheHmacCoversTheVersionByte) {
  // Versions 2 and 3 derive the same keys from an ASCII password, so only the HMAC can tell a
  // version-3 blob from one whose version byte was changed to 2 (reading real version-2 blobs is
  // EachVersionTakesThePasswordBytesByItsOwnRule).
  Bytes plain = SecurityHelper::utf16WithByteOrderMark(kDPK);
  Bytes blob = SecurityHelper::wrap(kWrappingKey, plain, fromHex("0102030405060708"), fromHex("1112131415161718"),
                                    fromHex("202122232425262728292a2b2c2d2e2f"));
  ASSERT_EQ(blob.data[0], 3);
  ASSERT_EQ(SecurityHelper::unwrap(kWrappingKey, blob), plain);
  blob.data[0] = 2;
  EXPECT_EQ(SecurityHelper::unwrap(kWrappingKey, blob), std::nullopt);
  blob.data[0] = 3;
  EXPECT_EQ(SecurityHelper::unwrap(kWrappingKey, blob), plain);  // nothing else was disturbed
}

TEST(SecurityHelperTest, EachVersionTakesThePasswordBytesByItsOwnRule) {
  // "p\xC3\xA4ss" is 5 UTF-8 bytes but 4 UTF-16 units: version 3 keys its blob with all 5 bytes,
  // version 2 with the first 4. Both blobs hold "ok" (FF FE 6F 00 6B 00), with encryption salt
  // 0102030405060708, HMAC salt 1112131415161718 and IV 202122232425262728292a2b2c2d2e2f, made as for
  // kWrappedDPK with `-kdfopt hexpass:$PH` in both derivations and HDR starting 0201 or 0301:
  //   version 2: PH=70c3a473     version 3: PH=70c3a47373
  // and a version-2 blob made with all 5 bytes (PH=70c3a47373), which must not verify.
  const std::string password = "p\xC3\xA4ss";
  const std::string version2 =
      "AgEBAgMEBQYHCBESExQVFhcYICEiIyQlJicoKSorLC0uLzM5GIGevBM9zv6J+TZ/R17NJmMiXfo0nr87zcpx5ek16EqWEtcwqUl+Elf66tN3Lg==";
  const std::string version3 =
      "AwEBAgMEBQYHCBESExQVFhcYICEiIyQlJicoKSorLC0uLxDo3pgrT/WOQ9BseJYMYAlodeYvlOwbfDoaX5api5ZVmsjYZHzCUQw9K4tW6ADMrw==";
  const std::string version2WithAllBytes =
      "AgEBAgMEBQYHCBESExQVFhcYICEiIyQlJicoKSorLC0uLxDo3pgrT/WOQ9BseJYMYAlRDkGXlqIBWSfnrxKNjDNge0SHOVM4clM0WBQP0vtXrw==";
  EXPECT_EQ(SecurityHelper::decrypt(password, version2, "x", false, false), "ok");
  EXPECT_EQ(SecurityHelper::decrypt(password, version3, "x", false, false), "ok");
  EXPECT_EQ(SecurityHelper::decrypt(password, version2WithAllBytes, "x", false, false), std::nullopt);
}

TEST(SecurityHelperTest, ArgumentsAreChecked) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* label;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"empty plaintext", [] { SecurityHelper::encrypt(kWrappingKey, "", "iv", false); }, "ENCRYPT_ERROR",
       "Cannot encrypt empty/nil plaintext"},
      {"empty key", [] { SecurityHelper::encrypt("", "t", "iv", false); }, "ENCRYPT_ERROR", "Cannot work with an empty/nil key"},
      {"short key", [] { SecurityHelper::encrypt("abc", "t", "iv", false); }, "ENCRYPT_ERROR", "Key must be 64 characters"},
      {"empty IV", [] { SecurityHelper::encrypt(kWrappingKey, "t", "", false); }, "ENCRYPT_ERROR", "Cannot encrypt with empty/nil iv"},
      {"empty cipher", [] { SecurityHelper::decrypt(kWrappingKey, "", "iv", false, true); }, "DECRYPT_ERROR",
       "Cannot decrypt empty/nil cipher"},
      {"decrypt empty key", [] { SecurityHelper::decrypt("", "AAAA", "iv", false, true); }, "DECRYPT_ERROR",
       "Cannot work with an empty/nil key"},
      {"decrypt empty IV", [] { SecurityHelper::decrypt(kWrappingKey, "AAAA", "", false, true); }, "DECRYPT_ERROR",
       "Cannot encrypt with empty/nil iv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRaises(c.call, c.label, c.reason);
  }
}

TEST(SecurityHelperTest, RandomTextsAreFreshHex) {
  auto a = SecurityHelper::generateRandomString(32);
  auto b = SecurityHelper::generateRandomString(32);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(isLowerHex(*a, 64));
  EXPECT_NE(*a, *b);
  EXPECT_EQ(SecurityHelper::generateRandomString(0), "");
  EXPECT_EQ(SecurityHelper::generateRandomString(-1), std::nullopt);
}

TEST(SecurityHelperTest, StrictBase64ReadsOnlyTheCanonicalForm) {
  struct Case {
    const char* text;
    std::optional<std::string> hex;  // nullopt: refused
  };
  const Case cases[] = {
      {"", ""},
      {"AAAA", "000000"},
      {"//8=", "ffff"},
      {"///=", std::nullopt},  // the bits after the last byte are not zero
      {"AQ==", "01"},
      {"AB==", std::nullopt},
      {"AP==", std::nullopt},
      {"/w==", "ff"},
      {"/x==", std::nullopt},
      {"AAE=", "0001"},
      {"AAF=", std::nullopt},
      {"AA", std::nullopt},  // not a multiple of four
      {"A===", std::nullopt},
      {"AA=A", std::nullopt},
      {"AA==AAAA", std::nullopt},  // padding before the end
      {"AA A", std::nullopt},
      {"AAA*", std::nullopt},
      {"AAAA\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = SecurityHelper::fromBase64(c.text);
    ASSERT_EQ(decoded.has_value(), c.hex.has_value());
    if (!decoded) continue;
    EXPECT_EQ(SecurityHelper::hex(*decoded), *c.hex);
    EXPECT_EQ(SecurityHelper::base64(*decoded), c.text);  // one text per byte string
  }
}

TEST(SecurityHelperTest, TextForms) {
  EXPECT_EQ(SecurityHelper::utf16Length("a\xC3\xA4\xF0\x9F\x94\x91"), 4u);
  EXPECT_EQ(SecurityHelper::passwordBytes("a\xC3\xA4"), Bytes::fromString("a\xC3"));
  EXPECT_EQ(SecurityHelper::utf16WithByteOrderMark("A\xC3\xA4"), fromHex("fffe4100e400"));
  EXPECT_EQ(SecurityHelper::textFromUTF16(fromHex("feff004100e4")), "A\xC3\xA4");
  EXPECT_EQ(SecurityHelper::textFromUTF16(fromHex("fffe3dd811dd")), "\xF0\x9F\x94\x91");
  EXPECT_EQ(SecurityHelper::textFromUTF16(fromHex("fffe3dd8")), std::nullopt);  // unpaired surrogate
  EXPECT_EQ(SecurityHelper::textFromUTF16(fromHex("fffe41")), std::nullopt);    // odd length
}

}  // namespace
}  // namespace qv::test

// The passcode derivation against an independent implementation, and the sealing's integrity.

#include "platform/security/PresenceCrypto.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Turns each pair of hex digits into one byte, so "0a1f" gives {0x0a, 0x1f}. A trailing odd digit
// is ignored, and a pair that is not hex makes std::stoi throw.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.data.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(PresenceCryptoTest, PasscodeDerivationMatchesPbkdf2Sha256) {
  // Made with: openssl kdf -keylen 64 -kdfopt digest:SHA256 -kdfopt pass:2468
  //   -kdfopt hexsalt:000102030405060708090a0b0c0d0e0f -kdfopt iter:1000 PBKDF2
  auto keys = PresenceCrypto::derive("2468", fromHex("000102030405060708090a0b0c0d0e0f"), 1000);
  EXPECT_EQ(keys.verifier, fromHex("da0af9c4241f45ec5701b0f2e490f9c794db8f2aacca766c6081a721d04be295"));
  // The wrapping key is secret bytes, so it is compared through `equals` against the raw data.
  EXPECT_TRUE(keys.wrappingKey.equals(fromHex("5cbe88054ad4e87542040841d48934e6f8535ad381d5bbd8bc200c3184a466b3").data));
}

// Sealing to a public key opens only with the matching private key. Any other key, or any damage
// to the sealed bytes, yields nullopt rather than wrong data.
TEST(PresenceCryptoTest, SealedValuesOpenOnlyWithTheirKeyAndUntouched) {
  auto pair = PresenceCrypto::generateKeyPair();
  auto other = PresenceCrypto::generateKeyPair();
  Bytes secret = Bytes::fromString("portal-password");
  Bytes sealed = PresenceCrypto::sealTo(pair.publicKey, secret);
  EXPECT_EQ(PresenceCrypto::openWith(pair.privateKey, sealed), secret);
  EXPECT_EQ(PresenceCrypto::openWith(other.privateKey, sealed), std::nullopt);
  EXPECT_NE(PresenceCrypto::sealTo(pair.publicKey, secret), sealed);  // fresh ephemeral key and nonce

  // Flipping one bit at the first byte, byte 5, byte 40 and the last byte must each make opening
  // fail.
  for (std::size_t at : {std::size_t(0), std::size_t(5), std::size_t(40), sealed.size() - 1}) {
    Bytes tampered = sealed;
    tampered.data[at] ^= 0x01;
    EXPECT_EQ(PresenceCrypto::openWith(pair.privateKey, tampered), std::nullopt) << "byte " << at;
  }
  // Keeping only the first 20 sealed bytes must also fail to open.
  Bytes truncated(std::vector<std::uint8_t>(sealed.data.begin(), sealed.data.begin() + 20));
  EXPECT_EQ(PresenceCrypto::openWith(pair.privateKey, truncated), std::nullopt);
  // An empty secret round-trips to an empty value rather than to nullopt.
  EXPECT_EQ(PresenceCrypto::openWith(pair.privateKey, PresenceCrypto::sealTo(pair.publicKey, Bytes())), Bytes());
}

// Sealing with a symmetric key binds a context string. Opening succeeds only with both the same
// key and the same context.
TEST(PresenceCryptoTest, KeySealingBindsItsContext) {
  SecretBytes key = PresenceCrypto::randomSecret(32);
  Bytes sealed = PresenceCrypto::sealWithKey(key, SecretBytes(Bytes::fromString("k").data), "one");
  auto opened = PresenceCrypto::openWithKey(key, sealed, "one");
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->equals(Bytes::fromString("k").data));
  EXPECT_FALSE(PresenceCrypto::openWithKey(key, sealed, "two").has_value());
  EXPECT_FALSE(PresenceCrypto::openWithKey(PresenceCrypto::randomSecret(32), sealed, "one").has_value());
}

}  // namespace
}  // namespace qv::test

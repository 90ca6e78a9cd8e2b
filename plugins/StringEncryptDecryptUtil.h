#pragma once
// The device-key cipher: turns a representative's portal user id and password into an AES key and
// decrypts the device key that the issuer sent, encrypted, as Base64 text.
//
// The key derivation is the issuer's and must stay exactly as it is, or device keys already issued no
// longer decrypt. It is weak, and the issuer is to replace it; until then:
//   - PBKDF2-HMAC-SHA1, 10000 rounds, with only 8 bytes (64 bits) of output;
//   - the salt is the user id written twice ("abc" -> "abcabc"): predictable, shared across devices;
//   - the AES-128 key is the 16 ASCII characters of that output's lower-case hex text (so 64 bits of key);
//   - the initialisation vector is one fixed value for every key (read from configuration, below);
//   - password and salt enter PBKDF2 as the first n bytes of their UTF-8 form, n being the text's
//     length in UTF-16 code units, which drops part of a non-ASCII password.
// Decryption is AES-128-CBC with PKCS#7 padding; the plaintext must be UTF-8.
//
// Configuration: the initialisation vector is the info dictionary's "DeviceKeyIV" (resources/shell/
// Info.json), 32 hexadecimal digits. It is never written in the source; when it is absent or not 16
// bytes of hex, every decryption answers nullopt and says so in the device log (without any value).
//
// Secrets: the password, the derived key and the plaintext live in SecretString / SecretBytes and are
// wiped when dropped; nothing here logs or throws with a secret. The object keeps no state between
// calls and raises nothing: nullopt is its only failure answer. Any thread.

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/Value.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class StringEncryptDecryptUtil {
 public:
  using InitializationVector = std::array<std::uint8_t, 16>;

  // Reads the initialisation vector from the main bundle's info dictionary.
  StringEncryptDecryptUtil();
  // Uses `iv` (nullopt: not configured).
  explicit StringEncryptDecryptUtil(std::optional<InitializationVector> iv);

  // The vector configured in `info` under "DeviceKeyIV"; nullopt when it is absent, not a text, or
  // not 32 hexadecimal digits, with *problem saying which (never the value).
  static std::optional<InitializationVector> initializationVectorFromInfo(const Value& info, std::string* problem);

  // The device key for `options`: {"userId": text, "password": text, "key": Base64 text}, looked up by
  // exact key. nullopt when `options` is not a dictionary, when any of the three is absent or not a
  // text, when the vector is not configured, or when decryption fails (wrong user id or password, bad
  // padding, bytes that are not UTF-8).
  std::optional<SecretString> decrypt(const Value& options) const;

  // The 16-character lower-case hex key text for a user id and password (see above).
  SecretString generateKeyWithUserid(std::string_view userId, const SecretString& password) const;

  // The user id written twice.
  std::string getSaltForUsername(std::string_view userId) const;

  // The plaintext of the Base64 `encrypted` under `keyText`; nullopt when the ciphertext is empty or
  // does not decrypt under the key and the configured vector, or is not UTF-8 text. Without a
  // configured vector: nullopt and a device-log line naming the setting and what is wrong with it.
  std::optional<SecretString> decryptEncryptedString(std::string_view encrypted, const SecretString& keyText) const;

  // The bytes of Base64 text, skipping every character outside the Base64 alphabet (line breaks,
  // spaces). Never fails: a text without alphabet characters gives no bytes.
  static Bytes base64Decode(std::string_view text);

 private:
  std::optional<InitializationVector> iv_;
  std::string ivProblem_;  // why iv_ is absent, for the log
};

}  // namespace qv

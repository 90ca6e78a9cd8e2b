#pragma once
// The back-end client's security helper: random hexadecimal texts, PBKDF2 keys and the
// password-based wrapping of short secrets.
//
// Text-to-bytes rule of keys and salts. A password or salt text is fed to PBKDF2 as its UTF-8 bytes,
// of which only the first n are used, n being the text's length in UTF-16 code units. For ASCII this
// is the whole text; for other text it is a prefix of its UTF-8 form. Stored key records were made
// with this rule, so it must not change (passwordBytes()).
//
// Wrapped format (Base64 text of this binary blob):
//   offset 0   1 byte   version 3 (2 is read too)
//   offset 1   1 byte   options 1 (key derived from a password)
//   offset 2   8 bytes  encryption salt        offset 10  8 bytes  HMAC salt
//   offset 18  16 bytes IV                     offset 34  n bytes  AES-256-CBC ciphertext, PKCS#7
//   offset 34+n 32 bytes HMAC-SHA256 of bytes 0 .. 34+n-1
// The encryption and HMAC keys are PBKDF2-HMAC-SHA1 (10,000 rounds, 32 bytes) of the password's
// UTF-8 bytes (version 2: passwordBytes()) with the respective salt. The plaintext is the text in
// UTF-16, little-endian, after the byte-order mark FF FE.
//
// Failures raise qv::Exception named "KEYGEN_ERROR", "ENCRYPT_ERROR" or "DECRYPT_ERROR" for bad
// arguments; a wrapped text that does not verify is no exception but nullopt. No secret ever appears
// in an exception text. All functions are pure apart from the random source; any thread.

#include "platform/foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class SecurityHelper {
 public:
  static constexpr int kWrapIterations = 10000;
  static constexpr std::uint8_t kWrapVersion = 3;

  // 2n lower-case hex digits of n bytes from the system's secure random source; nullopt when the
  // source fails or n is negative.
  static std::optional<std::string> generateRandomString(int bytes);

  // The 64-hex-digit (lower case) PBKDF2-HMAC-SHA1 key of 32 bytes, with the text-to-bytes rule for
  // both password and salt. Raises "KEYGEN_ERROR" with "Number of iterations must greater than 0",
  // "Password cannot be nil/empty", "Salt cannot be nil/empty", or "Return value: <n>" when the
  // derivation fails.
  static std::string keyWithPassword(const std::string& password, const std::string& salt, int iterations);

  // The Base64 text of `text` wrapped under `key` (which must be exactly 64 characters long), with
  // fresh random salts and IV. `iv` must be non-empty and is otherwise unused (the format draws its
  // own). convertBase64BeforeEncryption first replaces the text by the Base64 of its UTF-8 bytes.
  // Raises "ENCRYPT_ERROR" with "Cannot encrypt empty/nil plaintext", "Cannot work with an empty/nil
  // key", "Key must be 64 characters" or "Cannot encrypt with empty/nil iv".
  static std::string encrypt(const std::string& key, const std::string& text, const std::string& iv,
                             bool convertBase64BeforeEncryption);

  // The text wrapped in `cipherText` under `key`, or nullopt when the Base64, the version, the
  // length, the HMAC (compared in constant time), the padding or the UTF-16 text is wrong.
  // checkBase64Encoding: nullopt unless the text consists only of letters, digits, "+", "=" and "/".
  // decodeBase64AfterDecryption: the text is then Base64-decoded and read as UTF-8 (nullopt when the
  // decoded bytes are not UTF-8). `iv` is unused
  // beyond being required. Raises "DECRYPT_ERROR" with "Cannot decrypt empty/nil cipher", "Cannot work
  // with an empty/nil key" or "Cannot encrypt with empty/nil iv" for an empty argument.
  static std::optional<std::string> decrypt(const std::string& key, const std::string& cipherText, const std::string& iv,
                                            bool decodeBase64AfterDecryption, bool checkBase64Encoding);

  // The wrapped blob (not Base64) with given salts and IV, for known-answer tests and nothing else.
  static Bytes wrap(std::string_view password, const Bytes& plaintext, const Bytes& encryptionSalt,
                    const Bytes& hmacSalt, const Bytes& iv);
  // The plaintext bytes inside a blob, or nullopt when it does not verify.
  static std::optional<Bytes> unwrap(std::string_view password, const Bytes& blob);

  // --- Text forms shared with the store's own crypto utilities -------------------------------
  // The hexadecimal, Base64 and UTF-16 length forms below are the codec's (platform/foundation/Codec.h).
  // Length of UTF-8 text in UTF-16 code units (utf16Length: a malformed byte counts as one unit).
  static std::size_t utf16Length(std::string_view text);
  // The first utf16Length(text) bytes of the text's UTF-8 form (the text-to-bytes rule above).
  static Bytes passwordBytes(std::string_view text);
  // UTF-16 little-endian with the byte-order mark FF FE.
  static Bytes utf16WithByteOrderMark(std::string_view text);
  // UTF-16 read back as UTF-8 text: a leading FF FE or FE FF chooses the byte order (and is dropped),
  // none means little-endian. nullopt for an odd length or an unpaired surrogate.
  static std::optional<std::string> textFromUTF16(const Bytes& bytes);
  // Standard padded Base64 on one line; strict decoding (nullopt for anything but that form: a
  // length that is not a multiple of four, a character outside the alphabet, padding anywhere but
  // the last one or two places, or unused bits before the padding that are not zero, so that each
  // byte string has exactly one accepted text): base64Encode and base64DecodeStrict.
  static std::string base64(const Bytes& bytes);
  static std::optional<Bytes> fromBase64(std::string_view text);
  // True when `text` holds only letters, digits, "+", "=" and "/" (the empty text included).
  static bool isBase64Alphabet(std::string_view text);
  // Lower-case hex digits of bytes.
  static std::string hex(const Bytes& bytes);
  // AES-256 in CBC mode with PKCS#7 padding under a 32-byte key and a 16-byte IV. nullopt when the
  // key or IV has another size, or when decryption finds bad padding (nothing partial is returned).
  static std::optional<Bytes> aes256CBC(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& input);
};

}  // namespace qv

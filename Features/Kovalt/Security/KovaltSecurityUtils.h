#pragma once
// The store's stand-alone crypto utilities: random hex texts, PBKDF2 keys, plain AES-256-CBC with
// PKCS#7 over UTF-16 text, and Base64. Nothing in the app calls them (the key record goes through
// KovaltSecurityManager and the client's security helper); they are kept for callers that hold
// texts made by this older cipher.
//
// Key and IV texts: with the correct conversion, the bytes their hex pairs spell (64 digits -> 32
// bytes, 32 digits -> 16 bytes). The legacy conversions: an IV of 16 bytes each equal to the low byte
// of the text's leading decimal integer, and a key of the text's own 64 UTF-8 bytes, of which AES-256
// uses the first 32.
//
// Failures raise qv::Exception named "ERROR", "KEYGEN_ERROR", "ENCRYPT_ERROR" or "DECRYPT_ERROR" with
// the store's fixed texts. All class methods; pure apart from the random source; any thread.

#include "platform/foundation/Bytes.h"

#include <cstddef>
#include <optional>
#include <string>

namespace qv {

class KovaltSecurityUtils {
 public:
  // n random bytes as 2n lower-case hex digits; nullopt when the random source fails.
  static std::optional<std::string> generateRandomStringWithBytes(int bytes);

  // 16 IV bytes; raises "ERROR" "IV must be 32 hex characters or 16 bytes (128 bits)" unless the text
  // has 32 characters.
  static Bytes _getNativeIVFromHexString(const std::string& iv, bool withCorrectConversion);
  // 32 key bytes (legacy: 64); raises "ERROR" "Key must be 64 hex characters or 32 bytes (256 bits)"
  // unless the text has 64 characters.
  static Bytes _getNativeKeyFromHexString(const std::string& key, bool withCorrectConversion);

  // The text as UTF-16 with byte-order mark, AES-256-CBC encrypted (correct conversions).
  static Bytes _doEncrypt(const std::string& text, const std::string& key, const std::string& iv);
  // Base64-decodes (leniently) and decrypts with the chosen conversions; nullopt when it does not
  // decrypt (bad padding, nothing to decrypt).
  static std::optional<Bytes> _doDecrypt(const std::string& cipherText, const std::string& key, const std::string& iv,
                                         bool withCorrectIVConversion, bool withCorrectKeyConversion);

  // The 64-hex PBKDF2-HMAC-SHA1 key (the client's text-to-bytes rule); raises "KEYGEN_ERROR".
  static std::string _generateKeyWithPassword(const std::string& password, const std::string& salt, int iterations);

  // Standard Base64 of _doEncrypt(); covertBase64BeforeEncryption first replaces the text by the
  // Base64 of its UTF-8 bytes. Raises "ENCRYPT_ERROR" for an empty text, key or IV.
  static std::string _encryptWithKey(const std::string& key, const std::string& text, const std::string& iv,
                                     bool covertBase64BeforeEncryption);

  // One decryption attempt: the plaintext read as UTF-16 text; with checkBase64Encoding, nullopt
  // unless the text passes _isBase64Encoded().
  static std::optional<std::string> _decryptWithKey(const std::string& key, const std::string& cipherText,
                                                    const std::string& iv, bool withCorrectIVConversion,
                                                    bool withCorrectKeyConversion, bool checkBase64Encoding);
  // Tries the conversions (IV, key) = (YES, YES), (YES, NO), (NO, NO), (NO, YES) and keeps the first
  // text; decodeBase64AfterDecryption then Base64-decodes it and reads it as UTF-8 (nullopt when it is
  // not UTF-8). Raises
  // "DECRYPT_ERROR" for an empty cipher text, key or IV.
  static std::optional<std::string> _decryptWithKey(const std::string& key, const std::string& cipherText,
                                                    const std::string& iv, bool decodeBase64AfterDecryption,
                                                    bool checkBase64Encoding);

  // Base64 of all of `data` (`length` is not used); URL-safe alphabet ("-", "_") when isSafeUrl;
  // "=" padding either way; empty data gives the empty text.
  static std::string _base64StringFromData(const Bytes& data, std::size_t length, bool isSafeUrl);
  // Lenient decoding: characters outside the alphabet are skipped, the first "=" ends the input, an
  // incomplete group at the end without "=" is dropped (base64DecodeLenientToPadding); nullopt input
  // gives empty data.
  static Bytes base64DataFromString(const std::optional<std::string>& text);
  // True when the text consists only of letters, digits, "+", "=" and "/".
  static bool _isBase64Encoded(const std::string& text);
};

}  // namespace qv

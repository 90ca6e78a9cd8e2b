/*
 * Implements the store's AES-256-CBC text cipher on top of the client's security helper. Key and
 * IV texts are turned into bytes, the plaintext is carried as UTF-16 with a byte-order mark, and
 * cipher texts travel as Base64. Encryption always uses the hex conversions. Decryption tries up
 * to four pairings of hex and legacy conversions and keeps the first that yields text. Key, IV and
 * plaintext copies are wiped with OPENSSL_cleanse after use; empty or wrongly sized inputs raise
 * Exception, while a failed decryption gives nullopt.
 */
#include "Features/Kovalt/Security/KovaltSecurityUtils.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "platform/client/SecurityHelper.h"
#include "platform/foundation/Codec.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Text.h"
#include "common/ValueConversions.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <climits>
#include <memory>

namespace qv {

namespace {

// OPENSSL_cleanse overwrites the bytes in a way the compiler may not drop as a dead store; empty
// data is left alone.
void wipe(Bytes& b) {
  if (!b.empty()) OPENSSL_cleanse(b.data.data(), b.size());
}

// The bytes of consecutive hex pairs; a pair that is not hex reads as its leading hex digit, or 0.
Bytes bytesOfHexPairs(const std::string& text) {
  Bytes out;
  // An odd trailing character is ignored: "abc" gives the single byte 0xAB.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
    // For example "4f" gives 0x4F, "4g" gives 4 (high digit only), and "g4" gives 0.
    int v = hi < 0 ? 0 : lo < 0 ? hi : hi * 16 + lo;
    out.data.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

// The leading decimal integer of a text as a 32-bit value (clamped), 0 when there is none.
int leadingInteger(const std::string& s) {
  // The clamp keeps an overlong leading number at INT_MAX or INT_MIN rather than letting it wrap
  // when narrowed to int.
  return static_cast<int>(std::clamp<std::int64_t>(integerValueOf(Value(s)), INT_MIN, INT_MAX));
}

// The store's keys may arrive longer than 32 bytes (the legacy 64-byte form); the cipher uses the
// first 32, as the engine underneath always did.
std::optional<Bytes> aes256cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& input) {
  // A key shorter than the cipher size gives nullopt instead of reading past its end; longer keys
  // are cut to the first KovaltkChosenCipherKeySize bytes.
  if (key.size() < static_cast<std::size_t>(KovaltkChosenCipherKeySize)) return std::nullopt;
  Bytes cipherKey(std::vector<std::uint8_t>(key.data.begin(), key.data.begin() + KovaltkChosenCipherKeySize));
  auto result = SecurityHelper::aes256CBC(encrypt, cipherKey, iv, input);
  // The cut copy is key material too, so it is wiped whether or not the cipher succeeded.
  wipe(cipherKey);
  return result;
}

}  // namespace

std::optional<std::string> KovaltSecurityUtils::generateRandomStringWithBytes(int bytes) {
  return SecurityHelper::generateRandomString(bytes);
}

Bytes KovaltSecurityUtils::_getNativeIVFromHexString(const std::string& iv, bool withCorrectConversion) {
  // Lengths count characters (UTF-16 units), not bytes.
  if (SecurityHelper::utf16Length(iv) != 2 * static_cast<std::size_t>(KovaltkChosenCipherIVSize))
    throw Exception(Kovalt_ERROR_LABEL, Kovalt_ERROR_MSG_INVALID_IV_LENGTH);
  // The length check counts characters, not hex validity, so non-hex pairs still pass and fall
  // back to bytesOfHexPairs's rule.
  if (withCorrectConversion) return bytesOfHexPairs(iv);
  // For example, a text starting "300" gives 300 & 0xFF = 44, so sixteen bytes of 0x2C; a text
  // with no leading digits gives sixteen zero bytes.
  return Bytes(std::vector<std::uint8_t>(static_cast<std::size_t>(KovaltkChosenCipherIVSize),
                                         static_cast<std::uint8_t>(leadingInteger(iv) & 0xFF)));
}

Bytes KovaltSecurityUtils::_getNativeKeyFromHexString(const std::string& key, bool withCorrectConversion) {
  if (SecurityHelper::utf16Length(key) != 2 * static_cast<std::size_t>(KovaltkChosenCipherKeySize))
    throw Exception(Kovalt_ERROR_LABEL, "Key must be 64 hex characters or 32 bytes (256 bits)");
  if (withCorrectConversion) return bytesOfHexPairs(key);
  // For 64 ASCII characters this gives 64 bytes, of which aes256cbc keeps the first 32.
  return Bytes::fromString(key);
}

Bytes KovaltSecurityUtils::_doEncrypt(const std::string& text, const std::string& key, const std::string& iv) {
  Bytes keyBytes = _getNativeKeyFromHexString(key, true);
  Bytes ivBytes = _getNativeIVFromHexString(iv, true);
  Bytes plain = SecurityHelper::utf16WithByteOrderMark(text);
  auto cipher = aes256cbc(true, keyBytes, ivBytes, plain);
  wipe(keyBytes);
  wipe(ivBytes);
  // All three buffers are wiped before the failure check, so key material is cleared on the
  // throwing path as well.
  wipe(plain);
  if (!cipher) throw Exception(Kovalt_ERROR_LABEL_ENCRYPT, "Encryption failed");
  return *cipher;
}

std::optional<Bytes> KovaltSecurityUtils::_doDecrypt(const std::string& cipherText, const std::string& key,
                                                     const std::string& iv, bool withCorrectIVConversion,
                                                     bool withCorrectKeyConversion) {
  Bytes cipher = base64DataFromString(cipherText);
  Bytes keyBytes = _getNativeKeyFromHexString(key, withCorrectKeyConversion);
  Bytes ivBytes = _getNativeIVFromHexString(iv, withCorrectIVConversion);
  std::optional<Bytes> plain;
  // When Base64 decoding yields nothing, the cipher is skipped and nullopt returned, so the retry
  // loop moves on.
  if (!cipher.empty()) plain = aes256cbc(false, keyBytes, ivBytes, cipher);
  wipe(keyBytes);
  wipe(ivBytes);
  return plain;
}

std::string KovaltSecurityUtils::_generateKeyWithPassword(const std::string& password, const std::string& salt, int iterations) {
  return SecurityHelper::keyWithPassword(password, salt, iterations);
}

std::string KovaltSecurityUtils::_encryptWithKey(const std::string& key, const std::string& text, const std::string& iv,
                                                 bool covertBase64BeforeEncryption) {
  // The checks run in order, so with several empty inputs the text error is the one raised.
  if (text.empty()) throw Exception(Kovalt_ERROR_LABEL_ENCRYPT, Kovalt_ERROR_MSG_EMPTY_TEXT);
  if (key.empty()) throw Exception(Kovalt_ERROR_LABEL_ENCRYPT, Kovalt_ERROR_MSG_EMPTY_KEY);
  if (iv.empty()) throw Exception(Kovalt_ERROR_LABEL_ENCRYPT, Kovalt_ERROR_MSG_EMPTY_IV);
  // For example, "hi" is encrypted as "aGk="; getting "hi" back needs decodeBase64AfterDecryption.
  std::string source = covertBase64BeforeEncryption ? SecurityHelper::base64(Bytes::fromString(text)) : text;
  // Standard alphabet; the length argument is ignored.
  return _base64StringFromData(_doEncrypt(source, key, iv), 0, false);
}

std::optional<std::string> KovaltSecurityUtils::_decryptWithKey(const std::string& key, const std::string& cipherText,
                                                                const std::string& iv, bool withCorrectIVConversion,
                                                                bool withCorrectKeyConversion, bool checkBase64Encoding) {
  auto plain = _doDecrypt(cipherText, key, iv, withCorrectIVConversion, withCorrectKeyConversion);
  if (!plain) return std::nullopt;
  auto text = SecurityHelper::textFromUTF16(*plain);
  wipe(*plain);
  if (!text) return std::nullopt;
  // A plaintext with characters outside the Base64 alphabet counts as a failed attempt, so the
  // calling loop tries the next pairing.
  if (checkBase64Encoding && !_isBase64Encoded(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> KovaltSecurityUtils::_decryptWithKey(const std::string& key, const std::string& cipherText,
                                                                const std::string& iv, bool decodeBase64AfterDecryption,
                                                                bool checkBase64Encoding) {
  // These checks come before any conversion, so the length checks in the converters only ever see
  // non-empty texts.
  if (cipherText.empty()) throw Exception(Kovalt_ERROR_LABEL_DECRYPT, Kovalt_ERROR_MSG_EMPTY_CIPHER);
  if (key.empty()) throw Exception(Kovalt_ERROR_LABEL_DECRYPT, Kovalt_ERROR_MSG_EMPTY_KEY);
  if (iv.empty()) throw Exception(Kovalt_ERROR_LABEL_DECRYPT, Kovalt_ERROR_MSG_EMPTY_IV);
  std::optional<std::string> text;
  // Each entry is {IV conversion, key conversion}; a later pairing is tried only when all earlier
  // ones give nullopt.
  const bool attempts[4][2] = {{true, true}, {true, false}, {false, false}, {false, true}};
  for (const auto& a : attempts) {
    text = _decryptWithKey(key, cipherText, iv, a[0], a[1], checkBase64Encoding);
    if (text) break;
  }
  // Without the decode flag, the decrypted UTF-16 text is returned as it is.
  if (!text || !decodeBase64AfterDecryption) return text;
  Bytes decoded = base64DataFromString(*text);
  std::string bytes = decoded.toString();
  wipe(decoded);
  // Read as UTF-8: bytes that are no UTF-8 text give no text.
  if (!isValidUTF8(bytes)) {
    // The rejected bytes are cleared before giving up.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return std::nullopt;
  }
  return bytes;
}

std::string KovaltSecurityUtils::_base64StringFromData(const Bytes& data, std::size_t, bool isSafeUrl) {
  std::string text = SecurityHelper::base64(data);
  if (isSafeUrl)
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

Bytes KovaltSecurityUtils::base64DataFromString(const std::optional<std::string>& text) {
  // A nullopt text gives empty Bytes, which _doDecrypt treats as nothing to decrypt.
  return text ? base64DecodeLenientToPadding(*text) : Bytes();
}

bool KovaltSecurityUtils::_isBase64Encoded(const std::string& text) { return SecurityHelper::isBase64Alphabet(text); }

}  // namespace qv

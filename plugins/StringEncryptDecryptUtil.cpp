/*
 * Derives a 16-character key text from a user id and password with PBKDF2, then AES-decrypts the
 * Base64 ciphertext under the configured vector. decrypt pulls the three texts out of the options.
 * generateKeyWithUserid builds the key text from the password and the salt that getSaltForUsername
 * makes. decryptEncryptedString checks the vector, the ciphertext and the key length before
 * running OpenSSL. A failure at any step, key derivation included, surfaces as nullopt from the
 * decryption.
 */
#include "plugins/StringEncryptDecryptUtil.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Codec.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace qv {

namespace {

constexpr int kIterations = 10000;
constexpr std::size_t kDerivedKeySize = 8;
constexpr const char* kIVSetting = "DeviceKeyIV";

// The issuer's text-to-bytes rule: as many leading UTF-8 bytes as the text has UTF-16 code units.
std::string_view issuerBytes(std::string_view text) { return text.substr(0, utf16Length(text)); }

// Points into `options` without copying, so the pointer is good only while that Value lives; a key
// holding a number or null counts as absent.
const std::string* textEntry(const Value& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

StringEncryptDecryptUtil::StringEncryptDecryptUtil()
    : iv_(initializationVectorFromInfo(Bundle::main().infoDictionary(), &ivProblem_)) {}

StringEncryptDecryptUtil::StringEncryptDecryptUtil(std::optional<InitializationVector> iv) : iv_(iv) {
  if (!iv_) ivProblem_ = "is not configured";
}

std::optional<StringEncryptDecryptUtil::InitializationVector> StringEncryptDecryptUtil::initializationVectorFromInfo(
    const Value& info, std::string* problem) {
  auto it = info.is_object() ? info.find(kIVSetting) : info.end();
  if (!info.is_object() || it == info.end()) {
    *problem = "is not configured";
    return std::nullopt;
  }
  InitializationVector iv{};
  // A non-text setting, a text that is not hex, and hex of any length but 16 bytes (30 digits give
  // 15) all report the same problem.
  const std::optional<Bytes> bytes = it->is_string() ? hexDecode(it->get_ref<const std::string&>()) : std::nullopt;
  if (!bytes || bytes->size() != iv.size()) {
    *problem = "is not 32 hexadecimal digits";
    return std::nullopt;
  }
  std::copy(bytes->data.begin(), bytes->data.end(), iv.begin());
  return iv;
}

std::optional<SecretString> StringEncryptDecryptUtil::decrypt(const Value& options) const {
  if (!options.is_object()) return std::nullopt;
  const std::string* userId = textEntry(options, "userId");
  const std::string* password = textEntry(options, "password");
  const std::string* key = textEntry(options, "key");
  if (!userId || !password || !key) return std::nullopt;
  SecretString keyText = generateKeyWithUserid(*userId, SecretString(*password));
  return decryptEncryptedString(*key, keyText);
}

SecretString StringEncryptDecryptUtil::generateKeyWithUserid(std::string_view userId,
                                                             const SecretString& password) const {
  // For the password "é" (two UTF-8 bytes, one UTF-16 code unit), only its first byte enters
  // PBKDF2.
  const std::string_view passwordBytes = issuerBytes(password.view());
  const std::string salt = getSaltForUsername(userId);
  const std::string_view saltBytes = issuerBytes(salt);
  SecretBytes derived(kDerivedKeySize);
  // An empty password still derives a key (OpenSSL wants a non-null pointer for it).
  const char* passwordData = passwordBytes.empty() ? "" : passwordBytes.data();
  if (PKCS5_PBKDF2_HMAC(passwordData, static_cast<int>(passwordBytes.size()),
                        reinterpret_cast<const unsigned char*>(saltBytes.data()), static_cast<int>(saltBytes.size()),
                        kIterations, EVP_sha1(), static_cast<int>(derived.size()), derived.data()) != 1) {
    // An empty key text fails the 16-character check in decryptEncryptedString, so a derivation
    // failure ends there as nullopt.
    return SecretString();
  }
  SecretString keyText;
  appendHex(keyText, derived.span());
  return keyText;
}

std::string StringEncryptDecryptUtil::getSaltForUsername(std::string_view userId) const {
  // "abc" gives "abcabc"; generateKeyWithUserid then cuts this salt with issuerBytes, as it does
  // the password.
  return std::string(userId) + std::string(userId);
}

Bytes StringEncryptDecryptUtil::base64Decode(std::string_view text) { return base64DecodeLenient(text); }

std::optional<SecretString> StringEncryptDecryptUtil::decryptEncryptedString(std::string_view encrypted,
                                                                             const SecretString& keyText) const {
  if (!iv_) {
    DeviceLog::write(std::string("device key: the initialisation vector ") + kIVSetting + " in Info.json " +
                     ivProblem_ + "; device keys cannot be decrypted");
    return std::nullopt;
  }
  // The lenient decoder skips stray characters, so a key sent with line breaks still decodes; a
  // text with no alphabet characters gives no bytes and is refused below.
  const Bytes ciphertext = base64Decode(encrypted);
  // The AES-128 key is the key text's 16 ASCII bytes; any other length cannot be the issuer's key.
  if (ciphertext.empty() || keyText.size() != 16) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context) return std::nullopt;
  // Sized with one spare block: EVP_DecryptUpdate may write up to the input length plus one block
  // less one byte, and EVP_DecryptFinal_ex writes the rest of the last block.
  SecretBytes plain(ciphertext.size() + 16);
  int written = 0, last = 0;
  const bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                                     reinterpret_cast<const unsigned char*>(keyText.c_str()), iv_->data()) == 1 &&
                  EVP_DecryptUpdate(context.get(), plain.data(), &written, ciphertext.bytes(),
                                    static_cast<int>(ciphertext.size())) == 1 &&
                  EVP_DecryptFinal_ex(context.get(), plain.data() + written, &last) == 1;
  // With OpenSSL's default PKCS#7 padding, a wrong user id or password most often shows up here,
  // as padding that EVP_DecryptFinal_ex refuses.
  if (!ok) return std::nullopt;
  // The plaintext is written + last bytes: the final step adds the last block without its padding.
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), static_cast<std::size_t>(written + last));
  // Bytes that decrypted but are not UTF-8 are refused rather than returned as text.
  if (!isValidUTF8(text)) return std::nullopt;
  return SecretString(text);
}

}  // namespace qv

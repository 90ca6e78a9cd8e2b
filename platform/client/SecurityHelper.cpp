/*
 * Implements the helper on OpenSSL. PBKDF2-HMAC-SHA1 key derivation, HMAC-SHA256 and AES-256-CBC
 * sit behind small local functions that turn a library failure into nullopt, and the public
 * methods build the wrapped blob from them. encrypt turns text into UTF-16 with a byte-order mark,
 * draws salts and an IV, and hands them to wrap. decrypt runs the reverse chain: fromBase64, then
 * unwrap, then textFromUTF16. Derived keys, password bytes and plaintext buffers are wiped with
 * OPENSSL_cleanse once they are no longer needed.
 */
#include "platform/client/SecurityHelper.h"

#include "platform/foundation/Codec.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace qv {

namespace {

// 1 + 1 + 8 + 8 + 16 = 34 is the blob's fixed prefix before the ciphertext; unwrap finds the
// cipher at offset 34 and rejects blobs shorter than 34 + 32 = 66 bytes.
constexpr std::size_t kHeaderSize = 34;  // version, options, two salts, IV
constexpr std::size_t kSaltSize = 8;
constexpr std::size_t kIVSize = 16;
constexpr std::size_t kHMACSize = 32;
constexpr std::size_t kKeySize = 32;
// Written as the blob's second byte by wrap; unwrap does not read it.
constexpr std::uint8_t kOptionsPassword = 1;

// Deleter so the cipher context is freed on every return of aesCbc, including the early nullopt
// ones.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Overwrites the bytes before dropping them, so a key or plaintext does not linger in freed
// memory; an empty buffer is only cleared.
void eraseBytes(Bytes& b) {
  if (!b.empty()) OPENSSL_cleanse(b.data.data(), b.size());
  b.data.clear();
}

// Derives kKeySize (32) bytes. When `rc` is given, it receives OpenSSL's raw return so
// keyWithPassword can report it. Any result but 1 is nullopt.
std::optional<Bytes> pbkdf2Sha1(const Bytes& password, const Bytes& salt, int iterations, int* rc = nullptr) {
  Bytes out;
  out.data.resize(kKeySize);
  int r = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.bytes()), static_cast<int>(password.size()),
                            salt.bytes(), static_cast<int>(salt.size()), iterations, EVP_sha1(),
                            static_cast<int>(kKeySize), out.data.data());
  if (rc) *rc = r;
  if (r != 1) return std::nullopt;
  return out;
}

// The buffer is sized for the largest digest and then cut to the length HMAC reports, 32 bytes for
// SHA-256; unwrap checks that size before comparing.
Bytes hmacSha256(const Bytes& key, const std::uint8_t* data, std::size_t size) {
  Bytes out;
  out.data.resize(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.bytes(), static_cast<int>(key.size()), data, size, out.data.data(), &len);
  out.data.resize(len);
  return out;
}

// The output gets one block (16 bytes) of slack, because PKCS#7 padding adds 1 to 16 bytes on
// encryption: 20 bytes in give 32 out, and 0 bytes give 16. Update is skipped for empty input, but
// Final still runs, so the padding block is written or checked.
std::optional<Bytes> aesCbc(bool encrypt, const Bytes& key, const std::uint8_t* iv, const std::uint8_t* in, std::size_t size) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.bytes(), iv, encrypt ? 1 : 0) != 1)
    return std::nullopt;
  Bytes out;
  out.data.resize(size + 16);
  int len = 0, total = 0;
  if (size > 0) {
    if (EVP_CipherUpdate(ctx.get(), out.data.data(), &len, in, static_cast<int>(size)) != 1) return std::nullopt;
    total = len;
  }
  // On decryption Final fails for bad padding; the partly decrypted bytes are wiped, so nothing
  // partial leaves.
  if (EVP_CipherFinal_ex(ctx.get(), out.data.data() + total, &len) != 1) {
    eraseBytes(out);
    return std::nullopt;
  }
  out.data.resize(static_cast<std::size_t>(total + len));
  return out;
}

// Encodes one code point in 1 to 4 bytes by range; U+00E9 becomes C3 A9 (0xC0 | 0xE9 >> 6, then
// 0x80 | 0xE9 & 0x3F).
void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Code points of UTF-8 text; a malformed byte stands for itself as U+FFFD (so the length in UTF-16
// units is that of utf16Length).
std::vector<std::uint32_t> codePoints(std::string_view text) {
  std::vector<std::uint32_t> cps;
  for (std::size_t i = 0; i < text.size();) cps.push_back(nextCodePoint(text, &i));
  return cps;
}

[[noreturn]] void raise(const char* label, const std::string& reason) { throw Exception(label, reason); }

}  // namespace

// Zero bytes give the empty hex text without touching the random source; 4 bytes give 8 hex
// digits.
std::optional<std::string> SecurityHelper::generateRandomString(int bytes) {
  if (bytes < 0) return std::nullopt;
  Bytes out;
  out.data.resize(static_cast<std::size_t>(bytes));
  if (bytes > 0 && RAND_bytes(out.data.data(), bytes) != 1) return std::nullopt;
  return hex(out);
}

std::string SecurityHelper::keyWithPassword(const std::string& password, const std::string& salt, int iterations) {
  // Arguments are checked in this order, so an empty password with zero iterations reports the
  // iterations.
  if (iterations < 1) raise("KEYGEN_ERROR", "Number of iterations must greater than 0");
  if (password.empty()) raise("KEYGEN_ERROR", "Password cannot be nil/empty");
  if (salt.empty()) raise("KEYGEN_ERROR", "Salt cannot be nil/empty");
  // Password and salt both go through the text-to-bytes rule; the password bytes are wiped before
  // a derivation failure is raised.
  Bytes pw = passwordBytes(password);
  int rc = 0;
  auto key = pbkdf2Sha1(pw, passwordBytes(salt), iterations, &rc);
  eraseBytes(pw);
  if (!key) raise("KEYGEN_ERROR", "Return value: " + std::to_string(rc));
  std::string text = hex(*key);
  eraseBytes(*key);
  return text;
}

Bytes SecurityHelper::wrap(std::string_view password, const Bytes& plaintext, const Bytes& encryptionSalt,
                           const Bytes& hmacSalt, const Bytes& iv) {
  // Sizes are checked first because the blob layout has fixed offsets that unwrap relies on.
  if (encryptionSalt.size() != kSaltSize || hmacSalt.size() != kSaltSize || iv.size() != kIVSize)
    raise("ENCRYPT_ERROR", "Bad salt or IV size");
  // Version 3 feeds the password's full UTF-8 bytes, unlike the text-to-bytes rule of
  // keyWithPassword.
  Bytes pw = Bytes::fromString(password);
  auto encKey = pbkdf2Sha1(pw, encryptionSalt, kWrapIterations);
  auto macKey = pbkdf2Sha1(pw, hmacSalt, kWrapIterations);
  eraseBytes(pw);
  if (!encKey || !macKey) raise("ENCRYPT_ERROR", "Key derivation failed");
  auto cipher = aesCbc(true, *encKey, iv.bytes(), plaintext.bytes(), plaintext.size());
  eraseBytes(*encKey);
  if (!cipher) raise("ENCRYPT_ERROR", "Encryption failed");
  // Assembled as version, options, encryption salt, HMAC salt, IV and ciphertext; the MAC then
  // covers all of these bytes and is appended last.
  Bytes blob;
  blob.data.push_back(kWrapVersion);
  blob.data.push_back(kOptionsPassword);
  for (const Bytes* part : std::initializer_list<const Bytes*>{&encryptionSalt, &hmacSalt, &iv, &*cipher})
    blob.data.insert(blob.data.end(), part->data.begin(), part->data.end());
  Bytes mac = hmacSha256(*macKey, blob.bytes(), blob.size());
  eraseBytes(*macKey);
  blob.data.insert(blob.data.end(), mac.data.begin(), mac.data.end());
  return blob;
}

std::optional<Bytes> SecurityHelper::unwrap(std::string_view password, const Bytes& blob) {
  if (blob.size() < kHeaderSize + kHMACSize) return std::nullopt;
  const std::uint8_t version = blob.data[0];
  if (version != 3 && version != 2) return std::nullopt;
  // The ciphertext must be a nonzero multiple of 16 bytes: a 98-byte blob holds 98 - 34 - 32 = 32
  // bytes of it, while a 70-byte blob is refused.
  const std::size_t cipherSize = blob.size() - kHeaderSize - kHMACSize;
  if (cipherSize == 0 || cipherSize % 16 != 0) return std::nullopt;
  // Version 2 blobs were keyed through passwordBytes, and version 3 through the whole UTF-8 text;
  // both salts follow the two leading bytes.
  Bytes pw = version == 3 ? Bytes::fromString(password) : passwordBytes(password);
  Bytes encSalt(std::vector<std::uint8_t>(blob.data.begin() + 2, blob.data.begin() + 2 + kSaltSize));
  Bytes macSalt(std::vector<std::uint8_t>(blob.data.begin() + 2 + kSaltSize, blob.data.begin() + 2 + 2 * kSaltSize));
  // The MAC is checked before the encryption key is even derived, so ciphertext that does not
  // verify is never decrypted.
  auto macKey = pbkdf2Sha1(pw, macSalt, kWrapIterations);
  if (!macKey) {
    eraseBytes(pw);
    return std::nullopt;
  }
  Bytes mac = hmacSha256(*macKey, blob.bytes(), blob.size() - kHMACSize);
  eraseBytes(*macKey);
  // CRYPTO_memcmp takes the same time wherever the bytes differ; the size check guards the 32-byte
  // read.
  if (mac.size() != kHMACSize || CRYPTO_memcmp(mac.bytes(), blob.bytes() + blob.size() - kHMACSize, kHMACSize) != 0) {
    eraseBytes(pw);
    return std::nullopt;
  }
  auto encKey = pbkdf2Sha1(pw, encSalt, kWrapIterations);
  eraseBytes(pw);
  if (!encKey) return std::nullopt;
  // The IV is read at offset 18 (2 + 2 * 8) and the ciphertext at 34.
  auto plain = aesCbc(false, *encKey, blob.bytes() + 2 + 2 * kSaltSize, blob.bytes() + kHeaderSize, cipherSize);
  eraseBytes(*encKey);
  return plain;
}

std::string SecurityHelper::encrypt(const std::string& key, const std::string& text, const std::string& iv,
                                    bool convertBase64BeforeEncryption) {
  if (text.empty()) raise("ENCRYPT_ERROR", "Cannot encrypt empty/nil plaintext");
  if (key.empty()) raise("ENCRYPT_ERROR", "Cannot work with an empty/nil key");
  // The length counts UTF-16 code units, so 64 hex digits pass; a non-ASCII character counts as
  // one or two units.
  if (utf16Length(key) != 64) raise("ENCRYPT_ERROR", "Key must be 64 characters");
  if (iv.empty()) raise("ENCRYPT_ERROR", "Cannot encrypt with empty/nil iv");
  // With the flag, the text becomes the Base64 of its UTF-8 bytes, which is ASCII.
  std::string source = convertBase64BeforeEncryption ? base64(Bytes::fromString(text)) : text;
  Bytes plain = utf16WithByteOrderMark(source);
  // One draw of 32 random bytes is split into the encryption salt (8), the HMAC salt (8) and the
  // IV (16); the `iv` argument plays no part.
  Bytes salts = [] {
    Bytes b;
    b.data.resize(2 * kSaltSize + kIVSize);
    if (RAND_bytes(b.data.data(), static_cast<int>(b.size())) != 1) raise("ENCRYPT_ERROR", "The random source failed");
    return b;
  }();
  Bytes encSalt(std::vector<std::uint8_t>(salts.data.begin(), salts.data.begin() + kSaltSize));
  Bytes macSalt(std::vector<std::uint8_t>(salts.data.begin() + kSaltSize, salts.data.begin() + 2 * kSaltSize));
  Bytes ivBytes(std::vector<std::uint8_t>(salts.data.begin() + 2 * kSaltSize, salts.data.end()));
  Bytes blob = wrap(key, plain, encSalt, macSalt, ivBytes);
  eraseBytes(plain);
  // Only the Base64 copy made here is wiped; the caller's `text` is left as it is.
  if (convertBase64BeforeEncryption) OPENSSL_cleanse(source.data(), source.size());
  return base64(blob);
}

std::optional<std::string> SecurityHelper::decrypt(const std::string& key, const std::string& cipherText,
                                                   const std::string& iv, bool decodeBase64AfterDecryption,
                                                   bool checkBase64Encoding) {
  if (cipherText.empty()) raise("DECRYPT_ERROR", "Cannot decrypt empty/nil cipher");
  if (key.empty()) raise("DECRYPT_ERROR", "Cannot work with an empty/nil key");
  if (iv.empty()) raise("DECRYPT_ERROR", "Cannot encrypt with empty/nil iv");
  // Each stage returns nullopt rather than raising: Base64, then MAC and padding, then UTF-16,
  // then the optional checks.
  auto blob = fromBase64(cipherText);
  if (!blob) return std::nullopt;
  auto plain = unwrap(key, *blob);
  if (!plain) return std::nullopt;
  auto text = textFromUTF16(*plain);
  eraseBytes(*plain);
  if (!text) return std::nullopt;
  // Checked on the decrypted text before any decoding, so other characters are refused even when
  // decoding is not asked for.
  if (checkBase64Encoding && !isBase64Alphabet(*text)) return std::nullopt;
  if (decodeBase64AfterDecryption) {
    auto decoded = fromBase64(*text);
    OPENSSL_cleanse(text->data(), text->size());
    if (!decoded) return std::nullopt;
    // Bytes that are no UTF-8 text are no answer: a caller would pass them on as text.
    std::string bytes = decoded->toString();
    eraseBytes(*decoded);
    if (!isValidUTF8(bytes)) {
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return std::nullopt;
    }
    return bytes;
  }
  return text;
}

std::size_t SecurityHelper::utf16Length(std::string_view text) { return qv::utf16Length(text); }

Bytes SecurityHelper::passwordBytes(std::string_view text) {
  // n is the UTF-16 length capped at the byte count: "abc" keeps 3 bytes, while "é" (C3 A9, one
  // unit) keeps only C3.
  std::size_t n = std::min(utf16Length(text), text.size());
  return Bytes(std::vector<std::uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n)));
}

Bytes SecurityHelper::utf16WithByteOrderMark(std::string_view text) {
  Bytes out;
  out.data = {0xFF, 0xFE};
  auto put = [&](std::uint32_t unit) {
    out.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.data.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  // A code point above U+FFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
  // D83D and DE00, written low byte first as 3D D8 00 DE.
  for (std::uint32_t cp : codePoints(text)) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 | (cp >> 10));
      put(0xDC00 | (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::optional<std::string> SecurityHelper::textFromUTF16(const Bytes& bytes) {
  // An odd length cannot hold whole 16-bit units.
  if (bytes.size() % 2 != 0) return std::nullopt;
  bool little = true;
  std::size_t i = 0;
  if (bytes.size() >= 2) {
    if (bytes.data[0] == 0xFF && bytes.data[1] == 0xFE) i = 2;
    else if (bytes.data[0] == 0xFE && bytes.data[1] == 0xFF) i = 2, little = false;
  }
  auto unitAt = [&](std::size_t k) -> std::uint32_t {
    return little ? (bytes.data[k] | (bytes.data[k + 1] << 8)) : ((bytes.data[k] << 8) | bytes.data[k + 1]);
  };
  std::string out;
  for (; i < bytes.size(); i += 2) {
    std::uint32_t u = unitAt(i);
    // A high surrogate needs a low one after it: D83D DE00 rebuilds as 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600. A low surrogate standing alone is refused.
    if (u >= 0xD800 && u < 0xDC00) {
      // i + 3 must lie inside the buffer so that both bytes of the low unit exist.
      if (i + 3 >= bytes.size()) return std::nullopt;
      std::uint32_t low = unitAt(i + 2);
      if (low < 0xDC00 || low >= 0xE000) return std::nullopt;
      appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (u >= 0xDC00 && u < 0xE000) {
      return std::nullopt;
    } else {
      appendUTF8(out, u);
    }
  }
  return out;
}

// This and the next three methods pass straight through to the shared codec functions.
std::string SecurityHelper::base64(const Bytes& bytes) { return base64Encode(bytes); }

std::optional<Bytes> SecurityHelper::fromBase64(std::string_view text) { return base64DecodeStrict(text); }

bool SecurityHelper::isBase64Alphabet(std::string_view text) { return qv::isBase64Alphabet(text); }

std::string SecurityHelper::hex(const Bytes& bytes) { return hexEncode(bytes); }

std::optional<Bytes> SecurityHelper::aes256CBC(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& input) {
  // aesCbc reads 32 key bytes and 16 IV bytes without checking sizes, so they are enforced here.
  if (key.size() != 32 || iv.size() != 16) return std::nullopt;
  return aesCbc(encrypt, key, iv.bytes(), input.bytes(), input.size());
}

}  // namespace qv

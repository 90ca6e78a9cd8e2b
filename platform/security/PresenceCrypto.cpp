/*
 * Provides the keychain's cryptography on OpenSSL. It covers AES-256-GCM sealing, with a random
 * 12-byte nonce placed before the ciphertext and tag; HKDF-SHA256 and PBKDF2-HMAC-SHA256
 * derivation; and X25519 sealing to a public key. sealTo makes an ephemeral key pair, agrees a
 * shared secret with the recipient, derives the item key by HKDF salted with both public keys, and
 * seals with the version byte and ephemeral public key as associated data. openWith repeats the
 * derivation from the private key. Setup failures throw runtime_error; the open functions answer
 * nullopt for input that is malformed or fails authentication.
 */
#include "platform/security/PresenceCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <span>
#include <stdexcept>

namespace qv {

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::uint8_t kSealVersion = 1;
constexpr char kItemContext[] = "quorvex keychain item v1";

// These deleters let unique_ptr free each OpenSSL object on every path, including when fail()
// throws partway through.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("keychain crypto: ") + what); }

using Key = std::span<const std::uint8_t>;

// Returns the ciphertext followed by the 16-byte tag; with GCM the ciphertext is as long as the
// plaintext.
Bytes gcmSeal(Key key, const Bytes& nonce, std::span<const std::uint8_t> plaintext, std::string_view aad) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || key.size() != PresenceCrypto::kKeySize) fail("bad key");
  // The cipher is chosen first and the IV length is set next, because the nonce length must be
  // known before the key and nonce are supplied in the second init call.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.bytes()) != 1)
    fail("cipher init");
  int len = 0;
  // Associated data goes in with a null output buffer, so it is authenticated but not encrypted;
  // an empty context adds nothing.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                        static_cast<int>(aad.size())) != 1)
    fail("aad");
  Bytes out;
  out.data.resize(plaintext.size() + kTagSize);
  int total = 0;
  // An empty plaintext skips the update, and the output is the tag alone: 16 bytes.
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
      fail("encrypt");
    total = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out.data.data() + total, &len) != 1) fail("encrypt final");
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data.data() + total) != 1) fail("tag");
  // Trims to what was written plus the tag; for example, a 32-byte plaintext gives 48 bytes.
  out.data.resize(static_cast<std::size_t>(total) + kTagSize);
  return out;
}

// The plaintext goes straight into a wiping buffer, which is wiped again when the tag fails.
std::optional<SecretBytes> gcmOpen(Key key, const std::uint8_t* nonce, const std::uint8_t* body, std::size_t bodySize,
                                   std::string_view aad) {
  // A body shorter than a tag cannot be authentic and is refused before any OpenSSL object is
  // made.
  if (key.size() != PresenceCrypto::kKeySize || bodySize < kTagSize) return std::nullopt;
  std::size_t ctSize = bodySize - kTagSize;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
    return std::nullopt;
  int len = 0;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                        static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  // The extra 16 bytes are slack for whatever the decrypt calls may write; the buffer is trimmed
  // to the real length below.
  SecretBytes out(ctSize + 16);
  int total = 0;
  if (ctSize > 0) {
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, body, static_cast<int>(ctSize)) != 1) return std::nullopt;
    total = len;
  }
  std::uint8_t tag[kTagSize];
  std::copy(body + ctSize, body + bodySize, tag);
  // The expected tag has to be set before the final call, which is where GCM compares it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) return std::nullopt;
  // A final call that fails, as with a wrong key or a changed byte, returns nullopt; no plaintext
  // comes out.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return std::nullopt;
  total += len;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

SecretBytes x25519(Key privateKey, const Bytes& peerPublic) {
  std::unique_ptr<EVP_PKEY, PkeyFree> priv(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  std::unique_ptr<EVP_PKEY, PkeyFree> peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.bytes(), peerPublic.size()));
  if (!priv || !peer) fail("bad key pair");
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1)
    fail("key agreement");
  SecretBytes shared(len);
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1) fail("key agreement");
  shared.resize(len);
  return shared;
}

// Derives the 32-byte X25519 public key from a raw private key; any other length makes the call
// fail.
Bytes publicKeyOf(Key privateKey) {
  std::unique_ptr<EVP_PKEY, PkeyFree> priv(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  if (!priv) fail("bad private key");
  Bytes pub;
  pub.data.resize(32);
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(priv.get(), pub.data.data(), &len) != 1 || len != 32) fail("public key");
  return pub;
}

SecretBytes hkdf(Key secret, const Bytes& salt, std::string_view info) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) fail("hkdf");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) fail("hkdf");
  // A writable array is needed because the OSSL_PARAM constructors take non-const pointers; the
  // parameters only point at these buffers, which stay alive through the derive call.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.bytes()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  SecretBytes key(PresenceCrypto::kKeySize);
  // The output is always kKeySize bytes, whatever the length of the secret or salt.
  if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) fail("hkdf");
  return key;
}

SecretBytes itemKey(const SecretBytes& shared, const Bytes& ephemeralPublic, const Bytes& recipientPublic) {
  // The salt is the ephemeral public key followed by the recipient's (64 bytes), which ties the
  // item key to both parties.
  Bytes salt = ephemeralPublic;
  salt.data.insert(salt.data.end(), recipientPublic.data.begin(), recipientPublic.data.end());
  return hkdf(shared.span(), salt, kItemContext);
}

}  // namespace

Bytes PresenceCrypto::randomBytes(std::size_t n) {
  Bytes out;
  out.data.resize(n);
  // A request for zero bytes returns an empty value without calling the random source.
  if (n > 0 && RAND_bytes(out.data.data(), static_cast<int>(n)) != 1) fail("random source failed");
  return out;
}

SecretBytes PresenceCrypto::randomSecret(std::size_t n) {
  SecretBytes out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) fail("random source failed");
  return out;
}

PresenceCrypto::PasscodeKeys PresenceCrypto::derive(std::string_view passcode, const Bytes& salt, int iterations) {
  if (iterations < 1 || salt.empty()) fail("bad derivation parameters");
  SecretBytes out(2 * kKeySize);
  // One PBKDF2 run gives 64 bytes: the first 32 become the verifier and the last 32 become the
  // wrapping key, so neither can be computed from the other.
  if (PKCS5_PBKDF2_HMAC(passcode.data(), static_cast<int>(passcode.size()), salt.bytes(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1)
    fail("passcode derivation");
  PasscodeKeys keys;
  keys.verifier.data.assign(out.data(), out.data() + kKeySize);
  keys.wrappingKey = SecretBytes(out.span().subspan(kKeySize));
  return keys;
}

PresenceCrypto::KeyPair PresenceCrypto::generateKeyPair() {
  KeyPair pair;
  pair.privateKey = randomSecret(kKeySize);
  pair.publicKey = publicKeyOf(pair.privateKey.span());
  return pair;
}

Bytes PresenceCrypto::sealWithKey(const SecretBytes& key, const SecretBytes& plaintext, std::string_view context) {
  Bytes nonce = randomBytes(kNonceSize);
  Bytes body = gcmSeal(key.span(), nonce, plaintext.span(), context);
  // The sealed form is nonce, then ciphertext, then tag; a 32-byte plaintext gives 12 + 32 + 16 =
  // 60 bytes.
  Bytes out = nonce;
  out.data.insert(out.data.end(), body.data.begin(), body.data.end());
  return out;
}

std::optional<SecretBytes> PresenceCrypto::openWithKey(const SecretBytes& key, const Bytes& sealed,
                                                       std::string_view context) {
  // Anything shorter than 28 bytes (nonce plus tag) cannot hold a seal.
  if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  return gcmOpen(key.span(), sealed.bytes(), sealed.bytes() + kNonceSize, sealed.size() - kNonceSize, context);
}

SecretBytes PresenceCrypto::expandKey(std::span<const std::uint8_t> secret, const Bytes& salt, std::string_view info) {
  return hkdf(secret, salt, info);
}

Bytes PresenceCrypto::sealTo(const Bytes& publicKey, const Bytes& plaintext) {
  KeyPair ephemeral = generateKeyPair();
  SecretBytes key = itemKey(x25519(ephemeral.privateKey.span(), publicKey), ephemeral.publicKey, publicKey);
  Bytes nonce = randomBytes(kNonceSize);
  // The sealed form is version (1), ephemeral public key (32), nonce (12), ciphertext and tag
  // (16): 61 bytes more than the plaintext.
  Bytes header;
  header.data.push_back(kSealVersion);
  header.data.insert(header.data.end(), ephemeral.publicKey.data.begin(), ephemeral.publicKey.data.end());
  std::string aad(header.data.begin(), header.data.end());
  Bytes body = gcmSeal(key.span(), nonce, plaintext.data, aad);
  Bytes out = header;
  out.data.insert(out.data.end(), nonce.data.begin(), nonce.data.end());
  out.data.insert(out.data.end(), body.data.begin(), body.data.end());
  return out;
}

std::optional<Bytes> PresenceCrypto::openWith(const SecretBytes& privateKey, const Bytes& sealed) {
  constexpr std::size_t kHeader = 1 + 32;
  // The minimum size is 33 + 12 + 16 = 61 bytes, and an unknown version byte is refused before any
  // key work is done.
  if (sealed.size() < kHeader + kNonceSize + kTagSize || sealed.data[0] != kSealVersion) return std::nullopt;
  try {
    Bytes ephemeralPublic(std::vector<std::uint8_t>(sealed.data.begin() + 1, sealed.data.begin() + kHeader));
    // The recipient's public key is computed from the private key so that the salt matches the one
    // sealTo used.
    Bytes recipientPublic = publicKeyOf(privateKey.span());
    SecretBytes key = itemKey(x25519(privateKey.span(), ephemeralPublic), ephemeralPublic, recipientPublic);
    std::string aad(sealed.data.begin(), sealed.data.begin() + kHeader);
    auto opened = gcmOpen(key.span(), sealed.bytes() + kHeader, sealed.bytes() + kHeader + kNonceSize,
                          sealed.size() - kHeader - kNonceSize, aad);
    if (!opened) return std::nullopt;
    // The opened plaintext is copied out of the wiping buffer into ordinary Bytes.
    return Bytes(std::vector<std::uint8_t>(opened->span().begin(), opened->span().end()));
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

void PresenceCrypto::erase(std::string& secret) {
  // The contents are cleansed before clear(), because clear() alone leaves the old characters in
  // the buffer.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

void PresenceCrypto::erase(Bytes& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data.data(), secret.size());
  secret.data.clear();
}

bool PresenceCrypto::equalConstantTime(const Bytes& a, const Bytes& b) {
  // Lengths are compared first, so only the byte comparison takes the same time wherever the bytes
  // differ; two empty values count as equal.
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.bytes(), b.bytes(), a.size()) == 0);
}

}  // namespace qv

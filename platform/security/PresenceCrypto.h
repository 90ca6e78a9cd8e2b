#pragma once
// The cryptography behind protected keychain items and the passcode (internal to the keychain).
//
// The passcode is kept only as a salted PBKDF2-HMAC-SHA256 verifier. The same derivation yields a
// second, independent 32-byte key (the other output block) that wraps the private half of an X25519
// key pair with AES-256-GCM. Protected values are sealed to the public half: an ephemeral X25519
// agreement, HKDF-SHA256, AES-256-GCM. So adding a protected item needs no passcode, and reading one
// needs the private key, which only the right passcode unwraps.
//
// Sealed value layout: version 1 (1 byte) | ephemeral public key (32) | nonce (12) | ciphertext | tag (16).
// Wrapped private key layout: nonce (12) | ciphertext (32) | tag (16).

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Secret.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

class PresenceCrypto {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kSaltSize = 16;

  // `n` bytes from the system's secure random source. Throws std::runtime_error when it fails.
  static Bytes randomBytes(std::size_t n);
  // The same, straight into a wiping buffer (for key material). Throws std::runtime_error on failure.
  static SecretBytes randomSecret(std::size_t n);

  struct PasscodeKeys {
    Bytes verifier;           // stored; compared in constant time
    SecretBytes wrappingKey;  // never stored
  };
  // PBKDF2-HMAC-SHA256 of the passcode's UTF-8 bytes, 64 bytes split in two. Throws on failure.
  static PasscodeKeys derive(std::string_view passcode, const Bytes& salt, int iterations);

  struct KeyPair {
    Bytes publicKey;         // 32 bytes
    SecretBytes privateKey;  // 32 bytes
  };
  static KeyPair generateKeyPair();

  // AES-256-GCM of a secret under a 32-byte key with a fresh nonce; `context` is authenticated, not
  // stored. Throws std::runtime_error on failure.
  static Bytes sealWithKey(const SecretBytes& key, const SecretBytes& plaintext, std::string_view context);
  // The secret again; nullopt when the layout, key, context or tag does not fit.
  static std::optional<SecretBytes> openWithKey(const SecretBytes& key, const Bytes& sealed, std::string_view context);

  // A 32-byte key from a secret by HKDF-SHA256 with `salt` and `info`. Throws std::runtime_error on failure.
  static SecretBytes expandKey(std::span<const std::uint8_t> secret, const Bytes& salt, std::string_view info);

  // Seals `plaintext` to a recipient's public key.
  static Bytes sealTo(const Bytes& publicKey, const Bytes& plaintext);
  // Opens a sealed value with the recipient's private key; nullopt when it does not verify. The value
  // is the caller's to erase() once it has been handed on.
  static std::optional<Bytes> openWith(const SecretBytes& privateKey, const Bytes& sealed);

  // Overwrites a secret before it is released.
  static void erase(std::string& secret);
  static void erase(Bytes& secret);

  // Equality of two byte strings in time independent of their contents.
  static bool equalConstantTime(const Bytes& a, const Bytes& b);
};

}  // namespace qv

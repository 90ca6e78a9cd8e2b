#pragma once
// Binding the keychain's master key to this machine and this user (internal to the keychain).
//
// The master key file holds the key wrapped (AES-256-GCM) under a key derived (HKDF-SHA256) from the
// machine's id and the user id, so a keychain folder copied to another machine, or read by another
// user, does not open: the wrap's tag fails. The app home's path is deliberately not part of the
// binding: a home moved on the same machine (QUORVEX_HOME changed) keeps its keychain, and a copy made
// by the same user on the same machine gives nothing that user could not read in place.
//
// The machine id is no secret from local accounts (it is world-readable) and is never logged or
// stored; only a key derived from it is used.
//
// Bound key file layout: "QVKB" | version 1 (1 byte) | salt (16) | nonce (12) | wrapped key (32) | tag (16).

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Secret.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv {

// Where this machine's and user's identity comes from.
struct MachineIdentitySource {
  // Read in order; the first that holds a machine id (32 hex digits, optionally followed by a line
  // feed) is taken. A file that is missing, unreadable or holds anything else is passed over.
  std::vector<std::filesystem::path> machineIdFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  // The user the key is bound to; nullopt means the process's real user id.
  std::optional<uid_t> userId;
};

class MachineBinding {
 public:
  static constexpr std::size_t kFileSize = 4 + 1 + 16 + 12 + 32 + 16;

  // Reads this machine's identity. nullopt when no file of the source holds a machine id; *problem
  // then says which files were tried (never their contents).
  static std::optional<MachineBinding> read(const MachineIdentitySource& source, std::string* problem);

  uid_t userId() const { return userId_; }

  // The bound key file's bytes for `masterKey`, with a fresh salt and nonce. Throws std::runtime_error
  // when the random source or the cipher fails.
  Bytes wrap(const SecretBytes& masterKey) const;
  // The master key from a bound key file's bytes; nullopt when the layout does not fit or the file was
  // bound to another machine or user (or was damaged: the two cannot be told apart).
  std::optional<SecretBytes> unwrap(std::span<const std::uint8_t> file) const;

  // True when `file` has the bound layout's size and tag (it may still belong to another machine).
  static bool looksBound(std::span<const std::uint8_t> file);

 private:
  MachineBinding(SecretBytes machineId, uid_t userId) : machineId_(std::move(machineId)), userId_(userId) {}
  SecretBytes keyFor(const Bytes& salt) const;

  SecretBytes machineId_;
  uid_t userId_;
};

}  // namespace qv

#pragma once
// The keychain kept in files: one SQLCipher database beside its master key.
//
// Folder layout (created owner-only, 0700):
//   keychain.key  32 random bytes, the database's raw key; owner-only (0600); written once, atomically
//   keychain.db   the items and the passcode record, encrypted as a whole file under that key, with
//                 its write-ahead log (keychain.db-wal, -shm; encrypted alike) while it is open
// The database cannot be read without the key file, and a database whose key file is missing or
// damaged is never replaced: the keychain stays closed and every call answers errSecNotAvailable,
// so nothing stored is lost by accident.
//
// Several FileKeychain objects (also in several processes) may use one folder at a time; each change
// is one immediate transaction, so they see each other's items.

#include "platform/security/Authenticator.h"
#include "platform/security/Keychain.h"
#include "platform/foundation/Bytes.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;

namespace qv {

class FileKeychain final : public Keychain {
 public:
  struct Options {
    // Asked for the passcode; null means Authenticator::current() at the moment of asking.
    std::shared_ptr<Authenticator> authenticator;
    // PBKDF2 rounds of a passcode set from now on (a stored passcode keeps its own count).
    int passcodeIterations = 600'000;
    // How many times one request asks for the passcode before it fails.
    int maximumAttempts = 3;
  };

  // Opens the keychain in `folder`, creating the folder, a fresh master key and an empty database
  // when none exist. Failures are reported on the device log and leave the keychain closed.
  explicit FileKeychain(std::filesystem::path folder);
  FileKeychain(std::filesystem::path folder, Options options);
  ~FileKeychain() override;
  FileKeychain(const FileKeychain&) = delete;
  FileKeychain& operator=(const FileKeychain&) = delete;

  // True when the database is open; false after a failed open (every call then answers
  // errSecNotAvailable or PasscodeOutcome::Unavailable).
  bool isOpen() const { return db_ != nullptr; }
  const std::filesystem::path& folder() const { return folder_; }
  static constexpr const char* kKeyFileName = "keychain.key";
  static constexpr const char* kDatabaseFileName = "keychain.db";

  OSStatus copyMatching(const Value& query, Value* result) override;
  OSStatus add(const Value& attributes, Value* result) override;
  OSStatus update(const Value& query, const Value& attributesToUpdate) override;
  OSStatus remove(const Value& query) override;

  bool hasPasscode() override;
  PasscodeOutcome setPasscode(const std::optional<std::string>& current, const std::string& newPasscode) override;
  PasscodeOutcome removePasscode(const std::string& current, int* deletedItems) override;
  PasscodeOutcome authenticateOwner(const std::string& reason) override;

 private:
  struct Item;
  struct PasscodeRecord;

  void open();
  bool exec(const char* sql);
  std::vector<Item> loadItems();
  std::optional<PasscodeRecord> loadPasscode();
  PasscodeOutcome unlockPrivateKey(const std::string& reason, Bytes* privateKey);
  Value renderItem(const Item& item, bool withAttributes, bool withData, const Bytes* data) const;

  std::filesystem::path folder_;
  Options options_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace qv

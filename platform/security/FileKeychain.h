#pragma once
// The keychain kept in files: one SQLCipher database beside its master key.
//
// Folder layout (created owner-only, 0700):
//   keychain.key  the database's raw key (32 random bytes) wrapped under a key of this machine and
//                 user (MachineBinding.h); owner-only (0600); written atomically. A keychain made
//                 before keys were bound has the bare 32 bytes here: they are bound (the file replaced
//                 in one rename) on the first open that finds the database intact and the machine id
//                 readable.
//   keychain.db   the items and the passcode record, encrypted as a whole file under that key, with
//                 its write-ahead log (keychain.db-wal, -shm; encrypted alike). Each change is made
//                 durable in the log and folded into keychain.db when a keychain closes (and, for the
//                 process-wide keychain, which is never closed, at exit: Keychain.h): after that
//                 keychain.db alone holds every item. While a keychain is open, or after a process
//                 using it was killed, the newest changes may be in the log alone (the next open
//                 reads them).
// The database cannot be read without the key file, and the key file not without this machine's id and
// user id. The keychain stays closed (every call answers errSecNotAvailable or
// PasscodeOutcome::Unavailable, and a line on the device log says why) when the key file is neither a
// bound key nor a bare one, when it was bound on another machine or for another user, when this
// machine's id cannot be read (no new keychain is made then either), when the database is missing or
// empty beside an existing key (a database is made only together with a new key), and when the
// database does not read in full under its key (a damaged page, a truncated file, a file that is not
// this keychain's). A closed keychain never writes, replaces or re-creates a file, its write-ahead log
// included, so nothing stored is lost by accident. Damage met later, while the keychain is open,
// closes it the same way.
//
// Several FileKeychain objects (also in several processes) may use one folder at a time: setting up
// (the key, the database, its tables) is serialised by a lock on the folder, and each change is one
// immediate transaction, so they see each other's items. Wrong passcodes are counted in the database,
// so the lockout (Keychain.h) holds across processes; beside the wall-clock time of the last wrong
// passcode the time since boot is kept, so that within one boot moving the wall clock forward (or
// back) neither ends nor lengthens a lockout.
//
// Loading the master key, or checking a passcode, makes the process non-dumpable (ProcessHardening.h).

#include "platform/security/Authenticator.h"
#include "platform/security/BootTime.h"
#include "platform/security/Keychain.h"
#include "platform/security/MachineBinding.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/Sqlite.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace qv {

struct KeychainSearch;

class FileKeychain final : public Keychain {
 public:
  struct Options {
    // Asked for the passcode; null means Authenticator::current() at the moment of asking.
    std::shared_ptr<Authenticator> authenticator;
    // PBKDF2 rounds of a passcode set from now on (a stored passcode keeps its own count).
    int passcodeIterations = 600'000;
    // How many times one request asks for the passcode before it fails.
    int maximumAttempts = 3;
    // The time of the passcode lockout; null means the system clock.
    std::shared_ptr<Clock> clock;
    // The time since boot, kept beside each wrong passcode so that, within one boot, setting the wall
    // clock forward does not end a lockout early. Null means BootTime::system() unless `clock` is a
    // manual one, and none beside a manual clock (time a test moves by hand is the only time).
    std::function<std::optional<BootTime>()> bootTime;
    // This machine and user, which the master key is bound to (MachineBinding.h).
    MachineIdentitySource machine;
  };

  // Opens the keychain in `folder`, creating the folder, a fresh master key and an empty database
  // when neither file exists. Failures (above) are reported on the device log and leave the keychain
  // closed. Blocks while another keychain on the folder sets itself up.
  explicit FileKeychain(std::filesystem::path folder);
  FileKeychain(std::filesystem::path folder, Options options);
  ~FileKeychain() override;
  FileKeychain(const FileKeychain&) = delete;
  FileKeychain& operator=(const FileKeychain&) = delete;

  // True when the database is open; false after a failed open (every call then answers
  // errSecNotAvailable or PasscodeOutcome::Unavailable).
  bool isOpen() const { return db_.isOpen(); }
  // Folds the write-ahead log into keychain.db and empties the log, so that keychain.db alone holds
  // every item until the next change; the destructor does this too. Waits, up to the busy timeout,
  // for other connections' transactions to end. False, with nothing lost, when the keychain is closed
  // or the log could not be folded in whole (another connection kept using it; the log still holds
  // what the file lacks). Any thread.
  bool checkpoint();
  const std::filesystem::path& folder() const { return folder_; }
  static constexpr const char* kKeyFileName = "keychain.key";
  static constexpr const char* kDatabaseFileName = "keychain.db";

  OSStatus copyMatching(const Value& query, Value* result) override;
  OSStatus add(const Value& attributes, Value* result) override;
  OSStatus update(const Value& query, const Value& attributesToUpdate) override;
  OSStatus remove(const Value& query) override;

  bool hasPasscode() override;
  PasscodeState passcodeState() override;
  PasscodeOutcome setPasscode(const std::optional<std::string>& current, const std::string& newPasscode) override;
  PasscodeOutcome removePasscode(const std::string& current, int* deletedItems) override;
  PasscodeOutcome authenticateOwner(const std::string& reason) override;

  // Rows of the database (defined in FileKeychainRecords.h, for the keychain's own files).
  struct Item;
  struct PasscodeRecord;

 private:

  void open();
  // Whether closing the connection folds the write-ahead log into the database (off while the
  // database is unproven or found damaged).
  void setCheckpointOnClose(bool fold);
  // Replaces a bare master key file (from before keys were bound) by one bound to `binding`.
  void bindBareKey(const std::filesystem::path& keyPath, const SecretBytes& masterKey, const MachineBinding* binding,
                   const std::string& noBinding);
  bool exec(std::string_view sql);
  // Begins an immediate transaction on the keychain's connection (mutex_ held; isOpen() false when the
  // keychain is closed or another connection is writing). Its failed statements go to the device log
  // as exec()'s do, and leaving its scope uncommitted rolls it back.
  SqliteTransaction writeTransaction();
  // Reads answer false when the database fails to read; damage found then closes the keychain for good.
  bool loadItems(const KeychainSearch& search, std::vector<Item>* items);
  bool findItems(const KeychainSearch& search, std::vector<Item>* found);
  bool loadPasscode(std::optional<PasscodeRecord>* record);
  bool readSucceeded(int rc);
  void closeDamaged(int rc);
  PasscodeOutcome unlockPrivateKey(const std::string& reason, SecretBytes* privateKey);
  // Counts one attempt (refused with LockedOut while locked out), checks `passcode` against `record`
  // and clears the count when it is right. *lockedFor: the lockout left after a wrong or refused one.
  PasscodeOutcome verifyPasscode(const PasscodeRecord& record, std::string_view passcode, SecretBytes* wrappingKey,
                                 double* lockedFor);
  // Succeeded when `transaction` (begun by writeTransaction(), mutex_ held) is open and the passcode
  // record in it is still `checked`; Unavailable or WrongPasscode otherwise, for the caller to return
  // (its transaction then rolls back).
  PasscodeOutcome passcodeUnchanged(const SqliteTransaction& transaction, const std::optional<PasscodeRecord>& checked);
  // Seconds until a passcode may be checked again (0: now). False when the database fails to read.
  bool lockoutSeconds(double* seconds);
  // Counts one wrong passcode now (inside the caller's transaction). False when it cannot be written.
  bool countFailure();
  // Forgets the wrong passcodes counted (after the right one, or a new or removed passcode).
  bool clearFailures();
  Date now() const;
  std::optional<BootTime> bootNow() const;
  Value renderItem(const Item& item, bool withAttributes, bool withData, const Bytes* data) const;

  std::filesystem::path folder_;
  Options options_;
  std::mutex mutex_;
  SqliteConnection db_;  // guarded by mutex_; not open while the keychain is closed
};

}  // namespace qv

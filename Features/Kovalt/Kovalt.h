#pragma once
// The entry to the document store: opens (provisions) collections for a store user, with a password
// that turns on the encrypted file; keeps the table of open collections; closes the store; destroys
// one user's store or all stored data; changes a user's password; runs the one store-wide
// transaction; lists the store files.
//
// One facade per process is reached through sharedInstance(), built on the app's environment, which
// main() hands over once before start-up (setUpShared). A test builds a Kovalt of its own on an
// environment of its own (KovaltEnvironment); its collections, queue and migration then never touch
// the shared one.
//
// Errors: every failure writes its line to the "KOVALT" log (error level, "Error: KOV_ALT_<label>,
// code: <code>, ...") and an error record of domain "KOV_ALT_EXCEPTION" into *error when error is
// not null; -18 and -19 have no line. No password, key or document body ever reaches a line. An
// exception raised inside an operation (fileInfoAndReturnError excepted) is caught: the line
// "Exception: <reason>" with the exception's call stack, and the answer NO; an open also writes the
// error -1 (KOV_ALT_PERSISTENT_STORE_FAILURE) then, so callers that follow the error record see it.
//
// Analytics: while the analytics flag is set, each operation ends with one analytics record (see
// KovaltAnalytics.h): "open" per collection, "closeAll", "changePassword", "destroy",
// "startTransaction", "commitTransaction", "rollbackTransaction".
//
// Threads: any thread. The state's flags and table are safe to read from any thread, but the
// multi-step operations below are not atomic with each other: callers serialise them (the bridge
// runs every store action on its own serial queue). Work on the database goes through the operation
// queue (KovaltQueue), the store-wide transaction included.

#include "Features/Kovalt/KovaltConstants.h"  // before the collection, whose header uses KovaltMatch
#include "Features/Kovalt/KovaltCollection.h"
#include "Features/Kovalt/KovaltEnvironment.h"
#include "Features/Kovalt/KovaltOpenOptions.h"
#include "Features/Kovalt/KovaltState.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class KovaltMigrationManager;
class KovaltQueue;
class KovaltSecurityManager;

class Kovalt {
 public:
  using CompletionHandler = KovaltCollection::CompletionHandler;

  // Sets up the process's store on `environment`: main() calls it once, before start-up, with the
  // app environment's projection (AppEnvironment::kovalt()). False, and nothing changes, when the
  // process's store exists already (KovaltState::setUpShared). Throws InvalidArgumentException when
  // the environment lacks a required member. Thread-safe.
  static bool setUpShared(KovaltEnvironment environment);
  // The process's facade, made on first use (thread-safe) over KovaltState::shared(). Throws
  // std::logic_error before setUpShared.
  static Kovalt& sharedInstance();

  // A facade with a state of its own on `environment`. Throws InvalidArgumentException, naming the
  // member, when `environment` lacks its keychain or its user defaults.
  explicit Kovalt(KovaltEnvironment environment);
  // A facade over an existing state (sharedInstance() is one over KovaltState::shared()).
  explicit Kovalt(std::shared_ptr<KovaltState> state);
  ~Kovalt();
  Kovalt(const Kovalt&) = delete;
  Kovalt& operator=(const Kovalt&) = delete;

  const std::shared_ptr<KovaltState>& state() const { return state_; }
  const KovaltEnvironment& environment() const { return state_->environment(); }
  KovaltMigrationManager& migrationManager() { return *migration_; }

  // ---- Shared state -------------------------------------------------------------------------------
  // The open collection of that name, or null (also before any open).
  std::shared_ptr<KovaltCollection> getCollectionWithName(const std::string& name) const {
    return state_->getCollectionWithName(name);
  }

  // ---- Opening and closing ------------------------------------------------------------------------
  // Provisions each collection for the options' user (default "kovalt"), making the user's key
  // record first when a password is given and the keychain holds none. Each collection provisioned
  // (code 0 or 1) is marked reopened for 1, gets the options' sync policy and adapter path, and is
  // entered in the table unless a collection of that name is there already. Answers YES when every
  // collection was provisioned and entered; NO when any collection failed (the error record holds
  // the last failure's code), when one of the names was open already (no error record), during a
  // store-wide transaction (-44), when the key record could not be made (-21), or when the user
  // name cannot be a file name (-1, before any keychain or file step). Another user's open store
  // gives -6 per collection and leaves that store open.
  bool openCollections(const std::vector<std::shared_ptr<KovaltCollection>>& collections,
                       const KovaltOpenOptions& options, Error* error);
  // The same; each collection provisioned also gets `completionHandler`, and under sync policy 0
  // starts its downstream sync, which reports later through the handler.
  bool openCollections(const std::vector<std::shared_ptr<KovaltCollection>>& collections,
                       const KovaltOpenOptions& options, Error* error, CompletionHandler completionHandler);
  // Closes the open store and empties the table. NO with -45 during a store-wide transaction, 23
  // when the connection would not close.
  bool closeAllCollectionsAndReturnError(Error* error);

  // ---- Passwords and destruction ------------------------------------------------------------------
  // Re-wraps `username`'s data protection key under the new password (the database key stays).
  // NO with -50 when no store is open, 24 when the old password does not unwrap the key or the
  // record could not be written.
  bool changeCurrentPassword(const SecretString& oldPassword, const SecretString& newPassword,
                             const std::string& username, Error* error);
  // Closes the open store (whichever user), deletes `username`'s key records and file. NO with -46
  // during a store-wide transaction, -18 for a name that cannot be a file name (before anything is
  // deleted) or a file that would not go, -19 when the keychain refused. The table is kept.
  bool destroyWithUsername(const std::string& username, Error* error);
  // Removes every sequence id of the downstream sync, every key record of the store, the store
  // folder (a leftover older single file too), the migration markers, and closes the store. NO with
  // -46 during a store-wide transaction, 25 when a step failed.
  bool destroyDataAndReturnError(Error* error);

  // ---- Store-wide transaction ---------------------------------------------------------------------
  // Covers every statement on the open user's database until it ends; batches then issue no
  // transaction statements of their own. NO with -50 (no store), -41 (already active), -42 (none
  // active), -43 (the statement failed; the flag is cleared).
  bool startTransactionAndReturnError(Error* error);
  bool commitTransactionAndReturnError(Error* error);
  bool rollbackTransactionAndReturnError(Error* error);

  // ---- Files --------------------------------------------------------------------------------------
  // One entry per file below the store folder: {"name": path relative to the folder without
  // ".sqlite", "size": bytes, "isEncrypted": no "SQLite" in the first 16 bytes}. Empty when the
  // folder is missing. nullopt, with the file system's own error record, when an entry cannot be
  // read. Needs no open store.
  std::optional<Value> fileInfoAndReturnError(Error* error);

 private:
  bool open(const std::vector<std::shared_ptr<KovaltCollection>>& collections, const KovaltOpenOptions& options,
            Error* error, const CompletionHandler* completionHandler);

  std::shared_ptr<KovaltState> state_;
  std::unique_ptr<KovaltMigrationManager> migration_;
};

}  // namespace qv

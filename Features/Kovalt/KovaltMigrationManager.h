#pragma once
// Brings an older installation's store up to date the first time the store is used in a process:
//   file migration      moves the single file "Documents/kovalt.sqlite" (and its "-journal"
//                       companion) into the store folder "hrkovalt";
//   security migration  rewrites the default user's key record in its current form, under the same
//                       password.
// Each runs at most once per process (a flag per step) and once per installation (the user-defaults
// markers "KovaltVersion" and "KovaltSecurityVersion", "2.0" when done; destroying all data removes
// them). The facade calls both while it provisions a collection.
//
// One manager per facade; the shared facade's is the process's. A fresh facade on the same
// environment plays "a later process". Threads: any thread; the flags are guarded, and each step
// runs whole under its own lock, so two callers never run one step twice.

#include "platform/foundation/Secret.h"

#include <mutex>
#include <string>

namespace qv {

class Kovalt;

class KovaltMigrationManager {
 public:
  explicit KovaltMigrationManager(Kovalt& facade);

  // The file migration; reports nothing (failures are trace lines; the marker is set all the same).
  // With analytics on, the first call also writes one analytics record per store file.
  void checkForUpgrade();
  // The security migration: 0 done or nothing to do, -3 no key unwraps with `password`, -1 the
  // record could not be written again. After a failure the marker stays unset; the step runs again
  // only in a later process.
  int checkForSecurityUpgrade(const std::string& username, const SecretString& password);

  bool checkedForUpgrade() const;
  bool checkedForSecurityUpgrade() const;

 private:
  Kovalt& facade_;
  mutable std::mutex upgradeMutex_;
  bool checkedForUpgrade_ = false;
  mutable std::mutex securityMutex_;
  bool checkedForSecurityUpgrade_ = false;
};

}  // namespace qv

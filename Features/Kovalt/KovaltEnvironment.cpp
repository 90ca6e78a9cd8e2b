/*
 * Resolves the environment's defaulted paths and checks its required members.
 */
#include "Features/Kovalt/KovaltEnvironment.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"

namespace qv {

// An empty documentsFolder is resolved again through AppFolders on each call, so each call may
// throw.
std::filesystem::path KovaltEnvironment::documents() const {
  return documentsFolder.empty() ? AppFolders::documents() : documentsFolder;
}

std::filesystem::path KovaltEnvironment::storeFolder() const {
  return documents() / KOV_ALT_DEFAULT_FOLDER_FOR_SQLITE_FILES;
}

// The keychain is checked first, so when both members are missing only the keychain is named.
void KovaltEnvironment::requireMembers() const {
  if (!keychain) throw InvalidArgumentException("The store's environment has no keychain (KovaltEnvironment::keychain is required).");
  if (!userDefaults)
    throw InvalidArgumentException("The store's environment has no user defaults (KovaltEnvironment::userDefaults is required).");
}

}  // namespace qv

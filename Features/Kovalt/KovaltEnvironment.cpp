#include "Features/Kovalt/KovaltEnvironment.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "platform/foundation/Bundle.h"

namespace qv {

std::filesystem::path KovaltEnvironment::documents() const {
  return documentsFolder.empty() ? AppFolders::documents() : documentsFolder;
}

std::filesystem::path KovaltEnvironment::storeFolder() const {
  return documents() / KOV_ALT_DEFAULT_FOLDER_FOR_SQLITE_FILES;
}

}  // namespace qv

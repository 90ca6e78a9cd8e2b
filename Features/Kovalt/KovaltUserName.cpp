/*
 * Decides whether a store user's name can become file names in a folder. check refuses names that
 * could reach another path, then compares the longest name built from it (name, database
 * extension, longest companion suffix) with nameLimit, which asks pathconf of the folder or its
 * nearest existing ancestor.
 */
#include "Features/Kovalt/KovaltUserName.h"

#include "Features/Kovalt/KovaltConstants.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace qv {

std::size_t KovaltUserName::nameLimit(const std::filesystem::path& folder) {
  std::filesystem::path probe = folder.empty() ? std::filesystem::path(".") : folder;
  for (;;) {
    // Cleared so that a -1 with errno still 0, meaning the file system sets no limit, can be told
    // from a failure.
    errno = 0;
    const long limit = ::pathconf(probe.c_str(), _PC_NAME_MAX);
    if (limit > 0) return static_cast<std::size_t>(limit);
    if (limit < 0 && errno == 0) return std::numeric_limits<std::size_t>::max();  // no limit
    if (errno != ENOENT) break;
    // Not made yet: it will be made inside its parent, on the parent's file system.
    std::filesystem::path parent = probe.parent_path();
    if (parent.empty()) parent = ".";
    // Ends the walk at the root, whose parent is itself, and at ".", whose parent becomes "."
    // again.
    if (parent == probe) break;
    probe = std::move(parent);
  }
  return NAME_MAX;
}

KovaltUserName::Fit KovaltUserName::check(std::string_view userName, const std::filesystem::path& storeFolder) {
  if (userName.empty() || userName == "." || userName == "..") return Fit::kNotAFileName;
  if (userName.find('/') != std::string_view::npos || userName.find('\0') != std::string_view::npos)
    return Fit::kNotAFileName;
  std::size_t longestSuffix = 0;
  for (std::string_view suffix : kCompanionSuffixes) longestSuffix = std::max(longestSuffix, suffix.size());
  const std::size_t longestName = userName.size() + std::strlen(KOV_ALT_DB_FILE_EXTENSION) + longestSuffix;
  return longestName > nameLimit(storeFolder) ? Fit::kTooLong : Fit::kUsable;
}

bool KovaltUserName::isUsableAsFileName(std::string_view userName, const std::filesystem::path& storeFolder) {
  return check(userName, storeFolder) == Fit::kUsable;
}

}  // namespace qv

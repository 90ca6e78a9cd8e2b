/*
 * Reads or creates the per-installation identifier file. readIdentifier classifies what is at the
 * path as read, missing or damaged; identifierForVendor writes a fresh UUID through writeNewFile
 * only when it is missing, then reads the file again. A damaged file is never rewritten or removed
 * here.
 */
#include "platform/device/identity/DeviceIdentity.h"

#include "platform/device/NewFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Codec.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Uuid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace qv {

namespace {

constexpr std::size_t kUuidLength = 36;

bool isUuidText(const std::string& text) {
  if (text.size() != kUuidLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Dashes at offsets 8, 13, 18 and 23 give the 8-4-4-4-12 layout; each other position must be a
    // hex digit.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHexDigit(text[i])) return false;
  }
  return true;
}

enum class Stored { Read, Missing, Damaged };

// Reads at most an identifier and a line break; anything else at the path is damaged, a symbolic link
// (not followed) included.
Stored readIdentifier(const std::filesystem::path& path, std::string* identifier, std::string* problem) {
  const OpenedEntry entry = openEntry(path, EntryKind::kRegularFile);
  if (entry.status == EntryStatus::kMissing) return Stored::Missing;
  if (entry.status != EntryStatus::kOpened) {
    *problem = entry.problem(EntryKind::kRegularFile);
    return Stored::Damaged;
  }
  const int fd = entry.fd;
  struct stat st {};
  Stored outcome = Stored::Damaged;
  char buffer[kUuidLength + 2] = {};
  // The size is checked before reading, so a file over 37 bytes (36 characters and a line break)
  // is refused unread.
  if (::fstat(fd, &st) != 0) {
    *problem = std::string("cannot be examined (") + std::strerror(errno) + ")";
  } else if (st.st_size > static_cast<off_t>(kUuidLength + 1)) {
    *problem = "is larger than an identifier";
  } else {
    // The 38-byte buffer takes the largest allowed file in one read of at most 37 bytes; a failed
    // or empty read leaves text empty, which then fails the UUID check.
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (isUuidText(text)) {
      *identifier = text;
      outcome = Stored::Read;
    } else {
      *problem = "does not hold an identifier";
    }
  }
  ::close(fd);
  return outcome;
}

}  // namespace

std::optional<std::string> DeviceIdentity::identifierForVendor() const {
  std::filesystem::path path = options_.file;
  std::string problem;
  try {
    // Resolved on each call; AppFolders::library() may throw filesystem_error when the folder
    // cannot be made.
    if (path.empty()) path = AppFolders::library() / "DeviceIdentifier";
  } catch (const std::filesystem::filesystem_error& e) {
    DeviceLog::write(std::string("device identity: the app's Library folder cannot be made: ") + e.what());
    return std::nullopt;
  }
  std::string identifier;
  // Two rounds at most: a fresh installation writes, and a writer that lost the race reads the winner's.
  for (int round = 0; round < 2; ++round) {
    switch (readIdentifier(path, &identifier, &problem)) {
      case Stored::Read: return identifier;
      case Stored::Damaged:
        DeviceLog::write("device identity: " + path.string() + " " + problem + "; it is kept as it is");
        return std::nullopt;
      case Stored::Missing: break;
    }
    const std::string fresh = Uuid::random().text() + "\n";
    auto outcome = writeNewFile(
        path, [&](int fd, std::string* why) { return writeAll(fd, fresh.data(), fresh.size(), why); }, &problem);
    // Any outcome other than Failed goes on to the next round, which reads the file back, so the
    // answer is the stored text, never `fresh` directly.
    if (outcome == NewFileOutcome::Failed) {
      DeviceLog::write("device identity: " + path.string() + " cannot be created: " + problem);
      return std::nullopt;
    }
  }
  // Reached only when the file was missing in both rounds, after a write that did not fail.
  DeviceLog::write("device identity: " + path.string() + " vanished while it was being read");
  return std::nullopt;
}

}  // namespace qv

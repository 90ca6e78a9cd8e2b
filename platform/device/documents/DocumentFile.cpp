/*
 * Implements the document-file helpers with POSIX calls. writeDocumentAtomically answers the
 * identity that removeDocumentIfSame later compares against, so a caller keeps that value between
 * the two calls; no function keeps state.
 */
#include "platform/device/documents/DocumentFile.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv {

bool isSingleFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path) {
  struct stat info {};
  // lstat, not stat, so a link to a regular file answers nullopt rather than its target's
  // identity.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<FileIdentity> writeDocumentAtomically(const std::filesystem::path& path, const Bytes& bytes,
                                                    std::string* why) {
  auto fail = [why](const std::string& reason) -> std::optional<FileIdentity> {
    if (why) *why = reason;
    return std::nullopt;
  };
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    DeviceLog::write("documents: " + path.string() +
                     (S_ISLNK(existing.st_mode) ? " is a symbolic link, not followed" : " is not a regular file") +
                     "; it is left as it is and nothing is written there");
    return fail("something other than a file is in the way");
  }
  // The temporary file sits in the destination folder so rename stays on one file system and
  // replaces the path in one step; mkstemp fills the X's and creates the file exclusively.
  std::string pattern = (path.parent_path() / ".document-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(std::string("cannot create a file: ") + std::strerror(errno));
  bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes.bytes(), bytes.size()) && ::fsync(fd) == 0;
  struct stat info {};
  // Identity comes from the open descriptor; rename keeps the inode, so this is what the path
  // names afterwards.
  written = written && ::fstat(fd, &info) == 0;
  // Saved before close, which may change errno, so a failed write step reports its own reason.
  int savedErrno = errno;
  ::close(fd);
  if (!written || ::rename(pattern.c_str(), path.c_str()) != 0) {
    // When writing succeeded, the failure was rename's, so its errno replaces the saved one.
    if (written) savedErrno = errno;
    ::unlink(pattern.c_str());
    return fail(std::string("cannot write the file: ") + std::strerror(savedErrno));
  }
  return FileIdentity{info.st_dev, info.st_ino};
}

bool removeDocumentIfSame(const std::filesystem::path& path, const FileIdentity& identity) {
  auto current = regularFileIdentity(path);
  if (!current || !(*current == identity)) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace qv

/*
 * Opens filesystem entries without following a final symbolic link and checks their kind, writes
 * buffers whole, and narrows modes to the owner. openEntry opens with O_NOFOLLOW, then trusts
 * O_DIRECTORY or checks the open descriptor with fstat; on a failed open, classifyFailure uses
 * lstat to turn errno into a status. restrictToOwner(path) changes the mode through the descriptor
 * openEntry returned, so the entry checked is the entry changed.
 */
#include "platform/foundation/FileDescriptor.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // A short write returns a positive count below size; the loop advances past it and writes the
    // rest.
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {  // never for a regular file; a device that takes nothing must not loop forever
      errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

bool isKind(mode_t mode, EntryKind kind) {
  return kind == EntryKind::kFolder ? S_ISDIR(mode) : S_ISREG(mode);
}

OpenedEntry failed(int error) {
  OpenedEntry entry;
  entry.status = EntryStatus::kFailed;
  entry.error = error;
  return entry;
}

OpenedEntry withStatus(EntryStatus status) {
  OpenedEntry entry;
  entry.status = status;
  return entry;
}

// The mode 0600 matters only with O_CREAT; an open interrupted by a signal is retried, and any
// other failure leaves errno for the caller.
int openRetrying(const std::filesystem::path& path, int flags) {
  int fd;
  do fd = ::open(path.c_str(), flags, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// After a failed open: O_NOFOLLOW answers ELOOP for a link, O_DIRECTORY ENOTDIR for a file and
// O_RDWR EISDIR for a folder; the entry itself tells which it was.
OpenedEntry classifyFailure(const std::filesystem::path& path, EntryKind expected, int error) {
  if (error == ENOENT) return withStatus(EntryStatus::kMissing);
  struct stat st {};
  // lstat examines the entry itself, not a link's target; when it fails as well, the open's errno
  // is reported as kFailed.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return withStatus(EntryStatus::kSymbolicLink);
    if (!isKind(st.st_mode, expected)) return withStatus(EntryStatus::kWrongKind);
  }
  return failed(error);
}

OpenedEntry opened(int fd) {
  OpenedEntry entry = withStatus(EntryStatus::kOpened);
  entry.fd = fd;
  return entry;
}

}  // namespace

std::string OpenedEntry::problem(EntryKind expected) const {
  switch (status) {
    case EntryStatus::kOpened: return std::string();
    case EntryStatus::kMissing: return "does not exist";
    case EntryStatus::kSymbolicLink: return "is a symbolic link";
    case EntryStatus::kWrongKind: return expected == EntryKind::kFolder ? "is not a folder" : "is not a regular file";
    case EntryStatus::kFailed: break;
  }
  return std::string("cannot be opened (") + std::strerror(error) + ")";
}

OpenedEntry openEntry(const std::filesystem::path& path, EntryKind expected, bool create) {
  // O_NONBLOCK keeps a FIFO from waiting for a writer, O_NOCTTY keeps a terminal from becoming the
  // controlling one, and O_CLOEXEC keeps the descriptor out of executed programs.
  const int base = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  if (expected == EntryKind::kFolder) {
    const int fd = openRetrying(path, base | O_RDONLY | O_DIRECTORY);
    if (fd < 0) return classifyFailure(path, expected, errno);
    return opened(fd);  // O_DIRECTORY opens nothing but a folder
  }
  if (create) {
    // O_EXCL never follows a link, dangling or not: only a file made here gets this mode, and it
    // gets it whatever the umask.
    const int fd = openRetrying(path, base | O_RDWR | O_CREAT | O_EXCL);
    if (fd >= 0) {
      if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error);
      }
      return opened(fd);
    }
    // EEXIST means something already stands at the path (a file, folder or link); the plain open
    // below then reports a link as ELOOP and a folder as EISDIR.
    if (errno != EEXIST) return classifyFailure(path, expected, errno);
  }
  const int fd = openRetrying(path, base | (create ? O_RDWR : O_RDONLY));
  if (fd < 0) return classifyFailure(path, expected, errno);
  struct stat st {};
  // The kind is checked on the open descriptor, so the entry examined is the one opened even if
  // the path changes meanwhile.
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return failed(error);
  }
  if (!isKind(st.st_mode, expected)) {
    ::close(fd);
    return withStatus(EntryStatus::kWrongKind);
  }
  return opened(fd);
}

bool restrictToOwner(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // Example: 0644 & ~0700 leaves 044, so fchmod sets 0600; 0700 leaves nothing and no call is
  // made.
  const mode_t mode = st.st_mode & 07777;
  if ((mode & ~mode_t{0700}) == 0) return true;
  return ::fchmod(fd, mode & 0700) == 0;
}

OpenedEntry restrictToOwner(const std::filesystem::path& path, EntryKind expected) {
  OpenedEntry entry = openEntry(path, expected);
  if (entry.status != EntryStatus::kOpened) return entry;
  const bool restricted = restrictToOwner(entry.fd);
  // errno is saved before close, which could overwrite it.
  const int error = errno;
  ::close(entry.fd);
  entry.fd = -1;
  return restricted ? entry : failed(error);
}

}  // namespace qv

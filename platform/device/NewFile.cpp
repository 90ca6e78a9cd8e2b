/*
 * Creates a file under a name that must not exist yet. A hidden, randomly named temporary file
 * beside the target is made, filled by the caller's function, flushed, and hard-linked to the
 * target. Once it has been created, the temporary name is unlinked on every path. The folder is
 * flushed only after the link succeeded.
 */
#include "platform/device/NewFile.h"

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv {

namespace {

std::string describeErrno(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

void syncFolder(const std::filesystem::path& folder) {
  // A folder that cannot be opened is simply not flushed and no error is reported; the file itself
  // was already flushed before the link.
  int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd >= 0) {
    ::fsync(dirfd);
    ::close(dirfd);
  }
}

}  // namespace

bool writeAll(int fd, const void* data, std::size_t size, std::string* problem) {
  if (writeAll(fd, data, size)) return true;
  *problem = describeErrno("cannot write");
  return false;
}

NewFileOutcome writeNewFile(const std::filesystem::path& path, const std::function<bool(int, std::string*)>& fill,
                            std::string* problem) {
  // A random temporary name: two threads of one process may write beside each other.
  std::filesystem::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + Uuid::random().text());
  // O_EXCL with O_NOFOLLOW refuses any entry already at the temporary name, a symbolic link
  // included.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *problem = describeErrno("cannot create a temporary file");
    return NewFileOutcome::Failed;
  }
  bool ok = true;
  // The umask may have cleared bits of the 0600 given to open; fchmod sets exactly 0600. When it
  // fails, fill is never called, because of the && below.
  if (::fchmod(fd, 0600) != 0) {
    *problem = describeErrno("cannot restrict the file's permissions");
    ok = false;
  }
  ok = ok && fill(fd, problem);
  if (ok && ::fsync(fd) != 0) {
    *problem = describeErrno("cannot flush the file");
    ok = false;
  }
  ::close(fd);
  NewFileOutcome outcome = NewFileOutcome::Failed;
  if (ok) {
    // link() never replaces an existing target, so only EEXIST becomes Exists; the temporary name
    // stays until the unlink below.
    if (::link(tmp.c_str(), path.c_str()) == 0) {
      outcome = NewFileOutcome::Written;
    } else if (errno == EEXIST) {
      outcome = NewFileOutcome::Exists;
      *problem = "a file of that name exists already";
    } else {
      *problem = describeErrno("cannot put the file in place");
    }
  }
  ::unlink(tmp.c_str());
  if (outcome == NewFileOutcome::Written) syncFolder(path.parent_path());
  return outcome;
}

}  // namespace qv

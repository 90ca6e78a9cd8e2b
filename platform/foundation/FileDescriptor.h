#pragma once
// File descriptors: whole writes, and opening an entry that must be a regular file or a folder without
// following a symbolic link, so that a fix of its mode never reaches another entry.

#include <cstddef>
#include <filesystem>
#include <string>

namespace qv {

// Writes all `size` bytes at `data` to `fd`, going on after short writes and writes interrupted by a
// signal. Answers true when every byte was written; false, with errno telling why, when a write fails
// (what was written before stays written). Any thread.
bool writeAll(int fd, const void* data, std::size_t size);

// What an entry is expected to be.
enum class EntryKind { kRegularFile, kFolder };

// What openEntry found at a path. Only kOpened leaves a descriptor open.
enum class EntryStatus {
  kOpened,        // the entry is of the expected kind and open
  kMissing,       // nothing at the path (or, when creating, its folder is missing)
  kSymbolicLink,  // the last component is a symbolic link: not followed, and left as it is
  kWrongKind,     // a folder where a file is expected, a file where a folder is, a FIFO, socket or device
  kFailed,        // the entry could not be opened or examined; `error` holds errno
};

struct OpenedEntry {
  EntryStatus status = EntryStatus::kFailed;
  int fd = -1;     // kOpened only; the caller owns it and closes it (close-on-exec)
  int error = 0;   // kFailed only: the errno of the failure
  // The problem as a log line puts it after the entry's path: "is a symbolic link", "is not a regular
  // file", "is not a folder", "does not exist", "cannot be opened (<reason>)"; empty for kOpened.
  std::string problem(EntryKind expected) const;
};

// Opens the entry at `path` without following a symbolic link in its last component (O_NOFOLLOW;
// folders in the path before it are followed as usual) and answers kOpened only when it is of kind
// `expected`. A regular file is opened read-only, or read-write with `create`, which makes a missing
// file with mode 0600 whatever the umask and never creates the target of a dangling link; a folder is
// opened read-only (`create` is ignored). A FIFO or device is opened without blocking and without
// becoming the controlling terminal, then refused as kWrongKind. Any thread.
OpenedEntry openEntry(const std::filesystem::path& path, EntryKind expected, bool create = false);

// Makes the entry open on `fd` owner-only by keeping only the owner's permission bits (mode & 0700:
// group, other, set-id and sticky bits go); never adds a bit, so 0644 becomes 0600, 0755 0700, and
// 0400 or 000 stay as they are. Changes nothing when no other bit is set. True when the
// entry is owner-only afterwards; false, with errno set, when it could not be examined or changed.
// Any thread.
bool restrictToOwner(int fd);

// openEntry (without creating) followed by restrictToOwner: the entry at `path` is made owner-only
// only when it is of kind `expected` and not a symbolic link; anything else is left untouched.
// kOpened means made owner-only (the descriptor is closed again); kFailed also covers a mode that
// could not be changed. Any thread.
OpenedEntry restrictToOwner(const std::filesystem::path& path, EntryKind expected);

}  // namespace qv

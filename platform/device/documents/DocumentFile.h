#pragma once
// Files that the document services write into the app's Documents folder, hand to the desktop and
// remove again.
//
// Every name that reaches these functions comes from the web content or a server, so it is checked
// to be one plain path component first (isSingleFileName). A file is remembered by its identity
// (device and inode) when it is written, and removed later only while the path still names that same
// regular file: a newer document written under the same name, a folder or a link put in its place is
// never removed in its stead.
//
// Threads: every function may be called from any thread; they share no state.

#include "platform/foundation/Bytes.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The file behind a path at one moment.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// True when `name` is one path component that names a file inside a folder: not empty, not "." or
// "..", without "/" and without NUL.
bool isSingleFileName(std::string_view name);

// The identity of the regular file at `path` (a link is not followed); nullopt when nothing is there
// or it is anything but a regular file.
std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path);

// Writes `bytes` to `path` atomically: a temporary file (0600) in the same folder, flushed, then
// renamed over `path`, so a reader sees the old file or the whole new one. Refuses to replace anything
// but a regular file: a symbolic link, folder or other entry at `path` is left as it is, and the device
// log names it. Answers the new file's identity, or nullopt with *why set (a short reason
// without the path) when the file could not be written; the folder is then left as it was.
std::optional<FileIdentity> writeDocumentAtomically(const std::filesystem::path& path, const Bytes& bytes,
                                                    std::string* why);

// What becomes of a document handed to a preview or a menu once that has ended. Discard: its owner
// hands it back through discard() (a file written for the occasion), so a stand-in that cannot tell
// when an application outside the app is done with it may list it for removal at once. Keep: it stays
// (a file of the bundle, a shared archive) and is never listed.
enum class AfterUse { Keep, Discard };

// Removes the file at `path` when it is still the regular file `identity`. Answers true when it
// removed it; false when the path names another file, a non-regular one or nothing, or removing
// failed.
bool removeDocumentIfSame(const std::filesystem::path& path, const FileIdentity& identity);

}  // namespace qv

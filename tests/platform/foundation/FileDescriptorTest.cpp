// Opening an entry that must be a regular file or a folder without following a link, and making it
// owner-only without ever adding a permission bit.

#include "platform/foundation/FileDescriptor.h"

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// The mode bits of the entry itself (a link is not followed); nullopt when there is none.
std::optional<unsigned> modeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file-type bits.
  // For example, a regular file with st_mode 0100644 yields 0644, so a case can compare against
  // plain octal modes like 04755.
  return st.st_mode & 07777;
}

void makeFile(const fs::path& path, mode_t mode) {
  // The temporary stream writes one byte and closes at the end of the statement, so the file
  // exists before chmod runs. chmod then sets the exact starting mode, which the umask cannot
  // trim.
  std::ofstream(path) << "x";
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void makeFolder(const fs::path& path, mode_t mode) {
  // The folder gets chmod after creation for the same reason as files: its starting mode must not
  // depend on the umask.
  fs::create_directory(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

struct Case {
  const char* name;
  EntryKind kind;
  // Makes what lies at `entry`; `target` is a place a link may point at.
  std::function<void(const fs::path& entry, const fs::path& target)> make;
  EntryStatus status;
  // Checked through lstat, so for a link case this would be the link's own mode. Those cases leave
  // it unset and compare against linkMode instead.
  std::optional<unsigned> entryMode;   // afterwards (lstat), when the case checks it
  std::optional<unsigned> targetMode;  // afterwards; nullopt: the target must not exist
};

TEST(FileDescriptorTest, OnlyTheEntryOfTheRightKindIsMadeOwnerOnlyAndNoBitIsAdded) {
  const Case cases[] = {
      {"a file others can read loses their bits", EntryKind::kRegularFile,
       [](auto& e, auto&) { makeFile(e, 0644); }, EntryStatus::kOpened, 0600u, std::nullopt},
      {"group and other bits go, set-id bits too", EntryKind::kRegularFile,
       [](auto& e, auto&) { makeFile(e, 04755); }, EntryStatus::kOpened, 0700u, std::nullopt},
      {"a read-only file gains no write bit", EntryKind::kRegularFile,
       [](auto& e, auto&) { makeFile(e, 0444); }, EntryStatus::kOpened, 0400u, std::nullopt},
      {"an owner-only file is left as it is", EntryKind::kRegularFile,
       [](auto& e, auto&) { makeFile(e, 0400); }, EntryStatus::kOpened, 0400u, std::nullopt},
      {"a folder others can enter becomes 0700", EntryKind::kFolder,
       [](auto& e, auto&) { makeFolder(e, 0755); }, EntryStatus::kOpened, 0700u, std::nullopt},
      {"a folder where a file belongs is left", EntryKind::kRegularFile,
       [](auto& e, auto&) { makeFolder(e, 0755); }, EntryStatus::kWrongKind, 0755u, std::nullopt},
      {"a file where a folder belongs is left", EntryKind::kFolder,
       [](auto& e, auto&) { makeFile(e, 0644); }, EntryStatus::kWrongKind, 0644u, std::nullopt},
      {"a FIFO is refused without waiting for a writer", EntryKind::kRegularFile,
       [](auto& e, auto&) { ASSERT_EQ(::mkfifo(e.c_str(), 0644), 0); }, EntryStatus::kWrongKind, 0644u,
       std::nullopt},
      {"a link to a file is not followed", EntryKind::kRegularFile,
       [](auto& e, auto& t) {
         makeFile(t, 0644);
         // The link sits at `entry` and points at `target`, which is made first. The target's mode
         // afterwards shows whether restrictToOwner reached through the link.
         fs::create_symlink(t, e);
       },
       EntryStatus::kSymbolicLink, std::nullopt, 0644u},
      {"a link to a folder is not followed", EntryKind::kFolder,
       [](auto& e, auto& t) {
         makeFolder(t, 0755);
         // A folder target takes create_directory_symlink rather than create_symlink.
         fs::create_directory_symlink(t, e);
       },
       EntryStatus::kSymbolicLink, std::nullopt, 0755u},
      {"a dangling link stays dangling", EntryKind::kRegularFile, [](auto& e, auto& t) { fs::create_symlink(t, e); },
       EntryStatus::kSymbolicLink, std::nullopt, std::nullopt},
      {"nothing there", EntryKind::kRegularFile, [](auto&, auto&) {}, EntryStatus::kMissing, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder, so an entry from one case never meets the next.
    TemporaryFolder folder;
    const fs::path entry = folder.path() / "entry";
    const fs::path target = folder.path() / "target";
    c.make(entry, target);
    // Read before the call so that, for link cases, the link's own lstat mode can be shown
    // unchanged afterwards.
    const std::optional<unsigned> linkMode = modeOf(entry);

    const OpenedEntry result = restrictToOwner(entry, c.kind);
    // problem(kind) is printed only on a mismatch, to show what the function reported.
    EXPECT_EQ(result.status, c.status) << result.problem(c.kind);
    // Every case, including kOpened, expects no descriptor to be handed back.
    EXPECT_EQ(result.fd, -1);
    if (c.entryMode) { EXPECT_EQ(modeOf(entry), c.entryMode); }
    if (c.status == EntryStatus::kSymbolicLink) { EXPECT_EQ(modeOf(entry), linkMode); }
    // A nullopt target mode means nothing may exist there. In the dangling-link case, this shows
    // the call created nothing at the link's target.
    EXPECT_EQ(modeOf(target), c.targetMode);
  }
}

TEST(FileDescriptorTest, OpeningToCreateMakesAnOwnerOnlyFileAndNeverTheTargetOfALink) {
  struct CreateCase {
    const char* name;
    std::function<void(const fs::path& entry, const fs::path& target)> make;
    EntryStatus status;
    std::optional<unsigned> entryMode;
    std::optional<unsigned> targetMode;
    const char* problem;
  };
  const CreateCase cases[] = {
      {"a missing file is made 0600 whatever the umask", [](auto&, auto&) {}, EntryStatus::kOpened, 0600u,
       std::nullopt, ""},
      {"an existing file is opened and keeps its mode", [](auto& e, auto&) { makeFile(e, 0644); },
       EntryStatus::kOpened, 0644u, std::nullopt, ""},
      {"a dangling link does not create its target", [](auto& e, auto& t) { fs::create_symlink(t, e); },
       EntryStatus::kSymbolicLink, std::nullopt, std::nullopt, "is a symbolic link"},
      {"a link to a file is refused", [](auto& e, auto& t) {
         makeFile(t, 0644);
         fs::create_symlink(t, e);
       },
       EntryStatus::kSymbolicLink, std::nullopt, 0644u, "is a symbolic link"},
      {"a folder in its place is refused", [](auto& e, auto&) { makeFolder(e, 0755); }, EntryStatus::kWrongKind,
       0755u, std::nullopt, "is not a regular file"},
  };
  // A umask that would leave a new file unreadable to its owner.
  struct ScopedUmask {
    // The member initializer installs the mask and keeps the old one, and the destructor restores
    // it even when an ASSERT leaves the test early. Under 0277 a file created as 0600 would end up
    // 0400, so the expected 0600 shows the mode is set regardless of the umask.
    mode_t previous = ::umask(0277);
    ~ScopedUmask() { ::umask(previous); }
  } umask;
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const fs::path entry = folder.path() / "entry";
    const fs::path target = folder.path() / "target";
    c.make(entry, target);

    // With true as the third argument, a missing entry is created, as the first case shows. An
    // existing one is opened as it is.
    const OpenedEntry result = openEntry(entry, EntryKind::kRegularFile, true);
    EXPECT_EQ(result.status, c.status);
    // The problem text is empty when opened, and otherwise names why the entry was refused.
    EXPECT_EQ(result.problem(EntryKind::kRegularFile), c.problem);
    if (result.status == EntryStatus::kOpened) {
      EXPECT_GE(result.fd, 0);
      // Writing one byte proves the descriptor is writable. It is closed right after so no
      // descriptor outlives its case.
      EXPECT_EQ(::write(result.fd, "y", 1), 1);  // opened for writing
      ::close(result.fd);
    } else {
      EXPECT_EQ(result.fd, -1);
    }
    if (c.entryMode) { EXPECT_EQ(modeOf(entry), c.entryMode); }
    EXPECT_EQ(modeOf(target), c.targetMode);
  }
}

}  // namespace
}  // namespace qv::test

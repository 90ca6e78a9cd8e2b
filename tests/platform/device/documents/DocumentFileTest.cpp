// Names, atomic writes and guarded removal of the files handed to the desktop.

#include "platform/device/documents/DocumentFile.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace qv::test {
namespace {

// Going by these cases, a single file name is a non-empty name with no slash and no NUL byte that
// is not "." or "..", so ".hidden" and "..." are accepted.
TEST(DocumentFileTest, ASingleFileNameIsOnePlainComponent) {
  struct Case {
    std::string name;
    bool single;
  };
  // The NUL case is built with an explicit length of 3, because a plain literal would stop at the
  // NUL and test only "a".
  const Case cases[] = {
      {"quote.pdf", true},
      {"Quote 1 (final).PDF", true},
      {".hidden", true},
      {"...", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/abs", false},
      {"trailing/", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isSingleFileName(c.name), c.single);
  }
}

TEST(DocumentFileTest, AWrittenDocumentIsPrivateAndRemovedOnlyWhileItIsTheSameFile) {
  TemporaryFolder folder;
  std::filesystem::path file = folder / "quote.pdf";
  std::string why;
  // On failure, the writer leaves its reason in `why`, which the assertion prints.
  auto first = writeDocumentAtomically(file, Bytes::fromString("first"), &why);
  ASSERT_TRUE(first) << why;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits, and 0600 means only the owner can read and
  // write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto second = writeDocumentAtomically(file, Bytes::fromString("second"), &why);
  ASSERT_TRUE(second) << why;
  // The second write replaced the file, so the identity taken at the first write no longer
  // matches, and nothing is removed.
  EXPECT_FALSE(removeDocumentIfSame(file, *first));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(removeDocumentIfSame(file, *second));
  EXPECT_FALSE(std::filesystem::exists(file));
  // Once the file is gone, the same identity finds nothing and the call returns false again.
  EXPECT_FALSE(removeDocumentIfSame(file, *second));
  // Nothing but the document was ever left in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(DocumentFileTest, OnlyARegularFileIsReplacedOrRemoved) {
  TemporaryFolder folder;
  std::filesystem::path target = folder / "target.pdf";
  // The temporary stream flushes and closes at the end of this statement, so the file exists
  // before its identity is read.
  std::ofstream(target) << "target";
  auto targetIdentity = regularFileIdentity(target);
  ASSERT_TRUE(targetIdentity);
  std::filesystem::create_symlink(target, folder / "link.pdf");
  std::filesystem::create_directory(folder / "folder.pdf");

  for (const char* name : {"link.pdf", "folder.pdf"}) {
    SCOPED_TRACE(name);
    std::string why;
    // Writing through a link or over a folder is refused, and in both cases a reason is given.
    EXPECT_FALSE(writeDocumentAtomically(folder / name, Bytes::fromString("new"), &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(regularFileIdentity(folder / name));
  }
  // A link to the very file is not that file.
  EXPECT_FALSE(removeDocumentIfSame(folder / "link.pdf", *targetIdentity));
  // Each refusal left its target untouched: the link, the folder and the file it points to all
  // remain.
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.pdf"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "folder.pdf"));
  EXPECT_TRUE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace qv::test

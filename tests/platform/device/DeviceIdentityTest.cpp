// The installation identifier and the files it is kept in: made whole, once, never replaced.

#include "platform/device/NewFile.h"
#include "platform/device/identity/DeviceIdentity.h"
#include "platform/foundation/DeviceLog.h"
#include "tests/support/FileText.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// True only for Written, so Exists and Failed both read as false. The reason text is not looked
// at.
bool writeText(const fs::path& path, const std::string& text) {
  std::string problem;
  return writeNewFile(
             path, [&](int fd, std::string* why) { return writeAll(fd, text.data(), text.size(), why); }, &problem) ==
         NewFileOutcome::Written;
}

// An existing path gives Exists and keeps its content. A writer returning false gives Failed, and
// its reason is passed back.
TEST(NewFileTest, AnExistingFileIsNeverReplacedAndNoTemporaryFileStays) {
  TemporaryFolder folder;
  EXPECT_TRUE(writeText(folder / "f", "first"));
  std::string problem;
  EXPECT_EQ(writeNewFile(
                folder / "f", [](int fd, std::string* why) { return writeAll(fd, "second", 6, why); }, &problem),
            NewFileOutcome::Exists);
  EXPECT_EQ(writeNewFile(
                folder / "g",
                [](int, std::string* why) {
                  *why = "refused";
                  return false;
                },
                &problem),
            NewFileOutcome::Failed);
  EXPECT_EQ(problem, "refused");
  EXPECT_EQ(fileText(folder / "f"), "first");
  // Full paths this time. The only entry must be f, so neither the refused write to f nor the
  // failed g left anything behind.
  std::vector<fs::path> left(fs::directory_iterator(folder.path()), fs::directory_iterator{});
  EXPECT_EQ(left, std::vector<fs::path>{folder / "f"});
}

// The latch releases both threads together, so both calls can find no file yet. Both must return
// the same identifier, and the file must hold exactly it plus one newline.
TEST(DeviceIdentityTest, RacingCallersOfAFreshInstallationShareOneIdentifier) {
  TemporaryFolder folder;
  DeviceIdentity identity({folder / "DeviceIdentifier"});
  std::latch start(2);
  std::optional<std::string> a, b;
  std::thread other([&] {
    start.arrive_and_wait();
    a = identity.identifierForVendor();
  });
  start.arrive_and_wait();
  b = identity.identifierForVendor();
  other.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(fileText(folder / "DeviceIdentifier"), *a + "\n");
}

// A file that does not hold a valid identifier gives nullopt and exactly one log line mentioning
// "kept". Its bytes stay as they were, with no new identifier written over them.
TEST(DeviceIdentityTest, DamagedFilesAreReportedAndKept) {
  struct Case {
    const char* name;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not a UUID", "0123456789abcdef0123456789abcdef0123"},
      {"larger than an identifier", std::string(4096, 'A')},
  };
  std::vector<std::string> log;
  // setSink returns the sink it replaced, which is put back at the end so later tests log as
  // before.
  auto previous = DeviceLog::setSink([&](const std::string& line) { log.push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    std::ofstream(folder / "DeviceIdentifier", std::ios::binary) << c.content;
    log.clear();
    EXPECT_EQ(DeviceIdentity({folder / "DeviceIdentifier"}).identifierForVendor(), std::nullopt);
    EXPECT_EQ(fileText(folder / "DeviceIdentifier"), c.content);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("kept"), std::string::npos) << log[0];
  }
  TemporaryFolder folder;
  // A directory in the identifier file's place also gives nullopt.
  fs::create_directory(folder / "DeviceIdentifier");
  EXPECT_EQ(DeviceIdentity({folder / "DeviceIdentifier"}).identifierForVendor(), std::nullopt);
  DeviceLog::setSink(previous);
}

}  // namespace
}  // namespace qv::test

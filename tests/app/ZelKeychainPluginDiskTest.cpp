// The keychain cache on a real keychain whose disk fills up, or whose process is killed in the middle of
// a write: every write is stored whole or not at all, whatever moment it is stopped at.

#include "KeychainCacheEntries.h"
#include "platform/security/FileKeychain.h"
#include "tests/support/DiskFaults.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qv::test {
namespace {

// The cache on a keychain of its own in `folder`, opened through the file layer that is the default now.
class Cache {
 public:
  explicit Cache(const std::filesystem::path& folder) : keychain_(std::make_shared<FileKeychain>(folder)) {
    shell_.addPlugin(kCachePlugin, [keychain = keychain_] {
      return std::static_pointer_cast<Plugin>(std::make_shared<ZelKeychainPlugin>(ZelKeychainPlugin::Options{keychain}));
    });
  }

  // The one answer of a write; no answer reads as a default result (status 0).
  PluginResult write(const std::string& user, const std::string& value) {
    const auto answers = shell_.call(kCachePlugin, "write", options({{"user", user}, {"key", "k"}, {"value", value}}));
    return answers.size() == 1 ? answers.front() : PluginResult();
  }
  std::vector<Entry> entries() { return cacheEntries(*keychain_); }

 private:
  std::shared_ptr<FileKeychain> keychain_;
  PluginHarness shell_;
};

// Values of 3 KB, as the web content keeps them: larger than what fits beside an item in a page.
const std::string kOldValue = "old:" + std::string(3 * 1024, 'o');
const std::string kNewValue = "new:" + std::string(3 * 1024, 'n');

struct Case {
  const char* name;
  std::optional<std::string> storedUser;  // the entry's user before the write, when there is one
  std::string user;                       // the user of the write
};

const std::vector<Case> kCases = {
    {"a new entry", std::nullopt, "u1"},
    {"the same user's entry", "u1", "u1"},
    {"another user's entry", "u1", "u2"},
};

// The entries before the write (from `cache`, filled as `c` says) and the entries a whole write leaves.
std::pair<std::vector<Entry>, std::vector<Entry>> beforeAndAfter(Cache& cache, const Case& c) {
  if (c.storedUser) {
    EXPECT_EQ(cache.write(*c.storedUser, kOldValue).status(), CommandStatus::OK);
  }
  return {cache.entries(), {{cacheIdentifier("k"), c.user, kNewValue}}};
}

// A write that fails on a full disk is answered as failed and leaves the entry as it was; one that is
// answered OK is there whole. The free space grows from none, a quarter of a page at a time, until the
// write has had room a few times, so that the disk fills at every step of the write.
TEST(ZelKeychainPluginDiskTest, AWriteOnAFullDiskIsStoredWholeOrNotAtAll) {
  DiskFaults disk;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int failed = 0, stored = 0;
    for (std::int64_t freeBytes = 0; stored < 4 && freeBytes <= 256 * 1024; freeBytes += 1024) {
      SCOPED_TRACE("free bytes " + std::to_string(freeBytes));
      TemporaryFolder folder;
      Cache cache(folder.path());
      const auto [before, after] = beforeAndAfter(cache, c);
      disk.setFreeBytes(freeBytes);
      const PluginResult answer = cache.write(c.user, kNewValue);
      disk.setFreeBytes(DiskFaults::kUnlimited);
      if (answer.status() == CommandStatus::OK) {
        ++stored;
        EXPECT_EQ(cache.entries(), after);
      } else {
        ++failed;
        EXPECT_EQ(answer.status(), CommandStatus::JSONException);
        EXPECT_EQ(cache.entries(), before);
      }
    }
    // The sweep met both a disk too full for the write and one with room for it.
    EXPECT_GT(failed, 0);
    EXPECT_EQ(stored, 4);
  }
}

// A write whose process is killed just before any one of its file operations (a write, a sync, a
// truncation): the next open finds the entry as it was, or whole.
TEST(ZelKeychainPluginDiskTest, AWriteKilledHalfWayIsStoredWholeOrNotAtAll) {
  DiskFaults disk;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    bool completed = false;
    for (int at = 1; !completed && at <= 200; ++at) {
      SCOPED_TRACE("killed before file operation " + std::to_string(at));
      TemporaryFolder folder;
      std::vector<Entry> before, after;
      {
        // Closed again before the fork: a child must not share the parent's open database.
        Cache cache(folder.path());
        std::tie(before, after) = beforeAndAfter(cache, c);
      }
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        Cache cache(folder.path());
        disk.killAtOperation(at);
        ::_exit(cache.write(c.user, kNewValue).status() == CommandStatus::OK ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      Cache reopened(folder.path());
      const auto now = reopened.entries();
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        EXPECT_TRUE(now == before || now == after) << ::testing::PrintToString(now);
      } else {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write failed without a kill";
        EXPECT_EQ(now, after);
        completed = true;
      }
    }
    EXPECT_TRUE(completed) << "every write was killed: the sweep ended too early";
  }
}

}  // namespace
}  // namespace qv::test

// The recording marketing service: its record file is private and one JSON line per call, its start
// needs an app id and a key, and the variable cache it writes unseals only when it is its own.

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/marketing/RecordingMarketingService.h"
#include "tests/support/JsonLines.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// Each test gets a fresh temporary folder. The defaults are shared by pointer with the service, so
// a test can read back the variable cache the service writes into them.
class RecordingMarketingServiceTest : public ::testing::Test {
 protected:
  std::vector<Value> lines() const { return parseJsonLines(fileText(recordFile)); }

  TemporaryFolder folder;
  const std::filesystem::path recordFile = folder / "records" / "calls.jsonl";
  std::shared_ptr<UserDefaults> sharedDefaults = std::make_shared<UserDefaults>(folder / "defaults.json");
  UserDefaults& defaults = *sharedDefaults;
  // Declared last because members are initialised in declaration order, and the service takes
  // recordFile and sharedDefaults, which must already exist.
  RecordingMarketingService service{{recordFile, sharedDefaults}};
};

TEST_F(RecordingMarketingServiceTest, TheRecordIsOwnerOnlyWhateverTheUmask) {
  // With a umask of 0, a created file keeps whatever mode its creator asks for. Getting 0600 and
  // 0700 therefore shows that the service narrows the modes itself, including for the records
  // folder it creates.
  mode_t previous = ::umask(0);
  service.track("e");
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat(recordFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(recordFile.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A file left with wider permissions is narrowed on the next record.
  ::chmod(recordFile.c_str(), 0644);
  // After the chmod to 0644, this record brings the mode back to 0600. The two lines counted below
  // show the earlier line was kept, not replaced.
  service.track("again");
  ASSERT_EQ(::stat(recordFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(RecordingMarketingServiceTest, StartNeedsAnAppIdAndAKeyAndCallsItsHandlerOnce) {
  struct Case {
    const char* name;
    std::string appId;
    std::string key;
    bool started;
  };
  // Only "both" has a non-empty app id and key. Every case expects exactly one handler call,
  // carrying whether it started.
  const Case cases[] = {
      {"nothing configured", "", "", false},
      {"no key", "app", "", false},
      {"no app id", "", "key-1", false},
      {"both", "app", "key-1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own record file, but the defaults are shared. The cache key is removed
    // first so a cache left by one case cannot satisfy the next.
    RecordingMarketingService fresh({folder / (std::string(c.name) + ".jsonl"), sharedDefaults});
    defaults.removeObjectForKey(MarketingService::kVariableCacheKey);
    fresh.defineVariable("greeting", MarketingVariableKind::String, "hello");
    fresh.setAppId(c.appId, SecretString(c.key), false);
    std::vector<bool> calls;
    fresh.start([&](bool success) { calls.push_back(success); });
    EXPECT_EQ(calls, std::vector<bool>{c.started});
    // Only a started session delivers the variables into the cache.
    auto cache = defaults.dataForKey(MarketingService::kVariableCacheKey);
    EXPECT_EQ(cache.has_value(), c.started);
    if (cache) {
      // The cache is stored sealed and is read back through the service's own decrypt. It holds
      // the defined variables' defaults under the cache key, here {greeting: hello}.
      auto archive = fresh.decryptVariableCache(*cache);
      ASSERT_TRUE(archive.has_value());
      Value root;
      ASSERT_TRUE(parseJSON(*archive, &root));
      EXPECT_EQ(root, (Value{{MarketingService::kVariableCacheKey, {{"greeting", "hello"}}}}));
    }
  }
}

TEST_F(RecordingMarketingServiceTest, OnlyItsOwnCacheUnseals) {
  EXPECT_EQ(RecordingMarketingService::unsealVariableCache(RecordingMarketingService::sealVariableCache("{}")), "{}");
  // None of these byte strings was made by sealVariableCache, and each must give no value instead
  // of bytes.
  for (const char* bytes : {"", "{}", "QVMC", "QVMC\x02{}"}) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(RecordingMarketingService::unsealVariableCache(Bytes::fromString(bytes)).has_value());
  }
}

TEST_F(RecordingMarketingServiceTest, AValueJSONCannotCarryIsRecordedAsItsDescription) {
  // NaN has no JSON form. The call still yields one record line, with a string description in
  // place of the value.
  service.defineVariable("ratio", MarketingVariableKind::Float, std::numeric_limits<double>::quiet_NaN());
  auto recorded = lines();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["call"], "defineVariable");
  EXPECT_TRUE(recorded[0]["description"].is_string());
}

TEST_F(RecordingMarketingServiceTest, ARecordThatCannotBeWrittenIsReportedAndTheCallGoesOn) {
  // A plain file named blocker makes the record's folder impossible to create, because no folder
  // can sit under a file.
  std::ofstream(folder / "blocker") << "";
  RecordingMarketingService blocked({folder / "blocker" / "calls.jsonl", sharedDefaults});
  std::vector<std::string> log;
  // setSink returns the sink it replaces, which is put back right after the call so later tests
  // log as before.
  auto previous = DeviceLog::setSink([&](const std::string& line) { log.push_back(line); });
  std::string id = blocked.deviceId();
  DeviceLog::setSink(previous);
  // The call still returns its non-empty id even though the record failed; the failure shows only
  // as the log line.
  EXPECT_FALSE(id.empty());
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[0].find("marketing: cannot"), std::string::npos);
}

}  // namespace
}  // namespace qv::test

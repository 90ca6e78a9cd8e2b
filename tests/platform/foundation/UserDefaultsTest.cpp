#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/DeviceLog.h"
#include "tests/support/NestedValues.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSink_ = DeviceLog::setSink([this](const std::string& line) { log.push_back(line); });
  }
  void TearDown() override { DeviceLog::setSink(previousSink_); }
  fs::path file() const { return folder_ / "prefs.json"; }
  std::string fileText() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  TemporaryFolder folder_;
  std::vector<std::string> log;

 private:
  DeviceLog::Sink previousSink_;
};

TEST_F(UserDefaultsTest, EveryKindSurvivesARestart) {
  {
    UserDefaults d(file());
    d.setBool("bool", true);
    d.setInteger("int", -42);
    d.setDouble("double", 2.0);
    d.setString("text", "héllo");
    d.setDate("date", Date::fromReference(123.5));
    d.setData("data", Bytes({0, 255, 16}));
    d.setValue("array", Value::array({1, 2.5, "x"}));
    d.setValue("dict", Value{{"z", 1}, {"a", false}});
  }
  UserDefaults d(file());
  ASSERT_TRUE(d.valueForKey("bool")->is_boolean());
  EXPECT_TRUE(d.boolForKey("bool"));
  ASSERT_TRUE(d.valueForKey("int")->is_number_integer());
  EXPECT_EQ(d.integerForKey("int"), -42);
  ASSERT_TRUE(d.valueForKey("double")->is_number_float());
  EXPECT_EQ(d.doubleForKey("double"), 2.0);
  EXPECT_EQ(d.stringForKey("text"), "héllo");
  EXPECT_EQ(d.dateForKey("date"), Date::fromReference(123.5));
  EXPECT_FALSE(d.stringForKey("date"));
  EXPECT_EQ(d.dataForKey("data"), Bytes({0, 255, 16}));
  EXPECT_EQ(*d.valueForKey("array"), Value::array({1, 2.5, "x"}));
  EXPECT_TRUE((*d.valueForKey("array"))[1].is_number_float());
  EXPECT_EQ(d.valueForKey("dict")->dump(), R"({"z":1,"a":false})");
}

TEST_F(UserDefaultsTest, TypedReadsFollowTheSystemConversions) {
  UserDefaults d(file());
  d.setString("yes", " +0Yes");
  d.setString("no", "no");
  d.setString("num", "12abc");
  d.setInteger("n", 7);
  EXPECT_TRUE(d.boolForKey("yes"));
  EXPECT_FALSE(d.boolForKey("no"));
  EXPECT_FALSE(d.boolForKey("absent"));
  EXPECT_EQ(d.integerForKey("num"), 12);
  EXPECT_EQ(d.stringForKey("n"), "7");
  EXPECT_EQ(d.integerForKey("absent"), 0);
  d.setValue("n", nullptr);  // storing null removes the key
  EXPECT_FALSE(d.objectForKey("n"));
}

TEST_F(UserDefaultsTest, CorruptFileIsSetAsideNotEmptiedSilently) {
  { std::ofstream(file()) << "{ this is not json"; }
  UserDefaults d(file());
  EXPECT_TRUE(d.keys().empty());
  EXPECT_EQ(d.fileState(), UserDefaults::FileState::kSetAside);
  // The next start finds no file, only the copy: still not a home that never had preferences.
  EXPECT_EQ(UserDefaults(file()).fileState(), UserDefaults::FileState::kSetAside);
  bool asideFound = false;
  for (const auto& e : fs::directory_iterator(folder_.path())) {
    if (e.path().filename().string().rfind("prefs.json.corrupt-", 0) == 0) {
      asideFound = true;
      std::ifstream in(e.path());
      std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(text, "{ this is not json");
    }
  }
  EXPECT_TRUE(asideFound);
  d.setInteger("after", 1);
  EXPECT_EQ(UserDefaults(file()).integerForKey("after"), 1);
}

// Damage found twice within one second: each damaged copy is kept, the earlier one never replaced.
TEST_F(UserDefaultsTest, EveryDamagedCopyIsKeptEvenWithinOneSecond) {
  const std::vector<std::string> damaged = {"{ first", "{ second", "{ third"};
  for (const auto& text : damaged) {
    { std::ofstream(file()) << text; }
    EXPECT_EQ(UserDefaults(file()).fileState(), UserDefaults::FileState::kSetAside);
  }
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(folder_.path())) {
    if (e.path().filename().string().rfind("prefs.json.corrupt-", 0) != 0) continue;
    std::ifstream in(e.path());
    kept.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, damaged);
}

// A file that is there but cannot be read may be whole: it is reported and left exactly where and as
// it is, and no change may write over it.
TEST_F(UserDefaultsTest, AnUnreadableFileIsKeptInPlaceAndNeverWrittenOver) {
  struct Case {
    const char* name;
    std::function<void()> make;  // puts the unreadable file in place
    bool needsNonRoot;           // the owner's permissions do not stop root
  };
  const Case cases[] = {
      {"a folder where the file belongs",
       [&] {
         fs::create_directory(file());
         std::ofstream(file() / "inside") << "kept";
       },
       false},
      {"a file without read permission",
       [&] {
         std::ofstream(file()) << R"({"version": 1, "values": {}})";
         fs::permissions(file(), fs::perms::none);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNonRoot && ::geteuid() == 0) continue;
    fs::remove_all(file());
    log.clear();
    c.make();

    UserDefaults d(file());
    EXPECT_EQ(d.fileState(), UserDefaults::FileState::kUnreadable);
    EXPECT_TRUE(d.keys().empty());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(file().string() + " cannot be read ("), std::string::npos) << log[0];

    EXPECT_FALSE(d.setInteger("x", 1));
    EXPECT_FALSE(d.objectForKey("x"));
    EXPECT_FALSE(d.synchronize());
    auto refused = d.saveObject("x", Value(1));
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("could not be read"), std::string::npos) << *refused;
    EXPECT_FALSE(d.objectForKey("x"));

    // Nothing was moved aside or written next to it.
    for (const auto& e : fs::directory_iterator(folder_.path())) EXPECT_EQ(e.path(), file());
    fs::permissions(file(), fs::perms::owner_all);
    if (fs::is_directory(file())) {
      std::ifstream in(file() / "inside");
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "kept");
    } else {
      EXPECT_EQ(fileText(), R"({"version": 1, "values": {}})");
    }
  }
}

TEST_F(UserDefaultsTest, FileStateTellsANewStoreFromOneThatWasRead) {
  EXPECT_EQ(UserDefaults(file()).fileState(), UserDefaults::FileState::kNone);
  // A folder that does not exist yet holds no preferences either.
  EXPECT_EQ(UserDefaults(folder_ / "missing" / "prefs.json").fileState(), UserDefaults::FileState::kNone);
  UserDefaults(file()).setBool("x", true);
  EXPECT_EQ(UserDefaults(file()).fileState(), UserDefaults::FileState::kRead);
  EXPECT_TRUE(log.empty());
}

TEST_F(UserDefaultsTest, FileIsOwnerOnly) {
  UserDefaults d(file());
  d.setBool("x", true);
  auto perms = fs::status(file()).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

// Objects that could never be written to the file. Each is refused before anything changes, so the
// object neither sits in memory nor stops later saves.
TEST_F(UserDefaultsTest, ObjectsThatCannotBeSavedAreRefusedAndChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::string key;
    DefaultsObject object;
  };
  Case cases[] = {
      {"text that is not UTF-8", "kept", Value("\xff\xfe")},
      {"key that is not UTF-8", "\xc3", Value(1)},
      {"dictionary key that is not UTF-8", "kept", Value{{"\xc0\xaf", 1}}},
      {"NaN in an array", "kept", Value::array({1, nan})},
      {"infinity in a dictionary", "other", Value{{"a", -inf}}},
      {"date at no finite moment", "other", Date::fromReference(nan)},
      {"one level deeper than the file holds", "other", nestedValue(kMaxValueDepth - 2)},
      {"100,000 levels", "other", nestedValue(100000, Nesting::Dictionaries)},
  };
  UserDefaults d(file());
  ASSERT_TRUE(d.setInteger("kept", 1));
  const std::string savedText = fileText();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    EXPECT_FALSE(d.setObject(c.key, std::move(c.object)));  // moved: a copy would recurse per level
    EXPECT_EQ(d.integerForKey("kept"), 1);
    EXPECT_EQ(d.keys(), std::vector<std::string>{"kept"});
    EXPECT_EQ(fileText(), savedText);
    EXPECT_TRUE(d.synchronize());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("user defaults: refused a value that cannot be saved: ", 0), 0u) << log[0];
  }
  // Later changes are saved as before.
  EXPECT_TRUE(d.setString("after", "ok"));
  EXPECT_TRUE(d.synchronize());
  EXPECT_EQ(UserDefaults(file()).stringForKey("after"), "ok");
}

TEST_F(UserDefaultsTest, ObjectsAtTheEdgeOfWhatTheFileHoldsSurviveARestart) {
  const double inf = std::numeric_limits<double>::infinity();
  const Value deepest = nestedValue(kMaxValueDepth - 3, Nesting::Dictionaries);
  {
    UserDefaults d(file());
    EXPECT_TRUE(d.setValue("deepest", deepest));
    EXPECT_TRUE(d.setDouble("nan", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(d.setDouble("inf", -inf));
    EXPECT_TRUE(d.setString("empty", ""));
  }
  UserDefaults d(file());
  EXPECT_EQ(d.valueForKey("deepest"), deepest);
  EXPECT_TRUE(std::isnan(d.doubleForKey("nan")));
  EXPECT_EQ(d.doubleForKey("inf"), -inf);
  EXPECT_EQ(d.stringForKey("empty"), "");
  EXPECT_TRUE(log.empty());
}

// A value kept in memory only: a restart reads the file as it was, until some later change writes it.
TEST_F(UserDefaultsTest, AnObjectSetInMemoryReachesTheFileWithTheNextWrite) {
  UserDefaults d(file());
  ASSERT_TRUE(d.setString("kept", "a"));
  ASSERT_TRUE(d.setString("dropped", "b"));
  const std::string savedText = fileText();
  EXPECT_TRUE(d.setObjectInMemory("noted", Value("0")));
  EXPECT_TRUE(d.setObjectInMemory("dropped", Value()));
  EXPECT_EQ(d.stringForKey("noted"), "0");
  EXPECT_FALSE(d.objectForKey("dropped"));
  EXPECT_TRUE(d.synchronize());
  EXPECT_EQ(fileText(), savedText);
  // Refused as setObject() refuses: nothing changes.
  EXPECT_FALSE(d.setObjectInMemory("bad", Value("\xff")));
  EXPECT_FALSE(d.objectForKey("bad"));

  ASSERT_TRUE(d.setString("other", "c"));
  UserDefaults reread(file());
  EXPECT_EQ(reread.keys(), (std::vector<std::string>{"kept", "noted", "other"}));
  EXPECT_EQ(reread.stringForKey("noted"), "0");
}

TEST_F(UserDefaultsTest, AFailedWriteIsReportedBySynchronize) {
  UserDefaults d(file());
  ASSERT_TRUE(d.setInteger("first", 1));
  // A folder where the temporary file must go makes the write fail (whoever runs the test).
  fs::path blocker = file();
  blocker += ".tmp";
  fs::create_directory(blocker);
  EXPECT_TRUE(d.setInteger("second", 2));  // taken in memory all the same
  EXPECT_FALSE(d.synchronize());
  EXPECT_EQ(d.integerForKey("second"), 2);
  EXPECT_EQ(UserDefaults(file()).integerForKey("second"), 0);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("cannot write"), std::string::npos);

  fs::remove(blocker);
  EXPECT_TRUE(d.setInteger("third", 3));
  EXPECT_TRUE(d.synchronize());
  UserDefaults reread(file());
  EXPECT_EQ(reread.integerForKey("second"), 2);
  EXPECT_EQ(reread.integerForKey("third"), 3);
}

// A change that must be kept or refused: when the file cannot be written the change is answered with
// the system's reason and undone in memory, so memory and file agree and a restart reads the same.
TEST_F(UserDefaultsTest, ASaveThatFailsIsUndoneAndAnsweredWithItsReason) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(UserDefaults&)> change;
  };
  const Case cases[] = {
      {"a new key", [](UserDefaults& d) { return d.saveObject("new", Value("x")); }},
      {"a key overwritten", [](UserDefaults& d) { return d.saveObject("kept", Value("changed")); }},
      {"a key stored as null", [](UserDefaults& d) { return d.saveObject("kept", Value(nullptr)); }},
      {"a key removed", [](UserDefaults& d) { return d.saveRemoval("kept"); }},
      {"a date", [](UserDefaults& d) { return d.saveObject("kept", Date::fromReference(1)); }},
  };
  UserDefaults d(file());
  ASSERT_FALSE(d.saveObject("kept", Value("before")));
  const std::string savedText = fileText();
  // A folder where the temporary file must go makes the write fail (whoever runs the test).
  fs::path blocker = file();
  blocker += ".tmp";
  fs::create_directory(blocker);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto failure = c.change(d);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, std::generic_category().message(EISDIR));
    EXPECT_EQ(d.keys(), std::vector<std::string>{"kept"});
    EXPECT_EQ(d.stringForKey("kept"), "before");
    EXPECT_EQ(fileText(), savedText);
    EXPECT_FALSE(d.synchronize());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("cannot write"), std::string::npos) << log[0];
  }
  // Removing a key that is not there has nothing to write.
  EXPECT_FALSE(d.saveRemoval("absent"));

  fs::remove(blocker);
  EXPECT_FALSE(d.saveObject("new", Value("x")));
  EXPECT_FALSE(d.saveRemoval("kept"));
  EXPECT_TRUE(d.synchronize());
  UserDefaults reread(file());
  EXPECT_EQ(reread.keys(), std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace qv::test

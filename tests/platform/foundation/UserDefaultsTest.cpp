#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/DeviceLog.h"
#include "tests/support/NestedValues.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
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

}  // namespace
}  // namespace qv::test

#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-defaults-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "prefs.json"; }
  fs::path dir_;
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
  for (const auto& e : fs::directory_iterator(dir_)) {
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

}  // namespace
}  // namespace qv::test

// The preferences service: writes, reads and removes keep value kinds and persist; refusals answer 8
// and leave the store as it was; keys the native code owns can be read but never changed.

#include "platform/foundation/Date.h"
#include "platform/foundation/UserDefaults.h"
#include "plugins/ZelPreferencesPlugin.h"
#include "tests/support/NestedValues.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qv::test {
namespace {

constexpr const char* kService = "ZelPreferencesPlugin";

// The kind of a value as the web content sees it: a whole number stays a whole number (stored
// non-negative ones may come back unsigned), a double a double.
std::string kindOf(const Value& v) {
  if (v.is_number_integer()) return "integer";
  return v.type_name();
}

class ZelPreferencesPluginTest : public ::testing::Test {
 protected:
  ZelPreferencesPluginTest() {
    ZelPreferencesPlugin::Options options;
    options.userDefaults = defaults;
    options.reservedKeys.keys = {"nativeMarker"};
    options.reservedKeys.prefixes = {"native."};
    shell.addPlugin(kService, [options] { return std::make_shared<ZelPreferencesPlugin>(options); });
  }

  PluginResult call(const std::string& action, Value arguments) {
    auto answers = shell.call(kService, action, std::move(arguments));
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? PluginResult() : answers[0];
  }
  static Value options(const std::string& key) { return Value::array({Value{{"key", key}}}); }
  static Value options(const std::string& key, Value value) {
    return Value::array({Value{{"key", key}, {"value", std::move(value)}}});
  }

  TemporaryFolder folder;
  const std::filesystem::path file = folder / "defaults.json";
  std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(file);
  PluginHarness shell;
};

TEST_F(ZelPreferencesPluginTest, ValuesKeepTheirKindAcrossWriteReadAndARestart) {
  const std::pair<const char*, Value> cases[] = {
      {"text", "hello"},
      {"integer", 42},
      {"negative integer", -7},
      {"double", 2.5},
      {"whole double", 3.0},
      {"boolean", true},
      {"array", Value::array({1, "two", false})},
      {"dictionary", Value{{"a", Value::array({1.5})}, {"b", Value::object()}}},
      {"empty text", ""},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    PluginResult written = call("write", options(name, value));
    EXPECT_EQ(written.status(), CommandStatus::OK);
    EXPECT_TRUE(written.message().is_null());

    PluginResult read = call("read", options(name));
    EXPECT_EQ(read.status(), CommandStatus::OK);
    EXPECT_EQ(read.message(), (Value{{name, value}}));
    // The same kind, not merely an equal number: 3.0 stays a double, 42 an integer.
    EXPECT_EQ(kindOf(read.message()[name]), kindOf(value));

    auto stored = UserDefaults(file).objectForKey(name);  // a new process reads the file
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(std::get<Value>(*stored), value);
    EXPECT_EQ(kindOf(std::get<Value>(*stored)), kindOf(value));
  }
}

TEST_F(ZelPreferencesPluginTest, AbsentKeysReadAsNothingAndRemoveQuietly) {
  PluginResult read = call("read", options("never-written"));
  EXPECT_EQ(read.status(), CommandStatus::OK);
  EXPECT_TRUE(read.message().is_null());

  EXPECT_EQ(call("remove", options("never-written")).status(), CommandStatus::OK);

  call("write", options("k", "v"));
  EXPECT_EQ(call("remove", options("k")).status(), CommandStatus::OK);
  EXPECT_TRUE(call("read", options("k")).message().is_null());
  EXPECT_FALSE(UserDefaults(file).objectForKey("k").has_value());

  // A write without a value removes the entry, as storing nothing does.
  call("write", options("k", "v"));
  EXPECT_EQ(call("write", options("k")).status(), CommandStatus::OK);
  EXPECT_FALSE(UserDefaults(file).objectForKey("k").has_value());
}

// Every refusal answers 8 with its reason and changes nothing, in memory or on disk.
TEST_F(ZelPreferencesPluginTest, RefusalsAnswerAJSONErrorAndLeaveTheStoreAlone) {
  defaults->setString("kept", "before");
  defaults->setString("nativeMarker", "native");
  defaults->setString("native.sync", "native");
  struct Case {
    const char* name;
    const char* action;
    Value arguments;
    std::optional<std::string> error;  // nullopt: any reason
  };
  const Case cases[] = {
      {"write without arguments", "write", Value::array(), ZelPreferencesPlugin::kMissingKeyText},
      {"read without arguments", "read", Value::array(), ZelPreferencesPlugin::kMissingKeyText},
      {"remove without arguments", "remove", Value::array(), ZelPreferencesPlugin::kMissingKeyText},
      {"options without key", "write", Value::array({Value{{"value", 1}}}), ZelPreferencesPlugin::kMissingKeyText},
      {"a number as key", "write", Value::array({Value{{"key", 7}, {"value", 1}}}),
       ZelPreferencesPlugin::kMissingKeyText},
      {"a null key", "remove", Value::array({Value{{"key", nullptr}}}), ZelPreferencesPlugin::kMissingKeyText},
      {"a key in an array", "read", Value::array({Value{{"key", Value::array({"kept"})}}}),
       ZelPreferencesPlugin::kMissingKeyText},
      {"options that are a text", "write", Value::array({"kept"}), std::nullopt},
      {"options that are null", "read", Value::array({nullptr}), std::nullopt},
      {"null value", "write", options("kept", nullptr), std::nullopt},
      {"null inside an array", "write", options("kept", Value::array({1, nullptr})), std::nullopt},
      {"null deep inside a dictionary", "write", options("kept", Value{{"a", Value{{"b", nullptr}}}}), std::nullopt},
      {"reserved key written", "write", options("nativeMarker", "web"), ZelPreferencesPlugin::kReservedKeyText},
      {"reserved key emptied", "write", options("nativeMarker"), ZelPreferencesPlugin::kReservedKeyText},
      {"reserved key removed", "remove", options("nativeMarker"), ZelPreferencesPlugin::kReservedKeyText},
      {"reserved prefix written", "write", options("native.sync", 1), ZelPreferencesPlugin::kReservedKeyText},
      {"reserved prefix removed", "remove", options("native.other"), ZelPreferencesPlugin::kReservedKeyText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginResult answer = call(c.action, c.arguments);
    EXPECT_EQ(answer.status(), CommandStatus::JSONException);
    ASSERT_TRUE(answer.message().is_object());
    ASSERT_TRUE(answer.message()["error"].is_string());
    if (c.error) {
      EXPECT_EQ(answer.message()["error"], *c.error);
    }

    UserDefaults reread(file);
    EXPECT_EQ(reread.stringForKey("kept"), "before");
    EXPECT_EQ(reread.stringForKey("nativeMarker"), "native");
    EXPECT_EQ(reread.stringForKey("native.sync"), "native");
    EXPECT_EQ(reread.keys().size(), 3u);
    EXPECT_EQ(defaults->keys().size(), 3u);
  }
}

TEST_F(ZelPreferencesPluginTest, ReservedKeysCanStillBeRead) {
  defaults->setString("nativeMarker", "true");
  defaults->setInteger("native.sequence", 12);
  EXPECT_EQ(call("read", options("nativeMarker")).message(), (Value{{"nativeMarker", "true"}}));
  EXPECT_EQ(call("read", options("native.sequence")).message(), (Value{{"native.sequence", 12}}));
  // Only the prefix is reserved, not a key that merely contains it.
  EXPECT_EQ(call("write", options("my.native.thing", 1)).status(), CommandStatus::OK);
}

// Dates and bytes that the native code keeps have no JSON form: a read is refused, not garbled.
TEST_F(ZelPreferencesPluginTest, ADateOrBytesIsRefusedOnRead) {
  defaults->setDate("when", Date::fromUnix(0));
  defaults->setData("blob", Bytes::fromString("\x01\x02"));
  for (const char* key : {"when", "blob"}) {
    SCOPED_TRACE(key);
    PluginResult answer = call("read", options(key));
    EXPECT_EQ(answer.status(), CommandStatus::JSONException);
    EXPECT_TRUE(answer.message()["error"].is_string());
  }
}

TEST_F(ZelPreferencesPluginTest, AValueNestedTooDeeplyIsRefused) {
  PluginResult answer = call("write", options("deep", nestedValue(kMaxValueDepth - 2)));
  EXPECT_EQ(answer.status(), CommandStatus::JSONException);
  EXPECT_FALSE(UserDefaults(file).objectForKey("deep").has_value());
}

// A change is answered 1 only once it is in the file. When the file cannot be written (a full disk
// plays the same way) the answer is 8 with the system's reason, and the change is undone in memory as
// well, so a read now and a read after a restart agree.
TEST_F(ZelPreferencesPluginTest, AChangeThatWasNotSavedAnswersAnErrorAndIsUndone) {
  ASSERT_EQ(call("write", options("kept", "before")).status(), CommandStatus::OK);
  // A folder where the temporary file must go makes every write fail, whoever runs the test.
  std::filesystem::path blocker = file;
  blocker += ".tmp";
  std::filesystem::create_directory(blocker);
  const struct {
    const char* name;
    const char* action;
    Value arguments;
  } cases[] = {
      {"write of a new key", "write", options("new", 1)},
      {"write over a key", "write", options("kept", "changed")},
      {"write without a value", "write", options("kept")},
      {"remove", "remove", options("kept")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PluginResult answer = call(c.action, c.arguments);
    EXPECT_EQ(answer.status(), CommandStatus::JSONException);
    ASSERT_TRUE(answer.message()["error"].is_string());
    EXPECT_EQ(answer.message()["error"].get<std::string>(),
              ZelPreferencesPlugin::kNotSavedText + std::generic_category().message(EISDIR));

    EXPECT_EQ(call("read", options("kept")).message(), (Value{{"kept", "before"}}));
    EXPECT_TRUE(call("read", options("new")).message().is_null());
    UserDefaults restarted(file);
    EXPECT_EQ(restarted.keys(), std::vector<std::string>{"kept"});
    EXPECT_EQ(restarted.stringForKey("kept"), "before");
  }
  // Removing what is not there has nothing to save.
  EXPECT_EQ(call("remove", options("never-written")).status(), CommandStatus::OK);

  std::filesystem::remove(blocker);
  EXPECT_EQ(call("write", options("new", 1)).status(), CommandStatus::OK);
  EXPECT_EQ(UserDefaults(file).integerForKey("new"), 1);
}

// While the preferences file cannot be read it is kept as it is: no write or remove goes over it.
TEST_F(ZelPreferencesPluginTest, APreferencesFileThatCannotBeReadIsNeverWrittenOver) {
  const std::filesystem::path unreadable = folder / "unreadable.json";
  std::filesystem::create_directory(unreadable);  // a folder where the file belongs: present, unreadable
  auto store = std::make_shared<UserDefaults>(unreadable);
  PluginHarness harness;
  harness.addPlugin(kService, [&] {
    return std::make_shared<ZelPreferencesPlugin>(ZelPreferencesPlugin::Options{store, {}});
  });
  for (const char* action : {"write", "remove", "read"}) {
    SCOPED_TRACE(action);
    auto answers = harness.call(kService, action, options("k", "v"));
    ASSERT_EQ(answers.size(), 1u);
    if (std::string(action) == "read") {
      EXPECT_EQ(answers[0].status(), CommandStatus::OK);
      EXPECT_TRUE(answers[0].message().is_null());
      continue;
    }
    EXPECT_EQ(answers[0].status(), CommandStatus::JSONException);
    EXPECT_EQ(answers[0].message()["error"].get<std::string>().rfind(ZelPreferencesPlugin::kNotSavedText, 0), 0u);
  }
  EXPECT_TRUE(std::filesystem::is_directory(unreadable));
  EXPECT_TRUE(std::filesystem::is_empty(unreadable));
}

}  // namespace
}  // namespace qv::test

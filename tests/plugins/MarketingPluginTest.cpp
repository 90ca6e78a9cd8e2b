// The marketing bridge through the shell: what reaches the service (read back from the recording
// service's JSON lines), what the web content is answered, and what never leaks (the keys).

#include "platform/device/notifications/PushNotifications.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/marketing/RecordingMarketingService.h"
#include "platform/shell/Application.h"
#include "plugins/MarketingPlugin.h"
#include "tests/support/JsonLines.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// Every call and send in these tests names the plug-in by this service name, the same one it is
// registered under in the harness.
constexpr const char* kService = "MarketingPlugin";
// The two keys go into the info dictionary. The start test and the launch test then search the
// records and the log for these exact texts to show that they never appear there.
constexpr const char* kDevelopmentKey = "dev-key-5f1c0e";
constexpr const char* kProductionKey = "prod-key-93ab77";

// Each test gets a fresh temporary folder, defaults file, recording service, push registrar and
// notification centre. The plug-in and its shell are built only when a test first needs them.
class MarketingPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is replaced for each test so that every device log line lands in `log`. The mutex
    // is needed because lines can arrive from outside the test thread, as the push refusal's
    // completion does.
    previousSink = DeviceLog::setSink([this](const std::string& line) {
      std::lock_guard lock(logMutex);
      log.push_back(line);
    });
  }
  // Restoring the previous sink stops later tests from writing into the vector of a fixture that
  // has been destroyed.
  void TearDown() override { DeviceLog::setSink(previousSink); }

  // The shell, made on first use so that a test may change the options first.
  PluginHarness& shell() {
    // The shell is built only while `shell_` is null. The start test resets it for each case so
    // that the next call makes a new plug-in from the current `info`.
    if (!shell_) {
      MarketingPlugin::Options options;
      // The options hand the plug-in the fixture's own service, defaults, push registrar and
      // centre. These members must therefore outlive the plug-in and the shell.
      options.service = service;
      options.userDefaults = sharedDefaults;
      options.push = &push;
      options.infoDictionary = info;
      options.notificationCenter = &center;
      plugin = std::make_shared<MarketingPlugin>(options);
      shell_ = std::make_unique<PluginHarness>();
      // The factory returns the same instance every time, so `plugin` is the object the shell
      // dispatches to and can be compared with `getCommandInstance`.
      shell_->addPlugin(kService, [p = plugin] { return p; });
      // Preferences are set before `load`, because the launch-hook tests read them from the shell.
      for (const auto& [key, value] : preferences) shell_->setPreference(key, value);
      shell_->load();
    }
    return *shell_;
  }
  // The call expects exactly one answer. If none comes it returns an InvalidAction result, so the
  // caller's own checks fail instead of reading past an empty vector.
  PluginResult call(const std::string& action, Value arguments = Value::array()) {
    auto answers = shell().call(kService, action, std::move(arguments));
    EXPECT_EQ(answers.size(), 1u) << action;
    return answers.empty() ? PluginResult(CommandStatus::InvalidAction) : answers[0];
  }
  // Sends a call that owes no answer and checks that none came.
  void callSilently(const std::string& action, Value arguments) {
    // `send` returns the callback id. `runPending` then drains the main loop, so any late answer
    // would already be queued when the results are checked.
    std::string id = shell().send(kService, action, std::move(arguments));
    MainLoop::main().runPending();
    EXPECT_TRUE(shell().webView().resultsFor(id).empty()) << action << " answered";
  }

  std::string recordText() const { return fileText(recordFile); }
  // The service appends one JSON object per line to `recordFile`. `recordsOf` keeps the lines
  // whose "call" equals the given name. A line without "call" reads as "", so it never matches a
  // real action name.
  std::vector<Value> records() const { return parseJsonLines(recordText()); }
  std::vector<Value> recordsOf(const std::string& call) const {
    std::vector<Value> out;
    for (const Value& line : records()) {
      if (line.value("call", "") == call) out.push_back(line);
    }
    return out;
  }
  // The log lines are joined with line breaks under the lock, so the tests can search the whole
  // text for a word.
  std::string logText() {
    std::lock_guard lock(logMutex);
    std::string text;
    for (const auto& line : log) text += line + "\n";
    return text;
  }

  TemporaryFolder folder;
  // The file sits in the temporary folder, so each test starts with no records. Every record read
  // goes through `fileText` of this file.
  const std::filesystem::path recordFile = folder / "Marketing" / "calls.jsonl";
  // One defaults object is shared by the service and the plug-in. `defaults` refers to it so that
  // tests can plant a variable cache directly.
  std::shared_ptr<UserDefaults> sharedDefaults = std::make_shared<UserDefaults>(folder / "defaults.json");
  UserDefaults& defaults = *sharedDefaults;
  std::shared_ptr<RecordingMarketingService> service =
      std::make_shared<RecordingMarketingService>(RecordingMarketingService::Options{recordFile, sharedDefaults});
  Application application;
  std::promise<unsigned> askedOptions;
  // The authorization hook imitates a refusal. It fills in an error, reports the options it was
  // asked for through the promise, and returns false. A promise can be set only once, so a second
  // request in the same test would throw.
  PushNotifications push{PushNotifications::Options{
      &MainLoop::main(), &application, nullptr, [this](unsigned options, std::optional<Error>* error) {
        *error = Error{"Test", 1, {{"NSLocalizedDescription", "the user said no"}}};
        askedOptions.set_value(options);
        return false;
      }}};
  NotificationCenter center;
  // By default the info dictionary names an app id and both keys. The start test replaces it with
  // an empty object for its no-keys case and never restores it, so that case must stay last.
  std::optional<Value> info = Value{{MarketingPlugin::kInfoAppIdKey, "app-77"},
                                    {MarketingPlugin::kInfoDevelopmentKey, kDevelopmentKey},
                                    {MarketingPlugin::kInfoProductionKey, kProductionKey}};
  std::vector<std::pair<std::string, Value>> preferences;
  std::shared_ptr<MarketingPlugin> plugin;
  // `shell_` is declared after everything the plug-in points to, so it is destroyed before them.
  std::unique_ptr<PluginHarness> shell_;
  std::mutex logMutex;
  std::vector<std::string> log;
  DeviceLog::Sink previousSink;
};

TEST_F(MarketingPluginTest, StartPicksTheKeyByItsFlagAndAlwaysAnswersOk) {
  struct Case {
    const char* name;
    Value arguments;
    bool withInfo;
    const char* mode;
    bool started;
  };
  // No argument or null selects production; false or any other value selects development. Without
  // keys the service's start reports no success, yet the answer is still OK with a null message.
  const Case cases[] = {
      {"null selects production", Value::array({nullptr}), true, "production", true},
      {"no argument counts as null", Value::array(), true, "production", true},
      {"false selects development", Value::array({false}), true, "development", true},
      {"any other value selects development", Value::array({"yes"}), true, "development", true},
      {"no keys configured: not started, still OK", Value::array({nullptr}), false, "production", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropping the shell makes the next call build a new plug-in that reads the current `info`.
    shell_.reset();
    // Removing the record file makes each case's counts of exactly one refer to this case alone.
    std::filesystem::remove(recordFile);
    if (!c.withInfo) info = Value::object();
    PluginResult answer = call("start", c.arguments);
    EXPECT_EQ(answer.status(), CommandStatus::OK);
    EXPECT_TRUE(answer.message().is_null());
    auto setAppId = recordsOf("setAppId");
    ASSERT_EQ(setAppId.size(), 1u);
    EXPECT_EQ(setAppId[0]["mode"], c.mode);
    // With an empty info dictionary the app id is recorded as an empty text and keyGiven as false.
    EXPECT_EQ(setAppId[0]["appId"], c.withInfo ? "app-77" : "");
    EXPECT_EQ(setAppId[0]["keyGiven"], c.withInfo);
    EXPECT_EQ(recordsOf("syncResourcesAsync").size(), 1u);
    auto start = recordsOf("start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0]["success"], c.started);
  }
  // The keys reached the service but no record and no log line.
  const std::string everything = recordText() + logText();
  EXPECT_EQ(everything.find(kDevelopmentKey), std::string::npos);
  EXPECT_EQ(everything.find(kProductionKey), std::string::npos);
}

TEST_F(MarketingPluginTest, TrackTakesAnEventOrAnEventWithParameters) {
  struct Case {
    const char* name;
    Value arguments;
    std::optional<Value> tracked;  // the record, or nullopt when nothing is tracked
  };
  // The second argument is taken only when it is a dictionary. A text there, or no event at all,
  // tracks nothing and answers NoResult. Arguments after the parameters are ignored.
  const Case cases[] = {
      {"event only", Value::array({"Opened"}), Value{{"call", "track"}, {"event", "Opened"}}},
      {"event with parameters", Value::array({"Quote", {{"amount", 12}}}),
       Value{{"call", "track"}, {"event", "Quote"}, {"parameters", {{"amount", 12}}}}},
      {"extra arguments after the parameters", Value::array({"Quote", {{"a", 1}}, "extra"}),
       Value{{"call", "track"}, {"event", "Quote"}, {"parameters", {{"a", 1}}}}},
      {"a text as second argument", Value::array({"Quote", "not a dictionary"}), std::nullopt},
      {"no arguments", Value::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shell is not reset between cases, so records pile up. Each case compares against the
    // count taken before its call.
    std::size_t before = recordsOf("track").size();
    PluginResult answer = call("track", c.arguments);
    auto tracked = recordsOf("track");
    if (c.tracked) {
      EXPECT_EQ(answer.status(), CommandStatus::OK);
      ASSERT_EQ(tracked.size(), before + 1);
      EXPECT_EQ(tracked.back(), *c.tracked);
    } else {
      EXPECT_EQ(answer.status(), CommandStatus::NoResult);
      EXPECT_EQ(tracked.size(), before);
    }
    EXPECT_TRUE(answer.message().is_null());
  }
}

TEST_F(MarketingPluginTest, ActionsWithoutAnAnswerPassTheirArgumentsAsGiven) {
  struct Case {
    const char* name;
    const char* action;
    Value arguments;
    Value record;
  };
  // Missing arguments of advanceTo and setUserAttributes are recorded as null. setUserId without
  // attributes records an empty object instead.
  const Case cases[] = {
      {"advanceTo with all three", "advanceTo", Value::array({"Home", "from link", {{"k", "v"}}}),
       {{"call", "advanceTo"}, {"state", "Home"}, {"info", "from link"}, {"parameters", {{"k", "v"}}}}},
      {"advanceTo with missing ones as nil", "advanceTo", Value::array({"Home"}),
       {{"call", "advanceTo"}, {"state", "Home"}, {"info", nullptr}, {"parameters", nullptr}}},
      {"setUserAttributes", "setUserAttributes", Value::array({{{"plan", "gold"}}}),
       {{"call", "setUserAttributes"}, {"attributes", {{"plan", "gold"}}}}},
      {"setUserAttributes without any", "setUserAttributes", Value::array(),
       {{"call", "setUserAttributes"}, {"attributes", nullptr}}},
      {"setUserId with attributes", "setUserId", Value::array({"rep-1", {{"region", "W"}}}),
       {{"call", "setUserId"}, {"userId", "rep-1"}, {"attributes", {{"region", "W"}}}}},
      {"setUserId without attributes", "setUserId", Value::array({"rep-1"}),
       {{"call", "setUserId"}, {"userId", "rep-1"}, {"attributes", Value::object()}}},
      {"forceContentUpdate", "forceContentUpdate", Value::array(), {{"call", "forceContentUpdate"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    callSilently(c.action, c.arguments);
    // Only the last record is compared, since the records of earlier cases stay in the file.
    ASSERT_FALSE(records().empty());
    EXPECT_EQ(records().back(), c.record);
  }
}

TEST_F(MarketingPluginTest, DefineMakesTheKindItsTypeWordNames) {
  // A default-constructed Value is null. Here it stands for a record with no "default" key.
  const Value none;  // nothing defined
  // This builds the expected colour dictionary: the channels pass through `floatValue`, and alpha
  // is always 1.0.
  auto colour = [](float r, float g, float b) {
    return Value{{"red", floatValue(r)}, {"green", floatValue(g)}, {"blue", floatValue(b)}, {"alpha", 1.0}};
  };
  // The largest unsigned 64-bit value, 18446744073709551615, used to check that the unsigned kinds
  // keep the full range.
  const std::uint64_t allOnes = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    Value type;
    Value data;
    const char* kind;  // null: nothing is defined
    Value defaultValue;
  };
  // Building the shell first records the welcome variable's defineVariable, so every `before`
  // count already includes it.
  shell();  // the plug-in defines its welcome variable first
  // The integer kinds keep the low bits. For example, 4294967297 is 2^32 + 1, so int gives 1. For
  // short, 70000 − 65536 gives 4464 and 32768 gives −32768. For char, 200 − 256 gives −56. For
  // unsignedchar, 257 gives 1. Texts are read from their leading number; a text beyond 64 bits
  // saturates. Type words must match exactly, case included.
  const Case cases[] = {
      {"nil has no default", "nil", 5, "untyped", none},
      {"int", "int", 7, "int", 7},
      {"int reads the leading number of a text", "int", " -12abc", "int", -12},
      {"int truncates a double", "int", 2.9, "int", 2},
      {"int wraps beyond 32 bits", "int", 4294967297LL, "int", 1},
      {"int of a boolean", "int", true, "int", 1},
      {"int of nil is 0", "int", nullptr, "int", 0},
      {"short wraps", "short", 70000, "short", 4464},
      {"short wraps to negative", "short", 32768, "short", -32768},
      {"char wraps", "char", 200, "char", -56},
      {"unsignedchar keeps the low byte", "unsignedchar", 257, "unsignedchar", 1},
      {"unsignedchar of -1", "unsignedchar", -1, "unsignedchar", 255},
      {"unsignedshort of -1", "unsignedshort", -1, "unsignedshort", 65535},
      {"long keeps its 64-bit value", "long", 9007199254740993LL, "long", 9007199254740993LL},
      {"longlong from text", "longlong", "-9223372036854775808", "longlong",
       std::numeric_limits<std::int64_t>::min()},
      {"integer saturates a text beyond 64 bits", "integer", "99999999999999999999", "integer",
       std::numeric_limits<std::int64_t>::max()},
      {"unsignedlong keeps the full unsigned range", "unsignedlong", allOnes, "unsignedlong", allOnes},
      {"unsignedlong of -1 wraps", "unsignedlong", -1, "unsignedlong", allOnes},
      {"unsignedlong beyond 32 bits", "unsignedlong", 4294967296ULL, "unsignedlong", 4294967296ULL},
      {"unsignedlonglong beyond 32 bits", "unsignedlonglong", "1099511627776", "unsignedlonglong",
       1099511627776ULL},
      {"unsignedlonglong from text", "unsignedlonglong", "18446744073709551615", "unsignedlonglong", allOnes},
      {"float is single precision", "float", 10.65, "float", floatValue(10.65f)},
      {"float from text with exponent", "float", "2.5e1x", "float", 25.0},
      {"double", "double", 0.1, "double", 0.1},
      {"cgfloat from text", "cgfloat", "1.5", "cgfloat", 1.5},
      {"bool of yes", "bool", "yes", "bool", true},
      {"bool of no", "bool", "no", "bool", false},
      {"bool of a text with leading zeros", "bool", "007", "bool", true},
      {"bool of 0", "bool", 0, "bool", false},
      {"bool of 2", "bool", 2, "bool", true},
      {"numnber", "numnber", 1.1, "number", floatValue(1.1f)},
      {"number is taken too", "number", 3, "number", 3.0},
      {"string as given", "string", "hi", "string", "hi"},
      {"file as given", "file", "a.png", "file", "a.png"},
      {"dictionary as given", "dictionary", {{"a", 1}}, "dictionary", {{"a", 1}}},
      {"array as given", "array", Value::array({1, 2}), "array", Value::array({1, 2})},
      {"color of three digits", "color", "F00", "color", colour(1, 0, 0)},
      {"color of six digits", "color", "00FF00", "color", colour(0, 1, 0)},
      {"color with a number sign", "color", "#FFF", "color", colour(1, 1, 1)},
      {"color of four digits", "color", "FFFF", "color", colour(1, 1, 1)},
      {"color with 0x", "color", "0x0000FF", "color", colour(0, 0, 1)},
      {"color of six digits after a number sign", "color", "#336699", "color",
       colour(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f)},
      {"color that is not hexadecimal", "color", "zz", "color", colour(0, 0, 0)},
      {"color of two number signs", "color", "##FFF", "color", colour(0, 0, 0)},
      {"color outside ASCII", "color", "\u00ff\u00ff", "color", colour(0, 0, 0)},
      {"color of an empty text", "color", "", "color", colour(0, 0, 0)},
      {"unknown word", "colour", "F00", nullptr, none},
      {"words are exact", "Int", 1, nullptr, none},
      {"a type that is not a text", 5, 1, nullptr, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = recordsOf("defineVariable").size();
    callSilently("define", Value::array({"v", c.type, c.data}));
    auto defined = recordsOf("defineVariable");
    // A null kind means the define must record nothing at all.
    if (!c.kind) {
      EXPECT_EQ(defined.size(), before);
      continue;
    }
    ASSERT_EQ(defined.size(), before + 1);
    EXPECT_EQ(defined.back()["name"], "v");
    EXPECT_EQ(defined.back()["kind"], c.kind);
    // Because a null expected default means "no default key", no case here can expect an explicit
    // null default. The int of nil expects 0.
    if (c.defaultValue.is_null()) {
      EXPECT_FALSE(defined.back().contains("default"));
    } else {
      EXPECT_EQ(defined.back()["default"], c.defaultValue);
    }
  }
}

// An exception inside an action reaches the service's internal-error log; an action that answers
// answers 9, the others stay silent.
TEST_F(MarketingPluginTest, FailuresInsideActionsAreLoggedAndAnsweredOnlyWhereAnAnswerIsOwed) {
  // An array given as an int and a number given as a colour each throw inside define. That makes
  // two internalError records and no new variable.
  callSilently("define", Value::array({"v", "int", Value::array({1})}));
  callSilently("define", Value::array({"v", "color", 255}));
  EXPECT_EQ(recordsOf("internalError").size(), 2u);
  EXPECT_TRUE(recordsOf("defineVariable").size() == 1u);  // the welcome variable only

  // A cache that is sealed like the service's but holds invalid JSON makes getVariable throw.
  // Since getVariable owes an answer, it answers with an Error status and an "error" text.
  defaults.setData(MarketingService::kVariableCacheKey, RecordingMarketingService::sealVariableCache("not json"));
  PluginResult answer = call("getVariable", Value::array({"welcomeMessage"}));
  EXPECT_EQ(answer.status(), CommandStatus::Error);
  EXPECT_TRUE(answer.message()["error"].is_string());
  EXPECT_EQ(recordsOf("internalError").size(), 3u);
}

TEST_F(MarketingPluginTest, GetVariableReadsTheCacheAsItWasBeforeTheUpdateItAsksFor) {
  const std::string notFound = MarketingPlugin::kVariableNotFoundText;
  // Before any start there is no cache.
  EXPECT_EQ(call("getVariable", Value::array({"welcomeMessage"})).message(), MarketingPlugin::kNoVariablesText);
  EXPECT_EQ(recordsOf("forceContentUpdate").size(), 1u);

  callSilently("define", Value::array({"count", "int", 5}));
  callSilently("define", Value::array({"flag", "bool", true}));
  callSilently("define", Value::array({"blank", "string", ""}));
  callSilently("define", Value::array({"nullText", "string", "(null)"}));
  callSilently("define", Value::array({"untyped", "nil", nullptr}));
  // Starting the service builds the cache from the variables defined so far.
  EXPECT_EQ(call("start", Value::array({nullptr})).status(), CommandStatus::OK);

  struct Case {
    const char* name;
    Value arguments;
    std::string text;
  };
  // A number reads as its digits and a boolean as "1". An empty text, the text "(null)", a
  // variable without a value, an unknown name, a missing name and a name that is not a text all
  // read as the not-found text.
  const Case cases[] = {
      {"the welcome variable", Value::array({"welcomeMessage"}), MarketingPlugin::kWelcomeText},
      {"a number", Value::array({"count"}), "5"},
      {"a boolean", Value::array({"flag"}), "1"},
      {"an empty text", Value::array({"blank"}), notFound},
      {"the text of nil", Value::array({"nullText"}), notFound},
      {"a variable without a value", Value::array({"untyped"}), notFound},
      {"a name never defined", Value::array({"nope"}), notFound},
      {"no name", Value::array(), notFound},
      {"a name that is not a text", Value::array({7}), notFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginResult answer = call("getVariable", c.arguments);
    EXPECT_EQ(answer.status(), CommandStatus::OK);
    EXPECT_EQ(answer.message(), c.text);
  }

  // Defined after the last update: the first read finds the older cache, the second the new one.
  callSilently("define", Value::array({"late", "string", "arrived"}));
  EXPECT_EQ(call("getVariable", Value::array({"late"})).message(), notFound);
  EXPECT_EQ(call("getVariable", Value::array({"late"})).message(), "arrived");

  // A cache that is not the service's reads as no variables.
  defaults.setData(MarketingService::kVariableCacheKey, Bytes::fromString("garbage"));
  EXPECT_EQ(call("getVariable", Value::array({"late"})).message(), MarketingPlugin::kNoVariablesText);
}

TEST_F(MarketingPluginTest, AnswersFromTheDeviceSide) {
  PluginResult token = call("getRegistrationId");
  EXPECT_EQ(token.status(), CommandStatus::OK);
  // The registration id stays null until `setDeviceToken` gives the plug-in a token.
  EXPECT_TRUE(token.message().is_null());
  plugin->setDeviceToken("0aff");
  EXPECT_EQ(call("getRegistrationId").message(), "0aff");

  PluginResult notification = call("registerNotification");
  EXPECT_EQ(notification.status(), CommandStatus::OK);
  EXPECT_TRUE(notification.message().is_null());

  PluginResult first = call("getDeviceId");
  ASSERT_TRUE(first.message().is_string());
  EXPECT_FALSE(first.message().get<std::string>().empty());
  EXPECT_EQ(call("getDeviceId").message(), first.message());
  // A second UserDefaults on the same file reads the id back, so the id was written to the file
  // and not only kept in memory.
  EXPECT_EQ(UserDefaults(folder / "defaults.json").stringForKey(MarketingService::kDeviceIdKey), first.message());
}

TEST_F(MarketingPluginTest, RegisterPushKeepsTheCallbackAndAsksForBadgeSoundAndAlert) {
  // The future was taken before the send. `get` then blocks until the authorization hook has run
  // and reported the requested options.
  std::future<unsigned> asked = askedOptions.get_future();
  std::string id = shell().send(kService, "registerPush");
  const unsigned all = kNotificationBadge | kNotificationSound | kNotificationAlert;
  EXPECT_EQ(asked.get(), all);
  EXPECT_EQ(push.userNotificationTypes(), all);
  // The plug-in keeps the registerPush callback id and does not answer it, even after the refusal.
  EXPECT_EQ(plugin->callbackId(), id);

  // The refusal's error is logged once the completion has run on the registrar's queue.
  MainLoop::main().runUntil([&] { return logText().find("the user said no") != std::string::npos; }, 10);
  EXPECT_NE(logText().find("the user said no"), std::string::npos);
  MainLoop::main().runPending();
  EXPECT_TRUE(shell().webView().resultsFor(id).empty());

  // unregisterPush replaces the kept callback id, leaves the registrar unregistered, and also
  // stays silent.
  std::string unregister = shell().send(kService, "unregisterPush");
  EXPECT_EQ(plugin->callbackId(), unregister);
  EXPECT_FALSE(push.isRegisteredForRemoteNotifications());
  MainLoop::main().runPending();
  EXPECT_TRUE(shell().webView().resultsFor(unregister).empty());
}

// The launch hook configures the service from the shell's preferences. The shell makes plug-ins after
// launch, so in the app it never runs; a plug-in that exists before the notification does run it.
TEST_F(MarketingPluginTest, TheLaunchHookConfiguresTheServiceFromThePreferences) {
  // These capitalised preference names are the ones the launch hook reads. The next test shows
  // that lower-case names with TRUE lead to production.
  preferences = {{"Debuggable", "true"}, {"App_Id", "pref-app"}, {"Development_Key", "pref-dev-key-77"},
                 {"Production_Key", "pref-prod-key-88"}};
  // `load` returns the shell, and its instance must be `plugin`, so the plug-in exists before the
  // launch notification is posted.
  ASSERT_EQ(shell().load().getCommandInstance(kService), plugin);  // the plug-in exists before the launch
  // Posting the launch notification through the shared centre is what runs the plug-in's launch
  // hook.
  center.post(Application::kDidFinishLaunchingNotification);

  EXPECT_EQ(push.centerDelegate(), plugin);
  auto setAppId = recordsOf("setAppId");
  ASSERT_EQ(setAppId.size(), 1u);
  EXPECT_EQ(setAppId[0], (Value{{"call", "setAppId"}, {"appId", "pref-app"}, {"mode", "development"}, {"keyGiven", true}}));
  auto paths = recordsOf("syncResourcePaths");
  ASSERT_EQ(paths.size(), 1u);
  // The hook registers one resource pattern and no exclusions.
  EXPECT_EQ(paths[0]["patterns"], Value::array({"MyResources/.*"}));
  EXPECT_EQ(paths[0]["exclusions"], Value::array());
  EXPECT_EQ(recordsOf("trackInAppPurchases").size(), 1u);
  EXPECT_NE(logText().find("------ DEV MODE ------:"), std::string::npos);

  // New variable values run the registered block: it logs the welcome text and tracks "Launch".
  call("start", Value::array({nullptr}));
  EXPECT_NE(logText().find(MarketingPlugin::kWelcomeText), std::string::npos);
  auto tracked = recordsOf("track");
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0]["event"], MarketingPlugin::kLaunchEvent);

  const std::string everything = recordText() + logText();
  EXPECT_EQ(everything.find("pref-dev-key-77"), std::string::npos);
  EXPECT_EQ(everything.find("pref-prod-key-88"), std::string::npos);
}

TEST_F(MarketingPluginTest, WithoutDebuggableTheLaunchHookUsesProduction) {
  // Lower-case names and the value TRUE give production mode and the PROD MODE log line.
  preferences = {{"debuggable", "TRUE"}, {"app_id", "a"}, {"production_key", "p"}};
  ASSERT_EQ(shell().load().getCommandInstance(kService), plugin);
  center.post(Application::kDidFinishLaunchingNotification);
  auto setAppId = recordsOf("setAppId");
  ASSERT_EQ(setAppId.size(), 1u);
  EXPECT_EQ(setAppId[0]["mode"], "production");
  EXPECT_NE(logText().find("------ PROD MODE ------:"), std::string::npos);
}

}  // namespace
}  // namespace qv::test

// The background-sync plug-in through the shell: the actions' answers and what they leave stored,
// listener registration, and the wait for a running background sync on a manual clock.

#include "backgroundsync/BackgroundSyncAPIPlugin.h"
#include "backgroundsync/BackgroundSyncListener.h"
#include "backgroundsync/BackgroundSyncSettings.h"
#include "backgroundsync/WaitOnBackgroundSync.h"

#include "platform/foundation/MainLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/Application.h"
#include "tests/support/ExpectRaises.h"
#include "tests/support/ForwardingKeychain.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// Drives the background-sync plug-in through a PluginHarness shell and checks each answer and what
// the plug-in leaves stored. The fixture gives every plug-in the same manual-clock loop,
// application, keychain and defaults. Most tests are tables: each row writes a starting state,
// sends one action, and compares the answer and the stored state afterwards. The wait tests
// advance the clock in half-second steps and note the offset at which the final answer arrives.
// The listener registry is a shared singleton, so the fixture empties it before and after each
// test.
const char* const kService = "BackgroundSyncAPIPlugin";
// The request time of the tests: seconds since the reference date, with a fraction so that the
// answered milliseconds show it.
const double kNow = 700'000'000.5;
// The Unix epoch counted from the reference date. The cases expect a block with the running flag
// clear to store it as the start time while answering -1, and an unblock to replace it with 0.
const double kHoldOff = Date::fromUnix(0).sinceReference();

const Value kCredentials = {{"userId", "user-1"}, {"deviceKey", "dk-secret"}, {"encryptedDeviceKey", "edk-secret"}};

// What the background sync keeps, as a test sets it up and reads it back.
struct Stored {
  const Value* credentials = nullptr;  // null: none
  std::optional<double> startTime;   // seconds since the reference date; nullopt: absent
  // The running flag is always written by store, so false here clears a flag left over from an
  // earlier case.
  bool running = false;
};

// Each test gets a fresh environment, keychain, clock, loop and shell; the plug-in is reached only
// through the shell, except where a test reads its wait task.
class BackgroundSyncAPIPluginTest : public ::testing::Test {
 protected:
  // The listener registry outlives fixtures, so listeners from an earlier test are dropped before
  // this test's plug-in is made.
  BackgroundSyncAPIPluginTest() {
    BackgroundSyncListener::sharedInstance().removeAllSyncListeners();
    makeShell();
  }
  // The shell goes first so the plug-in stops its timers and removes its listeners; running the
  // loop then lets it release what it still holds.
  ~BackgroundSyncAPIPluginTest() override {
    shell.reset();
    loop.runPending();
    BackgroundSyncListener::sharedInstance().removeAllSyncListeners();
  }

  // Replaces any earlier harness, which destroys its plug-in; the factory captures this, so every
  // plug-in shares the fixture's loop, clock, application and stores.
  void makeShell() {
    shell = std::make_unique<PluginHarness>();
    shell->addPlugin(kService, [this] {
      return std::static_pointer_cast<Plugin>(std::make_shared<BackgroundSyncAPIPlugin>(
          BackgroundSyncAPIPlugin::Options{&loop, &application, keychain, env.defaultsPointer()}));
    });
  }
  std::shared_ptr<BackgroundSyncAPIPlugin> plugin() { return shell->plugin<BackgroundSyncAPIPlugin>(kService); }

  // The one answer of a call that answers at once.
  PluginResult answer(const std::string& action, Value arguments) {
    const std::string id = shell->send(kService, action, std::move(arguments));
    const auto results = shell->waitFor(id);
    EXPECT_EQ(results.size(), 1u) << action;
    return results.empty() ? PluginResult() : results.front();
  }
  // Every answer delivered so far on `id`, after the main loop has passed on what was sent.
  std::vector<PluginResult> delivered(const std::string& id) {
    // Answers pass through the main loop, so its pending work must run before the web view holds
    // them.
    MainLoop::main().runPending();
    return shell->webView().resultsFor(id);
  }

  // The settings the plug-in works on: this app's keychain (through `keychain`) and defaults.
  BackgroundSyncSettings settings() const { return BackgroundSyncSettings({keychain, env.defaultsPointer()}); }

  // Only the given values are written; nothing is cleared, so callers clear credentials and start
  // time first where they need a clean start.
  void store(const Stored& s) const {
    if (s.credentials) settings().saveSyncCredentials(*s.credentials);
    if (s.startTime) settings().saveSyncStartTime(Date::fromReference(*s.startTime));
    settings().saveSyncRunningFlag(s.running);
  }
  // The start time is read raw from the defaults key rather than through loadSyncStartTime, so an
  // absent key stays distinct from a stored 0.
  void expectStored(const Stored& expected) const {
    EXPECT_EQ(settings().loadSyncCredentials().value_or(nullptr),
              expected.credentials ? *expected.credentials : nullptr);
    const auto start = env.defaults().dateForKey(BackgroundSyncSettings::kSyncStartTimeKey);
    EXPECT_EQ(start ? std::optional<double>(start->sinceReference()) : std::nullopt, expected.startTime);
    EXPECT_EQ(settings().loadSyncRunningFlag(), expected.running);
  }

  // Declared before the keychain, because members are built in declaration order and the keychain
  // wraps this environment's keychain.
  TestEnvironment env;
  // Forwards to the environment's keychain; refuseWrites(true) makes its writes fail for the
  // keychain-failure test.
  std::shared_ptr<RefusingKeychain> keychain = std::make_shared<RefusingKeychain>(env.keychainPointer());
  // The plug-in's clock: the one of the loop it is given.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date::fromReference(kNow));
  // Declared after the clock it is built from; advancing the clock fires this loop's timers,
  // including the wait task's checks.
  MainLoop loop{clock};
  Application application;
  std::unique_ptr<PluginHarness> shell;
};

// A reason the case does not fix: the answer must carry {"error": non-empty text}.
const Value kAnyReason = "<any reason>";

// One row: the stored state before, the action and arguments, the expected status and message
// (kAnyReason for any non-empty error), and the stored state after.
struct ActionCase {
  const char* name;
  Stored before;
  const char* action;
  Value arguments;
  CommandStatus status;
  Value message;
  Stored after;
};

TEST_F(BackgroundSyncAPIPluginTest, ActionsAnswerAndStoreAsTheyShould) {
  const Value otherCredentials = {{"userId", "user-2"}, {"deviceKey", "dk-2"}, {"encryptedDeviceKey", "edk-2"}};
  // Start times are stored in seconds and answered in milliseconds, so a stored 10.0 is answered
  // as 10000.0. A block with the flag clear answers -1 and stores kHoldOff. An unblock with
  // syncing true answers 0 and stores 0 but keeps the running flag.
  const std::vector<ActionCase> cases = {
      // Credentials.
      {"enabled stores the three texts", {}, "setSyncCredentials",
       Value::array({{{"enabled", true}, {"userId", "user-1"}, {"deviceKey", "dk-secret"}, {"encryptedDeviceKey", "edk-secret"}}}),
       CommandStatus::OK, nullptr, {&kCredentials, {}, false}},
      {"keys are found in either camel case", {}, "setSyncCredentials",
       Value::array({{{"Enabled", true}, {"UserId", "user-1"}, {"DeviceKey", "dk-secret"}, {"encryptedDeviceKey", "edk-secret"}}}),
       CommandStatus::OK, nullptr, {&kCredentials, {}, false}},
      {"a missing value stores nothing", {&otherCredentials, {}, false}, "setSyncCredentials",
       Value::array({{{"enabled", true}, {"userId", "user-1"}, {"encryptedDeviceKey", "edk-secret"}}}),
       CommandStatus::JSONException, kAnyReason, {&otherCredentials, {}, false}},
      {"a value that is not a text stores nothing", {&otherCredentials, {}, false}, "setSyncCredentials",
       Value::array({{{"enabled", true}, {"userId", "user-1"}, {"deviceKey", 42}, {"encryptedDeviceKey", "edk-secret"}}}),
       CommandStatus::JSONException, kAnyReason, {&otherCredentials, {}, false}},
      {"enabled false clears", {&kCredentials, {}, false}, "setSyncCredentials",
       Value::array({{{"enabled", false}, {"userId", "user-1"}, {"deviceKey", "dk"}, {"encryptedDeviceKey", "edk"}}}),
       CommandStatus::OK, nullptr, {}},
      {"no arguments clears", {&kCredentials, {}, false}, "setSyncCredentials", Value::array(), CommandStatus::OK,
       nullptr, {}},
      {"options that are not a dictionary", {&kCredentials, {}, false}, "setSyncCredentials", Value::array({"on"}),
       CommandStatus::JSONException, kAnyReason, {&kCredentials, {}, false}},
      {"clearing settings keeps the running flag", {&kCredentials, 10.0, true}, "clearSyncSettings", Value::array(),
       CommandStatus::OK, nullptr, {nullptr, std::nullopt, true}},

      // No account.
      {"block without an account", {}, "updateSyncStatus", Value::array({{{"request", "block"}}}), CommandStatus::Error,
       {{"error", "Sync account not found."}}, {}},
      {"unblock without an account", {nullptr, 10.0, true}, "updateSyncStatus",
       Value::array({{{"request", "unblock"}}}), CommandStatus::Error, {{"error", "Sync account not found."}},
       {nullptr, 10.0, true}},
      {"no request without an account", {}, "updateSyncStatus", Value::array(), CommandStatus::Error,
       {{"error", "Sync account not found."}}, {}},

      // Block.
      {"block with the flag clear holds runs off", {&kCredentials, 10.0, false}, "updateSyncStatus",
       Value::array({{{"request", "block"}}}), CommandStatus::OK, {{"canSync", true}, {"syncStartTime", -1}},
       {&kCredentials, kHoldOff, false}},
      {"block with the flag clear does not wait", {&kCredentials, std::nullopt, false}, "updateSyncStatus",
       Value::array({{{"request", "block"}, {"wait", true}}}), CommandStatus::OK,
       {{"canSync", true}, {"syncStartTime", -1}}, {&kCredentials, kHoldOff, false}},
      {"the request key in either camel case", {&kCredentials, std::nullopt, false}, "updateSyncStatus",
       Value::array({{{"Request", "block"}}}), CommandStatus::OK, {{"canSync", true}, {"syncStartTime", -1}},
       {&kCredentials, kHoldOff, false}},
      {"block while a run is on answers its start", {&kCredentials, 10.0, true}, "updateSyncStatus",
       Value::array({{{"request", "block"}}}), CommandStatus::OK, {{"canSync", false}, {"syncStartTime", 10000.0}},
       {&kCredentials, 10.0, true}},
      {"block with wait false", {&kCredentials, 10.0, true}, "updateSyncStatus",
       Value::array({{{"request", "block"}, {"wait", false}}}), CommandStatus::OK,
       {{"canSync", false}, {"syncStartTime", 10000.0}}, {&kCredentials, 10.0, true}},
      {"\"Wait\" is not the exact key", {&kCredentials, 10.0, true}, "updateSyncStatus",
       Value::array({{{"request", "block"}, {"Wait", true}}}), CommandStatus::OK,
       {{"canSync", false}, {"syncStartTime", 10000.0}}, {&kCredentials, 10.0, true}},

      // Unblock.
      {"unblock after a hold-off", {&kCredentials, kHoldOff, false}, "updateSyncStatus",
       Value::array({{{"request", "unblock"}}}), CommandStatus::OK, {{"canSync", true}, {"syncStartTime", 0}},
       {&kCredentials, 0.0, false}},
      {"unblock with nothing stored", {&kCredentials, std::nullopt, false}, "updateSyncStatus",
       Value::array({{{"request", "unblock"}}}), CommandStatus::OK, {{"canSync", true}, {"syncStartTime", 0}},
       {&kCredentials, 0.0, false}},
      {"unblock keeps a run's start", {&kCredentials, 10.0, false}, "updateSyncStatus",
       Value::array({{{"request", "unblock"}, {"syncing", false}}}), CommandStatus::OK,
       {{"canSync", false}, {"syncStartTime", 10000.0}}, {&kCredentials, 10.0, false}},
      {"unblock while the page syncs frees", {&kCredentials, 10.0, true}, "updateSyncStatus",
       Value::array({{{"request", "unblock"}, {"syncing", true}}}), CommandStatus::OK,
       {{"canSync", true}, {"syncStartTime", 0}}, {&kCredentials, 0.0, true}},
      {"\"Syncing\" is not the exact key", {&kCredentials, 10.0, false}, "updateSyncStatus",
       Value::array({{{"request", "unblock"}, {"Syncing", true}}}), CommandStatus::OK,
       {{"canSync", false}, {"syncStartTime", 10000.0}}, {&kCredentials, 10.0, false}},
      {"a syncing flag that is not a boolean", {&kCredentials, 10.0, false}, "updateSyncStatus",
       Value::array({{{"request", "unblock"}, {"syncing", nullptr}}}), CommandStatus::JSONException, kAnyReason,
       {&kCredentials, 10.0, false}},

      // Other requests.
      {"pause", {&kCredentials, 10.0, false}, "updateSyncStatus", Value::array({{{"request", "pause"}}}),
       CommandStatus::InvalidAction, {{"error", "Unrecognized request: pause"}}, {&kCredentials, 10.0, false}},
      {"no arguments", {&kCredentials, 10.0, false}, "updateSyncStatus", Value::array(), CommandStatus::InvalidAction,
       {{"error", "Unrecognized request: (null)"}}, {&kCredentials, 10.0, false}},
      {"a request that is not a text", {&kCredentials, 10.0, false}, "updateSyncStatus",
       Value::array({{{"request", 5}}}), CommandStatus::InvalidAction, {{"error", "Unrecognized request: 5"}},
       {&kCredentials, 10.0, false}},
      {"options that are not a dictionary", {&kCredentials, 10.0, false}, "updateSyncStatus",
       Value::array({"block"}), CommandStatus::JSONException, kAnyReason, {&kCredentials, 10.0, false}},
  };
  // Each case clears credentials and start time; the running flag needs no clearing, because store
  // always writes it.
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    settings().clearSyncCredentials();
    settings().clearSyncStartTime();
    store(c.before);

    const PluginResult result = answer(c.action, c.arguments);
    EXPECT_EQ(result.status(), c.status);
    // Every action here answers once and finally, so no callback is kept open.
    EXPECT_FALSE(result.keepCallback());
    // For any-reason rows only the shape is fixed: an object whose "error" is non-empty text that
    // does not echo the stored credential values.
    if (c.message == kAnyReason) {
      ASSERT_TRUE(result.message().is_object()) << result.message().dump();
      ASSERT_TRUE(result.message().contains("error"));
      const std::string reason = result.message()["error"].get<std::string>();
      EXPECT_FALSE(reason.empty());
      EXPECT_EQ(reason.find("secret"), std::string::npos) << reason;
    } else {
      EXPECT_EQ(result.message(), c.message) << result.message().dump();
    }
    expectStored(c.after);
  }
}

TEST_F(BackgroundSyncAPIPluginTest, KeychainFailuresAreAnsweredWithStatusEightAndTheirReason) {
  // State is stored before writes are refused, so the closing check can show that the failed
  // actions left it unchanged.
  store({&kCredentials, 10.0, false});
  keychain->refuseWrites(true);
  struct Case {
    const char* action;
    Value arguments;
  } const cases[] = {
      {"setSyncCredentials", Value::array({{{"enabled", true}, {"userId", "user-2"}, {"deviceKey", "dk-2"},
                                            {"encryptedDeviceKey", "edk-2"}}})},
      {"setSyncCredentials", Value::array({{{"enabled", false}}})},
      {"clearSyncSettings", Value::array()},
  };
  // Both the storing and the clearing forms of setSyncCredentials, and clearSyncSettings, must
  // answer the refused write with JSONException and a non-empty error.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.arguments.dump());
    const PluginResult result = answer(c.action, c.arguments);
    EXPECT_EQ(result.status(), CommandStatus::JSONException);
    ASSERT_TRUE(result.message().is_object());
    EXPECT_NE(result.message().value("error", ""), "");
  }
  // Writes are allowed again only so expectStored can read and compare; it writes nothing itself.
  keychain->refuseWrites(false);
  // Nothing was lost: the failed clear did not get as far as the start time.
  expectStored({&kCredentials, 10.0, false});
}

// The constructor itself checks the options: a null keychain or null defaults throws
// InvalidArgumentException with the exact reason shown.
TEST_F(BackgroundSyncAPIPluginTest, APluginWithoutTheAppsKeychainOrDefaultsIsRefused) {
  const std::vector<std::pair<BackgroundSyncAPIPlugin::Options, std::string>> cases = {
      {{&loop, &application, nullptr, env.defaultsPointer()}, "Background sync settings: Options.keychain is required"},
      {{&loop, &application, keychain, nullptr}, "Background sync settings: Options.userDefaults is required"},
  };
  for (const auto& [options, reason] : cases) {
    SCOPED_TRACE(reason);
    // The plug-in is built inside the lambda so that expectRaisesReason sees the throw from the
    // constructor.
    expectRaisesReason<InvalidArgumentException>([&] { BackgroundSyncAPIPlugin plugin(options); }, reason);
  }
}

// The answer joins the application state text with the refresh status. Only Available adds
// "pending" and "running", taken from the stored fetch status: none stored gives pending,
// "running" gives running, and any other text gives neither. A refresh status without a text is
// answered as its number.
TEST_F(BackgroundSyncAPIPluginTest, BackgroundStatusFollowsTheApplication) {
  const std::string active = "The app is running in the foreground and currently receiving events.";
  const std::string available = "Background updates are available for the app.";
  struct Case {
    const char* name;
    ApplicationState state;
    BackgroundRefreshStatus refresh;
    std::optional<std::string> fetchStatus;  // stored before the call
    Value message;
  } const cases[] = {
      {"available, fresh install", ApplicationState::Active, BackgroundRefreshStatus::Available, std::nullopt,
       {{"enabled", true}, {"reason", available}, {"pending", true}, {"running", false}, {"applicationState", active}}},
      {"available, running, inactive", ApplicationState::Inactive, BackgroundRefreshStatus::Available, "running",
       {{"enabled", true},
        {"reason", available},
        {"pending", false},
        {"running", true},
        {"applicationState", "The app is running in the foreground but is not receiving events."}}},
      {"available, another status, background", ApplicationState::Background, BackgroundRefreshStatus::Available,
       "stalled",
       {{"enabled", true},
        {"reason", available},
        {"pending", false},
        {"running", false},
        {"applicationState", "Unknown app state: 2"}}},
      {"restricted", ApplicationState::Active, BackgroundRefreshStatus::Restricted, "running",
       {{"enabled", false},
        {"reason",
         "Background updates are unavailable and the user cannot enable them again. For example, this status can "
         "occur when parental controls are in effect for the current user."},
        {"applicationState", active}}},
      {"denied has no pending or running", ApplicationState::Active, BackgroundRefreshStatus::Denied, "running",
       {{"enabled", false},
        {"reason", "The user explicitly disabled background behavior for this app or for the whole system."},
        {"applicationState", active}}},
      {"a status the system may add", ApplicationState::Active, static_cast<BackgroundRefreshStatus>(7), "pending",
       {{"enabled", false}, {"reason", "7"}, {"applicationState", active}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the key makes each case start as a fresh install unless it stores a fetch status.
    env.defaults().removeObjectForKey(BackgroundSyncSettings::kFetchStatusKey);
    if (c.fetchStatus) settings().saveBackroundFetchStatus(*c.fetchStatus);
    application.setApplicationState(c.state);
    application.setBackgroundRefreshStatus(c.refresh);

    // The "ignored" argument shows the action reads no arguments.
    const PluginResult result = answer("requestBackgroundSyncStatus", Value::array({"ignored"}));
    EXPECT_EQ(result.status(), CommandStatus::OK);
    EXPECT_EQ(result.message(), c.message) << result.message().dump();
  }
  // Asking while available on a fresh install leaves "pending" stored.
  env.defaults().removeObjectForKey(BackgroundSyncSettings::kFetchStatusKey);
  // The application state is still Active from the last case; only the refresh status must be
  // Available again.
  application.setBackgroundRefreshStatus(BackgroundRefreshStatus::Available);
  answer("requestBackgroundSyncStatus", Value::array());
  // The first case answered pending true; this shows the call also stores "pending" when none was
  // stored.
  EXPECT_EQ(env.defaults().stringForKey(BackgroundSyncSettings::kFetchStatusKey), "pending");
}

// Registering answers nothing at once and keeps the command under its name; each later
// notification is answered on that same callback id.
TEST_F(BackgroundSyncAPIPluginTest, ARegisteredListenerHearsEachCompletedRun) {
  const std::string id = shell->send(kService, "registerSyncListener", Value::array({"page"}));
  EXPECT_TRUE(delivered(id).empty());
  ASSERT_EQ(BackgroundSyncListener::sharedInstance().syncListeners().count("page"), 1u);
  EXPECT_EQ(BackgroundSyncListener::sharedInstance().syncListeners().at("page").command.callbackId(), id);

  // Both notifications use the same info, so each delivered answer must carry exactly it with the
  // callback kept open.
  const Value info = BackgroundSyncListener::defaultInfoForAction("com.Zelmora.BackgroundSync.COMPLETE");
  BackgroundSyncListener::sharedInstance().notifyListenersOfAction("com.Zelmora.BackgroundSync.COMPLETE", info);
  BackgroundSyncListener::sharedInstance().notifyListenersOfAction("com.Zelmora.BackgroundSync.COMPLETE", info);
  const auto results = delivered(id);
  ASSERT_EQ(results.size(), 2u);
  for (const PluginResult& r : results) {
    EXPECT_EQ(r.status(), CommandStatus::OK);
    EXPECT_EQ(r.message(), info);
    EXPECT_TRUE(r.keepCallback());
  }
}

// With no arguments, or a null name, the answer is a plain-text Error rather than an error object,
// and no listener is kept.
TEST_F(BackgroundSyncAPIPluginTest, AListenerWithoutANameIsRefusedWithPlainText) {
  const Value cases[] = {Value::array(), Value::array({nullptr})};
  for (const Value& arguments : cases) {
    SCOPED_TRACE(arguments.dump());
    const PluginResult result = answer("registerSyncListener", arguments);
    EXPECT_EQ(result.status(), CommandStatus::Error);
    EXPECT_EQ(result.message(), "Failed to register sync listener: Missing 'name' parameter.");
    EXPECT_FALSE(result.keepCallback());
    EXPECT_TRUE(BackgroundSyncListener::sharedInstance().syncListeners().empty());
  }
}

TEST_F(BackgroundSyncAPIPluginTest, DestroyingThePluginRemovesItsListeners) {
  shell->send(kService, "registerSyncListener", Value::array({"page"}));
  // Pending work is run so the registration has reached the registry before it is counted.
  MainLoop::main().runPending();
  ASSERT_EQ(BackgroundSyncListener::sharedInstance().syncListeners().size(), 1u);
  // Destroying the shell destroys the plug-in, which must remove its listeners from the shared
  // registry.
  shell.reset();
  EXPECT_TRUE(BackgroundSyncListener::sharedInstance().syncListeners().empty());
}

// A wait request at kNow with the running flag set; what happens along the way, at offsets from the
// request in seconds (applied after the timers due at that moment have fired).
struct WaitCase {
  // Each row sends block with wait true, with running set and 10.0 stored; offsets are seconds
  // after the request.
  const char* name;
  // Sent as the request's "syncing" argument; when true, the task records the moment it answers as
  // its start time.
  bool syncing;
  std::optional<double> flagClearsAt;
  std::optional<double> startTimeRewrittenAt;
  double rewrittenTo = 0;  // seconds since the reference date
  double answeredAt;       // offset of the final answer
  double answeredStart;    // seconds since the reference date in the final answer
};

// Checks begin at kStartDelaySeconds and then, going by the rows, fire once a second: a flag
// cleared at 2 is seen at 6 and one cleared at 30 at 31. With the flag never cleared the answer
// comes at 121 from a start of kNow, and at 181 when the start time is moved 60 s later, so the
// limit counts from the stored start time. Rewriting the start to kHoldOff ends the wait at the
// next check.
TEST_F(BackgroundSyncAPIPluginTest, AWaitIsAnsweredAtTheFirstCheckAfterTheFlagClearsOrTheLimitPasses) {
  const WaitCase cases[] = {
      {"the flag clears 30 s after the request", false, 30.0, std::nullopt, 0, 31.0, kNow},
      {"the flag clears before the first check", false, 2.0, std::nullopt, 0, 6.0, kNow},
      {"the flag never clears: the 116th check", false, std::nullopt, std::nullopt, 0, 121.0, kNow},
      {"the page syncs itself", true, std::nullopt, std::nullopt, 0, 121.0, kNow},
      {"another writer moves the start time", false, std::nullopt, 10.0, kNow + 60, 181.0, kNow + 60},
      {"the start time becomes the hold-off marker", false, std::nullopt, 10.0, kHoldOff, 11.0, kHoldOff},
  };
  // Sums of 0.5 are exact in binary, so the == tests against offsets such as 5.0 or 30.0 match
  // without rounding.
  const double kStep = 0.5;
  const double kWatchUntil = 200.0;
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh shell gives a plug-in with no wait task left from the previous row, and the clock
    // returns to the request time.
    makeShell();
    clock->set(Date::fromReference(kNow));
    store({&kCredentials, 10.0, true});

    const std::string id = shell->send(kService, "updateSyncStatus",
                                       Value::array({{{"request", "block"}, {"wait", true}, {"syncing", c.syncing}}}));
    const auto first = shell->waitFor(id);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].status(), CommandStatus::OK);
    // The first answer keeps the callback open for the final one, and the block has already
    // written the request time as the start.
    EXPECT_EQ(first[0].message(), (Value{{"canSync", false}}));
    EXPECT_TRUE(first[0].keepCallback());
    EXPECT_EQ(settings().loadSyncStartTime().sinceReference(), kNow);
    const std::shared_ptr<WaitOnBackgroundSync> task = plugin()->waitTask();
    ASSERT_TRUE(task);
    // Kept so that, after the answer, the test can check that the running check timer was
    // invalidated.
    std::shared_ptr<Timer> check;

    std::optional<double> answeredAt;
    for (double at = kStep; at <= kWatchUntil; at += kStep) {
      clock->advance(kStep);
      if (!answeredAt && delivered(id).size() > 1) answeredAt = at;
      if (at == BackgroundSyncAPIPlugin::kStartDelaySeconds) check = task->timer();
      // The check runs from 5.0 s after the request until the answer.
      EXPECT_EQ(task->timer() != nullptr, at >= BackgroundSyncAPIPlugin::kStartDelaySeconds && !answeredAt)
          << "at " << at;
      // Applied after the timers due at this offset have fired, so a flag cleared at 30 is first
      // seen by the check at 31.
      if (c.flagClearsAt == at) settings().saveSyncRunningFlag(false);
      if (c.startTimeRewrittenAt == at) settings().saveSyncStartTime(Date::fromReference(c.rewrittenTo));
    }
    EXPECT_EQ(answeredAt, c.answeredAt);
    const auto results = delivered(id);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].status(), CommandStatus::OK);
    // The answered start is in milliseconds: kNow, 700000000.5 s, is answered as 700000000500.
    EXPECT_EQ(results[1].message(), (Value{{"canSync", true}, {"syncStartTime", c.answeredStart * 1000}}));
    EXPECT_FALSE(results[1].keepCallback());
    EXPECT_EQ(settings().loadSyncStartTime().sinceReference(), c.answeredStart);
    // A non-syncing task keeps -1, while a syncing one records the clock at its answer, for
    // example kNow + 121.
    EXPECT_EQ(task->startTime(), c.syncing ? kNow + c.answeredAt : -1);
    ASSERT_TRUE(check);
    EXPECT_FALSE(check->isValid());
    // The plug-in drops its task once the wait is answered, so a new wait can be accepted.
    EXPECT_EQ(plugin()->waitTask(), nullptr);
  }
}

TEST_F(BackgroundSyncAPIPluginTest, ASecondWaitIsRefusedUntilTheFirstEnds) {
  store({&kCredentials, 10.0, true});
  const Value waitRequest = Value::array({{{"request", "block"}, {"wait", true}}});
  const std::string firstId = shell->send(kService, "updateSyncStatus", waitRequest);
  // The first wait answers at once and stays open until its checks end it.
  ASSERT_EQ(shell->waitFor(firstId).size(), 1u);

  // The advances add up, so the second refusal comes at offset 10, when the first wait's check is
  // already running.
  for (double before : {0.0, 10.0}) {  // before the wait's check starts, and while it runs
    SCOPED_TRACE(before);
    clock->advance(before);
    const PluginResult refused = answer("updateSyncStatus", waitRequest);
    EXPECT_EQ(refused.status(), CommandStatus::Error);
    EXPECT_EQ(refused.message(), (Value{{"error", "Unknown error occured. A wait task already exists"}}));
    EXPECT_FALSE(refused.keepCallback());
  }

  // With the flag clear, the next second's check ends the first wait, delivering its final answer.
  settings().saveSyncRunningFlag(false);
  clock->advance(1.0);
  ASSERT_EQ(delivered(firstId).size(), 2u);

  // A new wait needs the running flag set again to stay open; it must now be accepted, because the
  // first task is gone.
  settings().saveSyncRunningFlag(true);
  const PluginResult again = answer("updateSyncStatus", waitRequest);
  EXPECT_EQ(again.message(), (Value{{"canSync", false}}));
  EXPECT_TRUE(again.keepCallback());
}

TEST_F(BackgroundSyncAPIPluginTest, DestroyingThePluginStopsItsWaitWithoutAnswering) {
  store({&kCredentials, 10.0, true});
  // At 1.0 the check has not started, so the timer may be null; at 8.0 it is running. The clock is
  // not reset between the two rounds.
  for (double destroyAfter : {1.0, 8.0}) {  // a pending start, a running check
    SCOPED_TRACE(destroyAfter);
    makeShell();
    const std::string id =
        shell->send(kService, "updateSyncStatus", Value::array({{{"request", "block"}, {"wait", true}}}));
    ASSERT_EQ(shell->waitFor(id).size(), 1u);
    // Held weakly so the test itself does not keep the task alive when checking that it is freed.
    std::weak_ptr<WaitOnBackgroundSync> task = plugin()->waitTask();
    clock->advance(destroyAfter);
    std::shared_ptr<Timer> check = task.lock()->timer();

    // Destroying the shell destroys the plug-in, which must stop any started check without sending
    // a final answer.
    shell.reset();
    if (check) {
      EXPECT_FALSE(check->isValid());
    }
    check.reset();
    // Clearing the flag and passing the limit would end a live wait; the stopped task must neither
    // answer nor be kept alive.
    settings().saveSyncRunningFlag(false);
    clock->advance(200.0);
    loop.runPending();
    // The loop has let go of the stopped timers, and with them of the task.
    EXPECT_TRUE(task.expired());
    // The flag is set again so the next round starts from a running sync.
    settings().saveSyncRunningFlag(true);
  }
}

// Answers through a delegate that fails the first answer it is given.
class FailingOnceDelegate final : public CommandDelegate {
 public:
  // Throws once when failNext is set and clears it, so a later answer from the same task is
  // recorded.
  void sendPluginResult(const PluginResult& result, const std::string& callbackId) override {
    if (failNext) {
      failNext = false;
      throw std::runtime_error("the web view has gone");
    }
    answers.push_back({callbackId, result});
  }
  // Runs the block inline, so work the task hands off finishes before the call returns.
  void runInBackground(std::function<void()> block) override { block(); }
  const Value& settings() const override { return settings_; }
  std::shared_ptr<Plugin> getCommandInstance(const std::string&) override { return nullptr; }
  std::optional<std::filesystem::path> pathForResource(const std::string&) const override { return std::nullopt; }

  bool failNext = false;
  std::vector<std::pair<std::string, PluginResult>> answers;

 private:
  Value settings_ = Value::object();
};

// complete stores the given start, answers once, invalidates the check timer and runs the block.
// When the first send throws, the task answers again with an Error carrying the exception text.
// Since the delegate fails only once, exactly one answer is recorded either way.
TEST_F(BackgroundSyncAPIPluginTest, CompleteStoresAndAnswersOnceThenRunsTheBlock) {
  struct Case {
    const char* name;
    bool answerFails;
    CommandStatus status;
    Value message;
  } const cases[] = {
      {"answered", false, CommandStatus::OK, {{"canSync", true}, {"syncStartTime", 12500.0}}},
      {"the answer fails", true, CommandStatus::Error,
       {{"error", "Error invoking background sync API. the web view has gone"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A start time of 99 is stored first, so the check at 522 shows that complete overwrote it
    // with 12.5.
    settings().saveSyncStartTime(Date::fromReference(99));
    FailingOnceDelegate delegate;
    delegate.failNext = c.answerFails;
    int blockRuns = 0;
    // The task is built directly with syncing false, the failing delegate, a block that counts its
    // runs, and the fixture's loop.
    auto task = std::make_shared<WaitOnBackgroundSync>(
        CommandRecord("w1", kService, "updateSyncStatus", Value::array()), &delegate, false, [&] { ++blockRuns; },
        settings(), &loop);
    task->start();
    const std::shared_ptr<Timer> check = task->timer();

    // 12.5 s is answered as 12500.0 ms in the success case.
    task->complete(12.5);
    ASSERT_EQ(delegate.answers.size(), 1u);
    EXPECT_EQ(delegate.answers[0].first, "w1");
    EXPECT_EQ(delegate.answers[0].second.status(), c.status);
    EXPECT_EQ(delegate.answers[0].second.message(), c.message);
    EXPECT_FALSE(delegate.answers[0].second.keepCallback());
    EXPECT_EQ(settings().loadSyncStartTime().sinceReference(), 12.5);
    EXPECT_FALSE(check->isValid());
    EXPECT_EQ(blockRuns, 1);
    // The block ran once: a second end (a late tick) does not run it again.
    task->complete(12.5);
    EXPECT_EQ(blockRuns, 1);
  }
}

}  // namespace
}  // namespace qv::test

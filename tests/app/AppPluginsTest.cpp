// The app's plug-in list builds each service on the environment it is given: two app instances side by
// side keep their preferences and keychains apart, and a service made without the app's parts refuses
// to start instead of reaching for a process-wide one.

#include "app/AppPlugins.h"
#include "app/CredentialStore.h"
#include "backgroundsync/BackgroundSyncAPIPlugin.h"
#include "backgroundsync/BackgroundSyncSettings.h"
#include "backgroundsync/WaitOnBackgroundSync.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/marketing/RecordingMarketingService.h"
#include "platform/security/LocalAuthentication.h"
#include "platform/shell/Application.h"
#include "platform/shell/PluginRegistry.h"
#include "plugins/MarketingPlugin.h"
#include "plugins/ZelPreferencesPlugin.h"
#include "plugins/Zelmora.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// What one service of the app leaves in the user defaults of the environment it was made on.
struct DefaultsCase {
  const char* className;
  const char* key;                                    // the entry the service writes
  std::function<void(PluginRegistry&, TestEnvironment&)> use;  // makes the service and lets it work
};

TEST(AppPluginsTest, EachServiceKeepsItsStateInItsOwnEnvironment) {
  const std::vector<DefaultsCase> cases = {
      {"CredentialStore", CredentialStore::kInstalledDefault,
       [](PluginRegistry& app, TestEnvironment& environment) {
         auto plugin = app.create("CredentialStore");
         plugin->pluginInitialize();
         environment.notificationCenter().post(Application::kDidFinishLaunchingNotification);
       }},
      {"Zelmora", Zelmora::kAppInstalledKey,
       [](PluginRegistry& app, TestEnvironment&) { app.create("Zelmora")->pluginInitialize(); }},
      {"ZelPreferencesPlugin", "fromTheWeb",
       [](PluginRegistry& app, TestEnvironment&) {
         PluginHarness shell;
         shell.addPlugin("ZelPreferencesPlugin", [&] { return app.create("ZelPreferencesPlugin"); });
         auto answers = shell.call("ZelPreferencesPlugin", "write", Value::array({{{"key", "fromTheWeb"}, {"value", "1"}}}));
         ASSERT_EQ(answers.size(), 1u);
         EXPECT_EQ(answers[0].status(), CommandStatus::OK);
       }},
      {"MarketingPlugin", MarketingService::kDeviceIdKey,
       [](PluginRegistry& app, TestEnvironment&) {
         PluginHarness shell;
         shell.addPlugin("MarketingPlugin", [&] { return app.create("MarketingPlugin"); });
         auto answers = shell.call("MarketingPlugin", "getDeviceId");
         ASSERT_EQ(answers.size(), 1u);
         EXPECT_EQ(answers[0].status(), CommandStatus::OK);
       }},
  };
  for (const DefaultsCase& c : cases) {
    SCOPED_TRACE(c.className);
    TestEnvironment used;
    TestEnvironment other;
    PluginRegistry usedApp;
    PluginRegistry otherApp;
    registerAppPlugins(usedApp, used.app());
    registerAppPlugins(otherApp, other.app());
    c.use(usedApp, used);
    used.reopenDefaults();
    other.reopenDefaults();
    EXPECT_TRUE(used.defaults().objectForKey(c.key)) << "written to the file the next launch reads";
    EXPECT_FALSE(other.defaults().objectForKey(c.key)) << "the other app's preferences were touched";
  }
}

TEST(AppPluginsTest, TheMarketingServiceRecordsInTheEnvironmentsLibrary) {
  TestEnvironment environment;
  PluginRegistry app;
  registerAppPlugins(app, environment.app());
  PluginHarness shell;
  shell.addPlugin("MarketingPlugin", [&] { return app.create("MarketingPlugin"); });
  shell.call("MarketingPlugin", "getDeviceId");
  EXPECT_TRUE(std::filesystem::exists(environment.library() / "Marketing" / "calls.jsonl"));
}

TEST(AppPluginsTest, TheCredentialStoreKeepsSecretsInTheEnvironmentsKeychain) {
  TestEnvironment used;
  TestEnvironment other;
  for (TestEnvironment* environment : {&used, &other}) {
    ASSERT_EQ(environment->keychain().setPasscode(std::nullopt, "2468"), PasscodeOutcome::Succeeded);
  }
  PluginRegistry app;
  registerAppPlugins(app, used.app());
  auto store = std::dynamic_pointer_cast<CredentialStore>(app.create("CredentialStore"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->secureSecretWithPasscodeThisDeviceOnly(SecretString("SECRET-1"), "alice", nullptr));

  for (TestEnvironment* environment : {&used, &other}) {
    SCOPED_TRACE(environment == &used ? "the app's keychain" : "the other app's keychain");
    CredentialStore::Options options;
    options.keychain = environment->keychainPointer();
    options.userDefaults = environment->defaultsPointer();
    options.notificationCenter = &environment->notificationCenter();
    CredentialStore reader(options);
    std::optional<Error> error;
    EXPECT_EQ(reader.checkForStoredSecretForAccount("alice", &error), environment == &used);
    EXPECT_FALSE(error);
  }
}

// Two environments side by side: each keychain answers its own passcode through its own prompt, and
// one that goes takes its files with it and leaves the other working.
TEST(AppPluginsTest, TwoEnvironmentsKeepTheirKeychainsApart) {
  TestEnvironment outer;
  ASSERT_EQ(outer.keychain().setPasscode(std::nullopt, "2468"), PasscodeOutcome::Succeeded);
  std::filesystem::path innerHome;
  {
    TestEnvironment inner;
    innerHome = inner.home();
    EXPECT_NE(inner.keychain().folder(), outer.keychain().folder());
    EXPECT_FALSE(inner.keychain().hasPasscode());
    outer.authenticator().enter("2468");
    EXPECT_EQ(outer.keychain().authenticateOwner("Sign In"), PasscodeOutcome::Succeeded);
    EXPECT_TRUE(inner.authenticator().requests().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(innerHome));
  outer.authenticator().enter("2468");
  EXPECT_EQ(outer.keychain().authenticateOwner("Sign In"), PasscodeOutcome::Succeeded);
}

// The one marketing bridge of an app: the shell's instance, every later request and the application
// delegate's lookup are the same object; another app instance has its own.
TEST(AppPluginsTest, OneMarketingBridgePerApp) {
  TestEnvironment environment;
  TestEnvironment other;
  PluginRegistry app;
  PluginRegistry otherApp;
  registerAppPlugins(app, environment.app());
  registerAppPlugins(otherApp, other.app());
  auto made = app.create("MarketingPlugin");
  ASSERT_TRUE(std::dynamic_pointer_cast<MarketingPlugin>(made));
  EXPECT_EQ(app.create("MarketingPlugin"), made);
  EXPECT_NE(otherApp.create("MarketingPlugin"), made);
}

// The process's bridge is the app's: before main() says where it is there is none, afterwards
// shared() answers the very object the app's plug-in list makes, and a second set-up changes nothing.
TEST(AppPluginsTest, TheProcessBridgeIsTheAppsOwn) {
  EXPECT_THROW(MarketingPlugin::shared(), std::logic_error);
  TestEnvironment environment;
  auto app = std::make_shared<PluginRegistry>();
  registerAppPlugins(*app, environment.app());
  ASSERT_TRUE(MarketingPlugin::setUpShared([app] {
    return std::dynamic_pointer_cast<MarketingPlugin>(app->create("MarketingPlugin"));
  }));
  EXPECT_FALSE(MarketingPlugin::setUpShared([] { return std::shared_ptr<MarketingPlugin>(); }));
  EXPECT_EQ(MarketingPlugin::shared(), app->create("MarketingPlugin"));
  EXPECT_EQ(MarketingPlugin::shared(), MarketingPlugin::shared());
}

// The plug-ins' timers run on the environment's main loop and read its clock: a page waiting for a
// background sync run hears the end of it when that clock has moved past the wait's start and check.
TEST(AppPluginsTest, ThePluginsTimersRunOnTheEnvironmentsLoopAndClock) {
  TestEnvironment environment;
  PluginRegistry app;
  registerAppPlugins(app, environment.app());
  PluginHarness shell;
  shell.addPlugin("BackgroundSyncAPIPlugin", [&] { return app.create("BackgroundSyncAPIPlugin"); });
  const BackgroundSyncSettings settings({environment.keychainPointer(), environment.defaultsPointer()});
  settings.saveSyncCredentials({{"userId", "user-1"}, {"deviceKey", "dk"}, {"encryptedDeviceKey", "edk"}});
  settings.saveSyncRunningFlag(true);

  const std::string id =
      shell.send("BackgroundSyncAPIPlugin", "updateSyncStatus", Value::array({{{"request", "block"}, {"wait", true}}}));
  ASSERT_EQ(shell.waitFor(id).size(), 1u);
  EXPECT_EQ(settings.loadSyncStartTime().sinceReference(), environment.clock().now().sinceReference())
      << "the wait starts at the environment's now";
  settings.saveSyncRunningFlag(false);
  environment.clock().advance(BackgroundSyncAPIPlugin::kStartDelaySeconds +
                              WaitOnBackgroundSync::kCheckIntervalSeconds);
  MainLoop::main().runPending();
  const std::vector<PluginResult> answers = shell.webView().resultsFor(id);
  ASSERT_EQ(answers.size(), 2u) << "the wait's check never ran";
  EXPECT_EQ(answers[1].message()["canSync"], true);
}

// The API plug-in's rate engine counts today on the environment's clock: Montana, sold from 2003 to
// 2019, is a state of sale for an app whose clock says 2010.
TEST(AppPluginsTest, TheRateEngineTakesTodayFromTheEnvironmentsClock) {
  TestEnvironment environment;
  environment.clock().set(Date::fromUnix(1'277'985'600));  // 2010-07-01 12:00 UTC: that day in every zone
  PluginRegistry app;
  registerAppPlugins(app, environment.app());
  PluginHarness shell;
  shell.addPlugin("ZelmoraAPIPlugin", [&] { return app.create("ZelmoraAPIPlugin"); });
  const std::vector<PluginResult> answers =
      shell.call("ZelmoraAPIPlugin", "getStateList", Value::array({{{"StateOfSale", "MT"}}}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status(), CommandStatus::OK);
  EXPECT_EQ(answers[0].message()["list"].size(), 1u) << answers[0].message().dump();
}

// A service shares its preferences with the environment that made it: they live as long as the service,
// even when the plug-in list that made it is replaced and the environment reads its preferences anew.
TEST(AppPluginsTest, AServiceKeepsItsPreferencesAfterItsPluginListHasGone) {
  for (const char* className : {"CredentialStore", "Zelmora", "ZelPreferencesPlugin", "MarketingPlugin"}) {
    SCOPED_TRACE(className);
    TestEnvironment environment;
    const std::weak_ptr<UserDefaults> made = environment.defaultsPointer();
    std::shared_ptr<Plugin> service;
    {
      PluginRegistry app;
      registerAppPlugins(app, environment.app());
      service = app.create(className);
      ASSERT_TRUE(service);
    }
    environment.reopenDefaults();
    EXPECT_FALSE(made.expired()) << "the service would read preferences that are gone";
  }
}

// A service made without the app's keychain, preferences or notification centre is a programming
// error: it is refused when made, naming the missing member, and never falls back to a process-wide one.
TEST(AppPluginsTest, AServiceWithoutTheAppsPartsIsRefused) {
  TestEnvironment environment;
  const std::shared_ptr<UserDefaults> defaults = environment.defaultsPointer();
  const std::shared_ptr<Keychain> keychain = environment.keychainPointer();
  NotificationCenter* center = &environment.notificationCenter();
  auto service = std::make_shared<RecordingMarketingService>(
      RecordingMarketingService::Options{environment.library() / "calls.jsonl", defaults});
  struct Case {
    const char* name;
    const char* member;  // what the reason names
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"credential store without a keychain", "keychain",
       [&] { CredentialStore({nullptr, defaults, center, {}, {}}); }},
      {"credential store without preferences", "userDefaults",
       [&] { CredentialStore({keychain, nullptr, center, {}, {}}); }},
      {"credential store without a notification centre", "notificationCenter",
       [&] { CredentialStore({keychain, defaults, nullptr, {}, {}}); }},
      {"start-up service without preferences", "userDefaults", [] { Zelmora(Zelmora::Options{}); }},
      {"preferences service without preferences", "userDefaults",
       [] { ZelPreferencesPlugin(ZelPreferencesPlugin::Options{}); }},
      {"marketing bridge without a service", "service",
       [&] {
         MarketingPlugin::Options options;
         options.userDefaults = defaults;
         MarketingPlugin{options};
       }},
      {"marketing bridge without preferences", "userDefaults",
       [&] {
         MarketingPlugin::Options options;
         options.service = service;
         MarketingPlugin{options};
       }},
      {"marketing service without preferences", "userDefaults",
       [&] { RecordingMarketingService({environment.library() / "calls.jsonl", nullptr}); }},
      {"local authentication without a keychain", "keychain", [] { LAContext(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.make();
      ADD_FAILURE() << "made";
    } catch (const InvalidArgumentException& e) {
      EXPECT_NE(std::string(e.reason()).find(c.member), std::string::npos) << e.reason();
    }
  }
}

}  // namespace
}  // namespace qv::test

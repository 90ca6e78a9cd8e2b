// The application delegate's push-notification side: the device token from registration reaches the
// marketing bridge as lower-case hex text, a failure is only logged, and the bridge the delegate
// finds is the one the shell uses.

#include "app/AppDelegate.h"
#include "app/AppPlugins.h"
#include "platform/device/notifications/PushNotifications.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/marketing/RecordingMarketingService.h"
#include "platform/runtime/HybridRuntime.h"
#include "platform/shell/Application.h"
#include "platform/shell/PluginRegistry.h"
#include "plugins/MarketingPlugin.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// Each byte becomes two lower-case hex digits in order, so {0x0A, 0xFF} gives "0aff"; an empty
// token gives no text at all rather than an empty string.
TEST(DeviceTokenTextTest, TwoLowerCaseHexDigitsPerByteInOrder) {
  const std::pair<Bytes, std::optional<std::string>> cases[] = {
      {Bytes({0x0A, 0xFF}), "0aff"},
      {Bytes({0x00}), "00"},
      {Bytes({0xDE, 0xAD, 0xBE, 0xEF, 0x01}), "deadbeef01"},
      {Bytes(), std::nullopt},
  };
  for (const auto& [token, text] : cases) {
    SCOPED_TRACE(text.value_or("(none)"));
    EXPECT_EQ(AppDelegate::stringFromDeviceToken(token), text);
  }
}

class NotificationDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs whatever was already queued on the main loop, so work left over from earlier code does
    // not run during this test and add log lines.
    MainLoop::main().runPending();
    HybridRuntime::Options runtimeOptions;
    runtimeOptions.bundlePath = "/nonexistent";
    runtimeOptions.actionChannel = &channel;
    runtime = std::make_unique<HybridRuntime>(runtimeOptions);
    delegate = std::make_shared<AppDelegate>(*runtime);
    application.setDelegate(delegate);
    // Keeps the previous sink so TearDown can restore it; until then every device log line lands
    // in `log`.
    previousSink = DeviceLog::setSink([this](const std::string& line) { log.push_back(line); });
  }
  void TearDown() override {
    DeviceLog::setSink(previousSink);
    // Detaches the delegate before the runtime and delegate members are destroyed.
    application.setDelegate(nullptr);
  }

  // A bridge registering through `push`, known to the delegate and served by `shell`.
  void makeBridge(PushNotifications& push, PluginHarness& shell) {
    MarketingPlugin::Options options;
    options.service = std::make_shared<RecordingMarketingService>(
        RecordingMarketingService::Options{folder / "calls.jsonl", defaults});
    options.userDefaults = defaults;
    options.push = &push;
    bridge = std::make_shared<MarketingPlugin>(options);
    delegate->setMarketingBridge(bridge);
    shell.addPlugin("MarketingPlugin", [b = bridge] { return b; });
  }

  TemporaryFolder folder;
  std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
  Application application;
  ActionChannel channel{&MainLoop::main()};
  std::unique_ptr<HybridRuntime> runtime;
  std::shared_ptr<AppDelegate> delegate;
  std::shared_ptr<MarketingPlugin> bridge;
  std::vector<std::string> log;
  DeviceLog::Sink previousSink;
};

TEST_F(NotificationDelegateTest, RegistrationPutsTheTokenTextWhereGetRegistrationIdReadsIt) {
  struct Case {
    const char* name;
    std::optional<Bytes> issued;
    Value answer;
    const char* logged;  // null: nothing logged
  };
  const Case cases[] = {
      {"a token", Bytes({0x0A, 0xFF}), "0aff", nullptr},
      {"a failed registration", std::nullopt, nullptr, "Registration Failure for Push: offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PushNotifications::Options options;
    options.application = &application;
    // The error description is filled in on every call, but it only matters when no token is
    // issued; the failure is then logged as "Registration Failure for Push: offline".
    options.issueToken = [&](Error* error) {
      error->userInfo["NSLocalizedDescription"] = "offline";
      return c.issued;
    };
    PushNotifications push(options);
    PluginHarness shell;
    makeBridge(push, shell);
    log.clear();

    std::string id = shell.send("MarketingPlugin", "registerPush");
    // Registration asks twice (once at once, once when permission is granted); both answers arrive.
    MainLoop::main().runUntil([&] { return bridge->deviceToken().has_value() || !log.empty(); }, 10);
    MainLoop::main().runPending();
    EXPECT_TRUE(shell.webView().resultsFor(id).empty());  // registerPush itself never answers

    auto answers = shell.call("MarketingPlugin", "getRegistrationId");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status(), CommandStatus::OK);
    // With a token, the answer is its hex text "0aff"; after a failure, it is null.
    EXPECT_EQ(answers[0].message(), c.answer);
    if (c.logged) {
      // Only the first logged line is compared; later lines are not checked.
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log[0], c.logged);
    }
  }
}

TEST_F(NotificationDelegateTest, AForegroundNotificationIsPresentedWithBadgeSoundAndAlert) {
  std::optional<unsigned> presented;
  delegate->userNotificationCenterWillPresentNotification({{"title", "Quote ready"}},
                                                          [&](unsigned options) { presented = options; });
  EXPECT_EQ(presented, 7u);
  ASSERT_EQ(log.size(), 1u);
  // rfind with position 0 returns 0 exactly when the line starts with the prefix.
  EXPECT_EQ(log[0].rfind("Will present notification: ", 0), 0u);
  EXPECT_NE(log[0].find("Quote ready"), std::string::npos);
}

// One bridge per app: the app's registration answers one instance, and the delegate's lookup finds
// it; the device token reaches that bridge.
TEST_F(NotificationDelegateTest, TheDelegateFindsTheShellsBridgeWhateverTheName) {
  TestEnvironment environment;
  PluginRegistry registry;
  registerAppPlugins(registry, environment.app());
  auto made = std::dynamic_pointer_cast<MarketingPlugin>(registry.create("MarketingPlugin"));
  ASSERT_TRUE(made);
  // A second create returns the same instance, so the registry hands out one bridge per app.
  EXPECT_EQ(registry.create("MarketingPlugin"), made);
  AppDelegate plain(*runtime, &registry);
  EXPECT_EQ(plain.getCommandInstance("MarketingPlugin"), made);
  // Any name given to the lookup returns the registered bridge, not only "MarketingPlugin".
  EXPECT_EQ(plain.getCommandInstance("anything"), made);
  // The token bytes {0x0A, 0xFF} arrive through the delegate's callback and must reach the
  // registry's bridge as "0aff".
  plain.applicationDidRegisterForRemoteNotificationsWithDeviceToken(application, Bytes({0x0A, 0xFF}));
  EXPECT_EQ(made->deviceToken(), "0aff");
}

}  // namespace
}  // namespace qv::test

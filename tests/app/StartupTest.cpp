// Start-up behind the runtime's initialisation: the web content appears only after success, once; a
// failure shows the "ERROR" alert and nothing else.

#include "app/AppDelegate.h"
#include "app/MainViewController.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/HybridRuntime.h"
#include "platform/shell/Application.h"
#include "platform/shell/Plugin.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/RecordingWebView.h"
#include "platform/shell/View.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv::test {
namespace {

// Holds the runtime's background check until the test lets it run, so a test can act before the
// runtime's result for certain.
class HeldQueue : public BackgroundQueue {
 public:
  void async(std::function<void()> block) override { blocks_.push_back(std::move(block)); }
  void drain() override {
    std::vector<std::function<void()>> blocks;
    blocks.swap(blocks_);
    for (auto& block : blocks) block();
  }

 private:
  std::vector<std::function<void()>> blocks_;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { MainLoop::main().runPending(); }
  void TearDown() override {
    delegate.reset();
    runtime.reset();
  }

  // Makes the runtime and the app delegate over the test's bundle, with or without web content.
  void makeApp(bool withWebContent) {
    if (withWebContent) {
      std::filesystem::create_directories(bundle / "www");
      std::ofstream(bundle / "www" / "index.html") << "<html></html>";
    }
    HybridRuntime::Options options;
    options.bundlePath = bundle;
    options.actionChannel = &channel;
    options.analytics = &analytics;
    options.background = &background;
    runtime = std::make_unique<HybridRuntime>(options);
    delegate = std::make_unique<AppDelegate>(*runtime, &registry);
  }
  void start(bool withWebContent) {
    makeApp(withWebContent);
    EXPECT_TRUE(delegate->applicationDidFinishLaunchingWithOptions(application, Value::object()));
  }
  void settle() {
    background.drain();
    BackgroundQueue::shared().drain();
    MainLoop::main().runUntil([&] { return delegate->startupState() != AppDelegate::StartupState::Launching; }, 5.0);
    MainLoop::main().runPending();
    MainLoop::main().runPending();
  }

  TemporaryFolder folder;
  const std::filesystem::path bundle = folder.path();
  Application application;
  PluginRegistry registry;
  ActionChannel channel{&MainLoop::main()};
  DeviceEventAnalytics analytics;
  HeldQueue background;
  std::unique_ptr<HybridRuntime> runtime;
  std::unique_ptr<AppDelegate> delegate;
};

TEST_F(StartupTest, SuccessBuildsTheWindowAroundTheMainViewControllerOnce) {
  start(true);
  EXPECT_TRUE(runtime->isSplashScreenShown());
  EXPECT_FALSE(delegate->window());  // nothing before the runtime has answered
  settle();
  EXPECT_EQ(delegate->startupState(), AppDelegate::StartupState::Initialised);
  EXPECT_TRUE(analytics.isListening(DeviceEvent::Network));
  EXPECT_TRUE(analytics.isListening(DeviceEvent::Lifecycle));
  auto window = delegate->window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isKeyWindow());
  auto controller = std::dynamic_pointer_cast<MainViewController>(delegate->viewController());
  ASSERT_TRUE(controller);
  EXPECT_EQ(window->rootViewController(), controller);
  EXPECT_EQ(controller->startPage(), (bundle / "www" / "index.html").string());
  EXPECT_EQ(controller->startPageURL(), "file://" + (bundle / "www" / "index.html").string());
  EXPECT_EQ(controller->launchView().alpha(), 1.0);
  EXPECT_TRUE(application.shownAlerts().empty());

  // A second "HRInitSuccess" creates nothing: the launch observer removed itself.
  NotificationCenter::defaultCenter().post(AppDelegate::kInitSuccessNotification);
  MainLoop::main().runPending();
  EXPECT_EQ(delegate->viewController(), controller);
  EXPECT_EQ(delegate->window(), window);
}

TEST_F(StartupTest, FailureShowsTheErrorAlertAndGoesNoFurther) {
  start(false);
  settle();
  EXPECT_EQ(delegate->startupState(), AppDelegate::StartupState::Failed);
  auto alerts = application.shownAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "ERROR");
  EXPECT_NE(alerts[0].message.find("www"), std::string::npos);
  EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"OK"}));
  EXPECT_FALSE(delegate->window());
  EXPECT_FALSE(analytics.isListening(DeviceEvent::Network));
}

// The foreground relay posts "HRInitSuccess" whatever the runtime said. It must still hand the legacy URL
// to the plug-ins, but only the runtime's success may load the web content.
TEST_F(StartupTest, TheForegroundRelayDeliversTheURLButOnlySuccessLaunches) {
  struct Case {
    const char* name;
    bool webContent;     // the runtime succeeds
    bool relayFirst;     // the relay fires before the runtime's result, else after it
  };
  const Case cases[] = {
      {"failure, relay after the result", false, false},
      {"failure, relay before the result", false, true},
      {"success, relay before the result", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> urls;
    auto token = NotificationCenter::defaultCenter().addObserver(
        ShellAppDelegate::kPluginHandleOpenURLNotification, nullptr,
        [&](const Notification& n) { urls.push_back(n.object.get<std::string>()); });
    start(c.webContent);
    auto relay = [&] {
      delegate->applicationWillEnterForeground(application);
      EXPECT_TRUE(delegate->applicationOpenURLSourceApplicationAnnotation(application, URL::parse("q://relay/x"),
                                                                          "src", nullptr));
      for (int i = 0; i < 4; ++i) MainLoop::main().runPending();
    };
    if (c.relayFirst) {
      relay();
      EXPECT_FALSE(delegate->window());  // the relay alone launches nothing
    }
    settle();
    if (!c.relayFirst) relay();

    EXPECT_EQ(urls, (std::vector<std::string>{"q://relay/x"}));
    EXPECT_EQ(delegate->didFailToLaunch(), !c.webContent);
    EXPECT_EQ(static_cast<bool>(delegate->window()), c.webContent);
    EXPECT_EQ(static_cast<bool>(delegate->viewController()), c.webContent);
    NotificationCenter::defaultCenter().removeObserver(token);
    delegate.reset();
    runtime.reset();
    std::filesystem::remove_all(bundle / "www");
  }
}

TEST_F(StartupTest, ARegisteredSplashScreenPluginShowsTheSplashItself) {
  registry.add(AppDelegate::kSplashScreenPluginClass, [] { return std::shared_ptr<Plugin>(); });
  start(true);
  EXPECT_FALSE(runtime->isSplashScreenShown());
  settle();
}

TEST_F(StartupTest, DeepLinksBeforeTheWebContentAreHeldForItsReceiver) {
  start(true);
  EXPECT_TRUE(delegate->applicationOpenURLOptions(application, *URL::parse("q://notification?destination=early"),
                                                  Value::object()));
  settle();
  std::vector<std::string> names;
  channel.addReceiver([&](const Action& a) { names.push_back(a.name); });
  MainLoop::main().runPending();
  EXPECT_EQ(names, (std::vector<std::string>{"early"}));
}

TEST_F(StartupTest, LegacyURLEntryRelaysTheURLToPluginsThroughTheForegroundObserver) {
  start(true);
  settle();
  std::vector<std::string> urls;
  auto token = NotificationCenter::defaultCenter().addObserver(
      ShellAppDelegate::kPluginHandleOpenURLNotification, nullptr,
      [&](const Notification& n) { urls.push_back(n.object.get<std::string>()); });
  EXPECT_FALSE(delegate->applicationOpenURLSourceApplicationAnnotation(application, std::nullopt, "src", nullptr));
  delegate->applicationWillEnterForeground(application);
  EXPECT_TRUE(delegate->applicationOpenURLSourceApplicationAnnotation(application, URL::parse("q://anything/x"),
                                                                      "src", nullptr));
  for (int i = 0; i < 4; ++i) MainLoop::main().runPending();
  EXPECT_EQ(urls, (std::vector<std::string>{"q://anything/x"}));
  // The relay and the URL observer fired once and are gone; the launch did not run again.
  auto controller = delegate->viewController();
  NotificationCenter::defaultCenter().post(AppDelegate::kOpenURLCompletedNotification);
  NotificationCenter::defaultCenter().post(AppDelegate::kInitSuccessNotification);
  for (int i = 0; i < 4; ++i) MainLoop::main().runPending();
  EXPECT_EQ(urls.size(), 1u);
  EXPECT_EQ(delegate->viewController(), controller);
  NotificationCenter::defaultCenter().removeObserver(token);
}

// A delegate made on an app environment's centre and loop launches and relays a URL through them alone:
// nothing is posted on the process's centre, and its observers wait for that loop.
TEST_F(StartupTest, TheDelegateUsesTheCentreAndLoopItIsGiven) {
  NotificationCenter center;
  MainLoop loop(std::make_shared<ManualClock>());
  std::vector<std::string> relayed;
  std::vector<std::string> processWide;
  const auto relayedToken = center.addObserver(ShellAppDelegate::kPluginHandleOpenURLNotification, nullptr,
                                               [&](const Notification& n) { relayed.push_back(n.name); });
  const auto processToken = NotificationCenter::defaultCenter().addObserver(
      "", nullptr, [&](const Notification& n) { processWide.push_back(n.name); });
  makeApp(true);
  delegate = std::make_unique<AppDelegate>(*runtime, &registry, &loop, &center);
  EXPECT_TRUE(delegate->applicationDidFinishLaunchingWithOptions(application, Value::object()));
  EXPECT_TRUE(
      delegate->applicationOpenURLSourceApplicationAnnotation(application, URL::parse("q://cold/x"), "src", nullptr));
  settle();
  ASSERT_EQ(delegate->startupState(), AppDelegate::StartupState::Initialised);
  EXPECT_FALSE(delegate->window()) << "the launch observer runs on the delegate's loop";
  loop.runPending();
  loop.runPending();
  EXPECT_TRUE(delegate->window());
  EXPECT_EQ(relayed, std::vector<std::string>{ShellAppDelegate::kPluginHandleOpenURLNotification});
  EXPECT_EQ(processWide, std::vector<std::string>{});
  NotificationCenter::defaultCenter().removeObserver(processToken);
  center.removeObserver(relayedToken);
}

// A plug-in that listens for the launch notification from its initialisation hook, as the launch
// clean-ups of some plug-ins do.
class LaunchListeningPlugin : public Plugin {
 public:
  ~LaunchListeningPlugin() override { NotificationCenter::defaultCenter().removeObserver(token_); }
  void pluginInitialize() override {
    ++initialised;
    token_ = NotificationCenter::defaultCenter().addObserver(Application::kDidFinishLaunchingNotification, nullptr,
                                                             [](const Notification&) { ++launchesSeen; });
  }
  static inline int initialised = 0;
  static inline int launchesSeen = 0;

 private:
  NotificationCenter::Token token_ = 0;
};

TEST_F(StartupTest, PluginsAreCreatedAfterTheLaunchNotificationAndNeverReceiveIt) {
  // "Zelmora" is the bundle configuration's onload service, created as soon as the web content loads.
  PluginRegistry::shared().add<LaunchListeningPlugin>("Zelmora");
  LaunchListeningPlugin::initialised = 0;
  LaunchListeningPlugin::launchesSeen = 0;
  makeApp(true);
  application.setDelegate(std::shared_ptr<ShellAppDelegate>(delegate.get(), [](ShellAppDelegate*) {}));

  EXPECT_TRUE(application.finishLaunching(Value::object()));
  settle();
  ASSERT_EQ(delegate->startupState(), AppDelegate::StartupState::Initialised);
  EXPECT_EQ(LaunchListeningPlugin::initialised, 1);
  EXPECT_EQ(LaunchListeningPlugin::launchesSeen, 0);

  application.setDelegate(nullptr);
  delegate.reset();
  PluginRegistry::shared().remove("Zelmora");
}

TEST_F(StartupTest, LegacyURLDuringAColdStartReachesPluginsWhenTheInitialisationSucceeds) {
  std::vector<std::string> urls;
  std::shared_ptr<WebViewController> controllerAtDelivery;
  auto token = NotificationCenter::defaultCenter().addObserver(
      ShellAppDelegate::kPluginHandleOpenURLNotification, nullptr, [&](const Notification& n) {
        urls.push_back(n.object.get<std::string>());
        controllerAtDelivery = delegate->viewController();
      });
  start(true);
  EXPECT_TRUE(delegate->applicationOpenURLSourceApplicationAnnotation(application, URL::parse("q://cold/x"), "src",
                                                                      nullptr));
  MainLoop::main().runPending();
  EXPECT_TRUE(urls.empty());  // no relay without a return to the foreground: it waits for the start-up
  settle();
  for (int i = 0; i < 4; ++i) MainLoop::main().runPending();
  EXPECT_EQ(urls, (std::vector<std::string>{"q://cold/x"}));
  EXPECT_TRUE(controllerAtDelivery);  // the launch observer, registered first, ran first
  NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace qv::test

// The shell's configuration, call records, resource paths, onload plug-ins and the launch of the
// application-delegate base.

#include "platform/foundation/Error.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/shell/Application.h"
#include "platform/shell/Plugin.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/RecordingWebView.h"
#include "platform/shell/ShellAppDelegate.h"
#include "platform/shell/WebViewController.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv::test {
namespace {

// The page's call form reads into a record. argumentAtIndex with a fallback gives the fallback
// only when the index is past the end: with two arguments, index 2 gives "fallback". Without a
// fallback, the same index throws RangeException.
TEST(CommandRecordTest, ReadsTheWebContentsCallForm) {
  auto record = CommandRecord::fromJSON(
      Value::parse(R"({"callbackId":"c1","service":"S","action":"a","arguments":[1,null]})"));
  EXPECT_EQ(record.callbackId(), "c1");
  EXPECT_EQ(record.className(), "S");
  EXPECT_EQ(record.methodName(), "a");
  EXPECT_EQ(record.argumentCount(), 2u);
  EXPECT_TRUE(record.argumentAtIndex(1).is_null());
  EXPECT_TRUE(record.argumentAtIndex(1, "fallback").is_null());  // present null stays null
  EXPECT_EQ(record.argumentAtIndex(2, "fallback"), "fallback");
  EXPECT_THROW(record.argumentAtIndex(2), RangeException);
  // A call with no "arguments" key reads as a record with zero arguments rather than being
  // refused.
  EXPECT_EQ(CommandRecord::fromJSON(Value::parse(R"({"callbackId":"c","service":"S","action":"a"})")).argumentCount(), 0u);
}

// Copies share the arguments, and a record moved from is still a whole record: no record is ever
// without its (possibly empty) arguments.
TEST(CommandRecordTest, EveryRecordAnswersItsArguments) {
  const Value arguments = Value::array({1, "two"});
  CommandRecord original("c", "S", "a", arguments);
  // The copy is taken before the move, so it holds the same two arguments as the original.
  const CommandRecord copy = original;
  const CommandRecord moved = std::move(original);
  struct Case {
    const char* name;
    // A reference, so the "moved from" case inspects the original object itself after the move
    // rather than a copy made later.
    const CommandRecord& record;
    Value arguments;
  };
  // A default-built record and one built with a string instead of an array both answer an empty
  // array and a count of 0.
  const CommandRecord none;
  const CommandRecord notAnArray("c", "S", "a", Value("one"));
  const Case cases[] = {
      {"copy", copy, arguments},
      {"moved", moved, arguments},
      {"moved from", original, arguments},  // NOLINT(bugprone-use-after-move): a move copies
      {"default", none, Value::array()},
      {"not an array", notAnArray, Value::array()},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the case name to any failure inside this loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record.arguments(), c.arguments);
    EXPECT_EQ(c.record.argumentCount(), c.arguments.size());
  }
}

TEST(CommandRecordTest, RefusesMalformedCalls) {
  // Each text lacks something fromJSON needs: an object at the top, a callbackId, a callbackId
  // that is a string, a service, or an arguments value that is an array.
  const char* bad[] = {
      R"([1])",
      R"({"service":"S","action":"a"})",
      R"({"callbackId":1,"service":"S","action":"a"})",
      R"({"callbackId":"c","action":"a"})",
      R"({"callbackId":"c","service":"S","action":"a","arguments":{"x":1}})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(CommandRecord::fromJSON(Value::parse(text)), InvalidArgumentException);
  }
}

TEST(ShellConfigTest, ReadsServicesPreferencesAndOnloadInFileOrder) {
  // A service entry may be a bare class name or an object with "class" and "onload". Onload
  // services come back in the order they appear in the text (Zeta, then Beta), not sorted.
  auto config = ShellConfig::fromJSON(Value::parse(R"({
    "startPage": "main.html",
    "preferences": {"App_ID": "x"},
    "services": {"Zeta": {"class": "ZetaPlugin", "onload": true}, "Alpha": "AlphaPlugin",
                 "Beta": {"class": "BetaPlugin", "onload": true}}})"));
  EXPECT_EQ(config.startPage(), "main.html");
  // Preference and service lookups ignore case: "app_id" finds "App_ID" and "ALPHA" finds "Alpha".
  EXPECT_EQ(config.preference("app_id"), Value("x"));
  EXPECT_EQ(config.classNameForService("ALPHA"), "AlphaPlugin");
  EXPECT_FALSE(config.classNameForService("Gamma").has_value());
  EXPECT_EQ(config.onloadServices(), (std::vector<std::string>{"Zeta", "Beta"}));
}

TEST(ShellConfigTest, RefusesEntriesOfTheWrongKind) {
  // In order, these are refused: a top-level array, a numeric startPage, preferences given as an
  // array, a service object without "class", an onload that is not a boolean, and an empty class
  // name.
  const char* bad[] = {
      R"([])",
      R"({"startPage": 3})",
      R"({"preferences": []})",
      R"({"services": {"S": {}}})",
      R"({"services": {"S": {"class": "C", "onload": "yes"}}})",
      R"({"services": {"S": ""}})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ShellConfig::fromJSON(Value::parse(text)), InvalidArgumentException);
  }
}

TEST(ShellConfigTest, TheBundleConfigurationParses) {
  const char* bundle = std::getenv("QUORVEX_BUNDLE");
  // The variable must name the bundle folder; if it is unset, the test fails here rather than
  // being skipped.
  ASSERT_NE(bundle, nullptr);
  auto config = ShellConfig::fromFile(std::filesystem::path(bundle) / ShellConfig::kFileName);
  EXPECT_EQ(config.classNameForService("StoragePlugin"), "StoragePlugin");
}

class CountingPlugin : public Plugin {
 public:
  // A process-wide counter that outlives each test, so tests reset it to 0 right before the step
  // whose creations they count.
  static inline int created = 0;
  CountingPlugin() { ++created; }
};

class TempWww : public ::testing::Test {
 protected:
  void SetUp() override {
    // Besides the www folder, secret.txt is written beside www, outside it, as the target of the
    // escape attempts below.
    std::filesystem::create_directories(root / "www" / "img");
    std::ofstream(root / "www" / "index.html") << "<html></html>";
    std::ofstream(root / "www" / "img" / "a.png") << "png";
    std::ofstream(root / "secret.txt") << "outside";
  }
  TemporaryFolder folder;
  // folder is declared before root, so it is constructed first and root refers to an existing
  // path.
  const std::filesystem::path& root = folder.path();
};

TEST_F(TempWww, PathForResourceStaysInsideTheWebFolder) {
  WebViewController controller;
  controller.setConfiguration(ShellConfig());
  controller.setWwwFolder(root / "www");
  controller.setWebView(std::make_unique<RecordingWebView>());
  // The view is loaded before the command delegate is used.
  controller.view();
  auto& delegate = controller.commandDelegate();
  EXPECT_EQ(delegate.pathForResource("img/a.png"), root / "www" / "img" / "a.png");
  // Only relative paths that resolve to an existing file inside www get an answer. A missing file,
  // a ".." escape (even one that passes through the real img folder), an absolute path and the
  // empty string all give no value.
  EXPECT_FALSE(delegate.pathForResource("img/b.png").has_value());
  EXPECT_FALSE(delegate.pathForResource("../secret.txt").has_value());
  EXPECT_FALSE(delegate.pathForResource("img/../../secret.txt").has_value());
  EXPECT_FALSE(delegate.pathForResource((root / "secret.txt").string()).has_value());
  EXPECT_FALSE(delegate.pathForResource("").has_value());
}

TEST_F(TempWww, LaunchBuildsTheWindowLoadsTheStartPageAndOnloadPlugins) {
  PluginRegistry registry;
  registry.add<CountingPlugin>("CountingPlugin");
  ShellConfig config;
  config.setService("Counting", "CountingPlugin", /*onload=*/true);
  auto controller = std::make_shared<WebViewController>();
  controller->setConfiguration(config);
  controller->setPluginRegistry(registry);
  controller->setWwwFolder(root / "www");
  auto recording = std::make_unique<RecordingWebView>();
  RecordingWebView* web = recording.get();
  controller->setWebView(std::move(recording));

  // Reset after the registry and controller are set up, so the count of 1 checked below comes from
  // the launch alone.
  CountingPlugin::created = 0;
  Application application;
  ShellAppDelegate delegate;
  delegate.setViewController(controller);
  EXPECT_TRUE(delegate.applicationDidFinishLaunchingWithOptions(application, Value::object()));
  ASSERT_TRUE(delegate.window());
  EXPECT_TRUE(delegate.window()->isKeyWindow());
  EXPECT_TRUE(delegate.window()->autoresizesSubviews());
  EXPECT_EQ(delegate.window()->frame(), Screen::mainBounds());
  EXPECT_EQ(delegate.window()->rootViewController(), controller);
  EXPECT_EQ(CountingPlugin::created, 1);
  // The config sets no start page, and the one page loaded is www/index.html as a file URL.
  EXPECT_EQ(web->loadedURLs(), (std::vector<std::string>{"file://" + (root / "www" / "index.html").string()}));
}

TEST(ShellAppDelegateTest, OpenURLHandsTheURLToPlugins) {
  Application application;
  ShellAppDelegate delegate;
  std::string seen;
  // The observer takes the URL string from the notification object. It is removed at the end so
  // the default center keeps no callback that refers to the local `seen`.
  auto token = NotificationCenter::defaultCenter().addObserver(
      ShellAppDelegate::kPluginHandleOpenURLNotification, nullptr,
      [&](const Notification& n) { seen = n.object.get<std::string>(); });
  EXPECT_TRUE(delegate.applicationOpenURLOptions(application, *URL::parse("x://a/b"), Value::object()));
  EXPECT_EQ(seen, "x://a/b");
  // The older open-URL form, given no source application, answers false.
  EXPECT_FALSE(delegate.applicationOpenURLSourceApplicationAnnotation(application, std::nullopt, "", nullptr));
  NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(ApplicationTest, LifeCycleMovesTheStateAndAlertsReachTheHost) {
  // This host records alerts for inspection and returns no web view, since this test never builds
  // a view.
  struct Host : ApplicationHost {
    std::vector<Alert> alerts;
    std::unique_ptr<WebView> makeWebView(WebViewController&) override { return nullptr; }
    void presentAlert(const Alert& alert) override { alerts.push_back(alert); }
  } host;
  Application application;
  application.setHost(&host);
  // The state follows each call: willResignActive gives Inactive, didEnterBackground gives
  // Background, and willEnterForeground followed by didBecomeActive gives Active.
  application.willResignActive();
  EXPECT_EQ(application.applicationState(), ApplicationState::Inactive);
  application.didEnterBackground();
  EXPECT_EQ(application.applicationState(), ApplicationState::Background);
  application.willEnterForeground();
  application.didBecomeActive();
  EXPECT_EQ(application.applicationState(), ApplicationState::Active);
  application.showAlert({"T", "M", {"OK"}});
  ASSERT_EQ(host.alerts.size(), 1u);
  EXPECT_EQ(host.alerts[0].title, "T");
  EXPECT_FALSE(application.openURL(*URL::parse("x://y"), Value::object()));  // no delegate: NO
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

class BackgroundEcho : public Plugin {
 public:
  BackgroundEcho() {
    // The command arrives by reference, so the argument and callback id are copied out before the
    // work moves to the background.
    addAction("echo", [this](const CommandRecord& command) {
      Value argument = command.argumentAtIndex(0);
      std::string id = command.callbackId();
      // The answer is sent from the background task under the original callback id, which routes
      // it back to this call.
      commandDelegate()->runInBackground(
          [this, argument, id] { commandDelegate()->sendPluginResult(PluginResult::ok(argument), id); });
    });
  }
};

TEST(PluginHarnessTest, CallsReachPluginsAndAnswersComeBack) {
  PluginHarness shell;
  shell.addPlugin<BackgroundEcho>("BackgroundEcho", "Echo");
  shell.addPlugin<CountingPlugin>("CountingPlugin", "", /*onload=*/true);
  // Reset after both plug-ins are added, so the count of 1 seen after the first call shows the
  // onload plug-in was created once after this point.
  CountingPlugin::created = 0;
  shell.setPreference("Mode", "test");
  // The single argument is the object {"k":1}, and the echo returns it as the answer's message.
  auto answers = shell.call("Echo", "echo", Value::array({{{"k", 1}}}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message(), (Value{{"k", 1}}));
  EXPECT_EQ(CountingPlugin::created, 1);
  EXPECT_TRUE(shell.plugin<BackgroundEcho>("BackgroundEcho"));
  // The preference stored as "Mode" is found as "mode".
  EXPECT_EQ(shell.load().commandDelegate().preference("mode"), Value("test"));
  // An action the plug-in never registered is answered InvalidAction instead of throwing.
  EXPECT_EQ(shell.call("Echo", "missing")[0].status(), CommandStatus::InvalidAction);
}

}  // namespace
}  // namespace qv::test

// The command queue and command delegate: every call answered exactly once (or, with keep-callback,
// until its last answer), failures turned into statuses, answers from many threads kept in order.

#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MainLoop.h"
#include "platform/shell/Plugin.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/RecordingWebView.h"
#include "platform/shell/WebViewController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

// Each action drives one dispatch path. The constructor registers member functions and lambdas
// under the action names that calls use.
class ProbePlugin : public Plugin {
 public:
  ProbePlugin() {
    addAction("echo", &ProbePlugin::echo);
    addAction("throws", &ProbePlugin::throws);
    addAction("throwsStd", [](const CommandRecord&) { throw std::runtime_error("plain failure"); });
    addAction("answerThenThrow", &ProbePlugin::answerThenThrow);
    addAction("keep", &ProbePlugin::keep);
    addAction("silent", [](const CommandRecord&) {});
    addAction("background", &ProbePlugin::background);
  }
  // Records how often, in what state and on which thread initialisation ran;
  // OnePluginPerClassInitialisedOnceOnTheMainThread checks these.
  void pluginInitialize() override {
    ++initializeCount;
    sawDelegate = commandDelegate() != nullptr && viewController() != nullptr && webView() != nullptr;
    onMainThread = MainLoop::isMainThread();
  }

  void echo(const CommandRecord& command) {
    commandDelegate()->sendPluginResult(PluginResult::ok(command.argumentAtIndex(0)), command.callbackId());
  }
  // Reads argument 2. With a one-element argument array this raises the range error "index 2
  // beyond bounds [0 .. 0]".
  void throws(const CommandRecord& command) { (void)command.argumentAtIndex(2); }
  // The first answer closes the callback. The exception that follows is logged, and the error
  // answer it would have produced is dropped.
  void answerThenThrow(const CommandRecord& command) {
    commandDelegate()->sendPluginResult(PluginResult::ok("first"), command.callbackId());
    throw InvalidArgumentException("too late");
  }
  // Three kept answers, the last one, then one more that must be dropped.
  void keep(const CommandRecord& command) {
    // Answers 0, 1 and 2 keep the callback open, so each is delivered, and "done" closes it.
    // "late" then finds the callback closed and is dropped and logged.
    for (int i = 0; i < 3; ++i) {
      commandDelegate()->sendPluginResult(PluginResult::ok(i).keepingCallback(), command.callbackId());
    }
    commandDelegate()->sendPluginResult(PluginResult::ok("done"), command.callbackId());
    commandDelegate()->sendPluginResult(PluginResult::ok("late"), command.callbackId());
  }
  // The callback id is copied into the lambda because the block runs on another thread after this
  // action has returned, when `command` may be gone.
  void background(const CommandRecord& command) {
    std::string id = command.callbackId();
    commandDelegate()->runInBackground([this, id] {
      commandDelegate()->sendPluginResult(PluginResult::ok("from background"), id);
    });
  }

  int initializeCount = 0;
  bool sawDelegate = false;
  bool onMainThread = false;
};

// Its constructor always throws, so dispatch reports InstantiationException with "Cannot create
// BrokenPlugin: cannot start".
class BrokenPlugin : public Plugin {
 public:
  BrokenPlugin() { throw InternalInconsistencyException("cannot start"); }
};

class DispatchTest : public ::testing::Test {
 protected:
  // Maps four service names: two share ProbePlugin, one points at BrokenPlugin, and one names an
  // unregistered class. The raw web view pointer is taken before ownership moves to the controller
  // and stays valid while the controller lives. The log sink is swapped so tests can search logged
  // lines.
  void SetUp() override {
    registry.add<ProbePlugin>("ProbePlugin");
    registry.add<BrokenPlugin>("BrokenPlugin");
    ShellConfig config;
    config.setService("Probe", "ProbePlugin");
    config.setService("ProbeAlias", "ProbePlugin");
    config.setService("Broken", "BrokenPlugin");
    config.setService("Missing", "NotRegisteredPlugin");
    config.setPreference("Debuggable", "true");
    controller = std::make_unique<WebViewController>();
    controller->setConfiguration(config);
    controller->setPluginRegistry(registry);
    auto recording = std::make_unique<RecordingWebView>();
    web = recording.get();
    controller->setWebView(std::move(recording));
    // Log lines may come from pool threads as well as the main thread, hence the mutex.
    previousSink = DeviceLog::setSink([this](const std::string& line) {
      std::lock_guard lock(logMutex);
      log.push_back(line);
    });
    controller->view();
  }
  void TearDown() override {
    // The controller goes first, so lines logged while it shuts down still reach this fixture's
    // sink. The previous sink is restored only after that.
    controller.reset();
    DeviceLog::setSink(previousSink);
  }

  // Queues one command and pumps the main loop until `expected` answers for `id` arrive or 5
  // seconds pass. It then runs any leftover main-loop work and returns every answer recorded for
  // `id`.
  std::vector<PluginResult> call(const std::string& id, const std::string& service, const std::string& action,
                                 Value args = Value::array(), std::size_t expected = 1) {
    controller->commandQueue().execute(CommandRecord(id, service, action, std::move(args)));
    web->waitForResults(MainLoop::main(), id, expected, 5.0);
    MainLoop::main().runPending();
    return web->resultsFor(id);
  }

  // A line matches if it contains `fragment` anywhere.
  bool logged(const std::string& fragment) {
    std::lock_guard lock(logMutex);
    for (const auto& line : log) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  PluginRegistry registry;
  std::unique_ptr<WebViewController> controller;
  RecordingWebView* web = nullptr;
  DeviceLog::Sink previousSink;
  std::mutex logMutex;
  std::vector<std::string> log;
};

// One dispatch case: service, action and arguments go in, and one answer with `status` should come
// back. A null `message` means the message is not checked.
struct DispatchCase {
  const char* name;
  const char* service;
  const char* action;
  Value arguments;
  CommandStatus status;
  Value message;
};

TEST_F(DispatchTest, EveryCallIsAnsweredOnceWithTheRightStatus) {
  const std::vector<DispatchCase> cases = {
      {"known action", "Probe", "echo", Value::array({"hi"}), CommandStatus::OK, "hi"},
      {"service names ignore case", "pRoBe", "echo", Value::array({7}), CommandStatus::OK, 7},
      {"unknown service", "Nobody", "echo", Value::array(), CommandStatus::ClassNotFoundException, nullptr},
      {"class not registered", "Missing", "echo", Value::array(), CommandStatus::ClassNotFoundException, nullptr},
      {"plug-in cannot be created", "Broken", "echo", Value::array(), CommandStatus::InstantiationException,
       {{"error", "Cannot create BrokenPlugin: cannot start"}}},
      {"unknown action", "Probe", "nope", Value::array(), CommandStatus::InvalidAction,
       {{"error", "The service Probe has no action nope"}}},
      {"argument past the end", "Probe", "echo", Value::array(), CommandStatus::Error,
       {{"error", "index 0 beyond bounds for empty array"}}},
      {"range error with arguments", "Probe", "throws", Value::array({1}), CommandStatus::Error,
       {{"error", "index 2 beyond bounds [0 .. 0]"}}},
      {"non-system exception", "Probe", "throwsStd", Value::array(), CommandStatus::Error,
       {{"error", "plain failure"}}},
      {"answer then exception keeps the first answer", "Probe", "answerThenThrow", Value::array(),
       CommandStatus::OK, "first"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids run cb1, cb2 and so on, so no case sees another case's answers.
    std::string id = "cb" + std::to_string(++n);
    auto results = call(id, c.service, c.action, c.arguments);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status(), c.status);
    EXPECT_FALSE(results[0].keepCallback());
    if (!c.message.is_null()) {
      EXPECT_EQ(results[0].message(), c.message);
    }
    // After its one final answer, each callback must be closed.
    EXPECT_FALSE(controller->shellCommandDelegate().isCallbackOpen(id));
  }
  EXPECT_TRUE(logged("too late"));  // the exception after the answer is logged, its answer dropped
}

TEST_F(DispatchTest, KeepCallbackAnswersUntilTheLastAndDropsLaterOnes) {
  // Expecting 4 makes the wait cover the three kept answers and the closing one.
  auto results = call("k", "Probe", "keep", Value::array(), 4);
  ASSERT_EQ(results.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].message(), i);
    EXPECT_TRUE(results[i].keepCallback());
  }
  EXPECT_EQ(results[3].message(), "done");
  EXPECT_FALSE(results[3].keepCallback());
  // The dropped "late" answer is logged with its callback id.
  EXPECT_TRUE(logged("dropped an answer (status 1) for callback k"));
}

TEST_F(DispatchTest, ActionWithoutAnswerLeavesItsCallbackOpen) {
  // Nothing is awaited here because no answer is expected; only pending main-loop work is run.
  controller->commandQueue().execute(CommandRecord("s", "Probe", "silent", Value::array()));
  MainLoop::main().runPending();
  EXPECT_TRUE(web->resultsFor("s").empty());
  // With no final answer, the callback stays open.
  EXPECT_TRUE(controller->shellCommandDelegate().isCallbackOpen("s"));
}

TEST_F(DispatchTest, AnswersFromBackgroundReachTheWebViewOnTheMainThread) {
  auto results = call("bg", "Probe", "background");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].message(), "from background");
}

// Eight threads each send 200 answers on their own callback. The latch releases them together so
// their sends interleave. Only the last answer of each thread, where i + 1 == 200, clears
// keepCallback and closes its callback.
TEST_F(DispatchTest, AnswersFromManyThreadsKeepEachSendersOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  auto& delegate = controller->shellCommandDelegate();
  auto callbackId = [](int t) { return std::string("t").append(std::to_string(t)); };
  for (int t = 0; t < kThreads; ++t) delegate.openCallback(callbackId(t));
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string id = callbackId(t);
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        delegate.sendPluginResult(PluginResult::ok(i).keepingCallback(i + 1 < kPerThread), id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Pumps the main loop until all 1600 answers are delivered, giving up after 10 seconds.
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return web->deliveryCount() == kThreads * kPerThread; }, 10.0));
  for (int t = 0; t < kThreads; ++t) {
    auto results = web->resultsFor(callbackId(t));
    ASSERT_EQ(results.size(), static_cast<std::size_t>(kPerThread));
    // Answers may interleave across callbacks, but each callback must see its own sender's order 0
    // to 199.
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(results[i].message(), i) << "callback t" << t;
    EXPECT_FALSE(results.back().keepCallback());
  }
  EXPECT_EQ(delegate.openCallbackCount(), 0u);
}

TEST_F(DispatchTest, AnswerOnACallbackNoCallOpenedIsDropped) {
  // The callback was never opened, so the answer is not delivered and the log line names the id.
  controller->shellCommandDelegate().sendPluginResult(PluginResult::ok(), "never-opened");
  MainLoop::main().runPending();
  EXPECT_EQ(web->deliveryCount(), 0u);
  EXPECT_TRUE(logged("never-opened"));
}

TEST_F(DispatchTest, OnePluginPerClassInitialisedOnceOnTheMainThread) {
  call("a", "Probe", "echo", Value::array({1}));
  // A second service name mapped to the same class reuses the instance created by the first call.
  call("b", "ProbeAlias", "echo", Value::array({2}));
  auto plugin = std::dynamic_pointer_cast<ProbePlugin>(controller->pluginForClass("ProbePlugin"));
  ASSERT_TRUE(plugin);
  // The alias looked up in lower case still resolves to the same instance.
  EXPECT_EQ(controller->getCommandInstance("probealias"), plugin);
  EXPECT_EQ(plugin->initializeCount, 1);
  EXPECT_TRUE(plugin->sawDelegate);
  EXPECT_TRUE(plugin->onMainThread);
  EXPECT_EQ(plugin->className(), "ProbePlugin");
}

TEST_F(DispatchTest, PreferencesAreMatchedWithoutRegardToCase) {
  // Preference names match regardless of case, and a preference never set gives no value.
  auto& delegate = controller->commandDelegate();
  EXPECT_EQ(delegate.preference("DEBUGGABLE"), Value("true"));
  EXPECT_EQ(delegate.preference("debuggable"), Value("true"));
  EXPECT_FALSE(delegate.preference("app_id").has_value());
}

// A web view that cannot take an answer (the host cannot write it, say) must not leave the delegate
// busy: the host waits for an idle delegate before it shuts down.
class RefusingWebView : public WebView {
 public:
  void loadRequest(const std::string&) override {}
  // Every delivery attempt is counted and then fails by throwing.
  void deliverResult(const std::string&, const PluginResult&) override {
    ++attempts;
    throw InvalidArgumentException("cannot write this answer");
  }
  int attempts = 0;
};

// The send itself only queues delivery on the main loop, so the delegate is busy until that runs.
// After the one failed attempt it must be idle again.
TEST(ShellDeliveryTest, AFailedDeliveryStillLeavesTheDelegateIdle) {
  ShellConfig config;
  auto controller = std::make_unique<WebViewController>();
  controller->setConfiguration(config);
  auto refusing = std::make_unique<RefusingWebView>();
  RefusingWebView* web = refusing.get();
  controller->setWebView(std::move(refusing));
  controller->view();
  auto& delegate = controller->shellCommandDelegate();
  delegate.openCallback("x");
  delegate.sendPluginResult(PluginResult::ok(), "x");
  EXPECT_FALSE(delegate.isIdle());
  MainLoop::main().runPending();
  EXPECT_EQ(web->attempts, 1);
  EXPECT_TRUE(delegate.isIdle());
}

// The block waits on `release`, which another thread counts down. That thread must start before
// the reset, because the reset blocks until the block ends and would otherwise wait forever.
TEST(ShellShutDownTest, DestroyingTheControllerWaitsForBackgroundWork) {
  PluginRegistry registry;
  registry.add<ProbePlugin>("ProbePlugin");
  ShellConfig config;
  config.setService("Probe", "ProbePlugin");
  auto controller = std::make_unique<WebViewController>();
  controller->setConfiguration(config);
  controller->setPluginRegistry(registry);
  controller->setWebView(std::make_unique<RecordingWebView>());
  controller->view();
  std::atomic<bool> finished{false};
  std::latch started(1);
  std::latch release(1);
  controller->commandDelegate().runInBackground([&] {
    started.count_down();
    release.wait();
    finished = true;
  });
  // Waiting for `started` ensures the block is already running when the controller is destroyed.
  started.wait();
  std::thread releaser([&] { release.count_down(); });
  controller.reset();  // must not return before the block has finished
  EXPECT_TRUE(finished.load());
  releaser.join();
}

// What a background block holds (a plug-in's own queue, say) is released before the block counts as
// finished, so nothing of it is torn down on a pool thread after the shell has gone.
TEST(ShellShutDownTest, ABackgroundBlockReleasesWhatItHoldsBeforeItCountsAsFinished) {
  // Held's destructor sleeps and then sets the flag. Once `held` is reset, the block's captured
  // copy is the last owner, so Held is destroyed when the block's closure is released on a pool
  // thread. The reset of the controller must wait for that release.
  auto controller = std::make_unique<WebViewController>();
  controller->setWebView(std::make_unique<RecordingWebView>());
  controller->view();
  struct Held {
    explicit Held(std::atomic<bool>& flag) : released(flag) {}
    ~Held() {
      // Widens the window in which a release after the count would show.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      released = true;
    }
    std::atomic<bool>& released;
  };
  std::atomic<bool> released{false};
  auto held = std::make_shared<Held>(released);
  controller->commandDelegate().runInBackground([held] {});
  held.reset();
  controller.reset();
  EXPECT_TRUE(released.load());
}

}  // namespace
}  // namespace qv::test

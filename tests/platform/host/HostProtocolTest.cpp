#include "platform/host/HostProtocol.h"

#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/MainLoop.h"
#include "platform/runtime/ActionChannel.h"
#include "platform/shell/Plugin.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/WebViewController.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// The protocol with a sink that keeps what it writes, on a loop and channel of the test's own.
class HostProtocolTest : public ::testing::Test {
 protected:
  HostProtocol::Options options() {
    HostProtocol::Options options;
    options.sink = [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      Value event;
      EXPECT_TRUE(parseJSON(text, &event)) << text;
      events_.push_back(std::move(event));
    };
    options.mainLoop = &loop_;
    options.actionChannel = &channel_;
    return options;
  }
  std::vector<Value> events() {
    loop_.runPending();
    std::lock_guard lock(mutex_);
    return events_;
  }
  void request(HostProtocol& protocol, const char* text) {
    Value parsed;
    ASSERT_TRUE(parseJSON(text, &parsed)) << text;
    protocol.handleRequest(text, parsed, ++line_, protocol.isConfidential(text, &parsed));
  }
  // What a host does with a request text, readable or not.
  void offer(HostProtocol& protocol, const std::string& text) {
    Value parsed;
    if (!parseJSON(text, &parsed)) return protocol.refuseText(text, ++line_);
    protocol.handleRequest(text, parsed, ++line_, protocol.isConfidential(text, &parsed));
  }

  MainLoop loop_{std::make_shared<ManualClock>()};
  ActionChannel channel_{&loop_};
  std::mutex mutex_;
  std::vector<Value> events_;
  int line_ = 0;
};

TEST_F(HostProtocolTest, ANewPageDropsTheOldPagesReceiversAndActionsWaitForItsOwn) {
  HostProtocol protocol(options());
  protocol.registerPageRequests();
  request(protocol, R"({"type":"addActionReceiver","id":"old"})");
  channel_.sendAction("first");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["receiver"], "old");

  protocol.pageReplaced();
  channel_.sendAction("second");
  EXPECT_EQ(events().size(), 1u) << "an action went to the old page's receiver";
  EXPECT_EQ(channel_.heldCount(), 1u);

  // The new page may use the old page's receiver id again, and gets what was held.
  request(protocol, R"({"type":"addActionReceiver","id":"old"})");
  std::vector<Value> seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["name"], "second");
}

TEST_F(HostProtocolTest, RequestsAHostDidNotRegisterAreRefusedWithoutQuotingSecrets) {
  HostProtocol protocol(options());
  protocol.registerPageRequests();  // a page's requests only: no deep links or life cycle
  request(protocol, R"({"type":"openURL","url":"quorvex://x"})");
  request(protocol, R"({"type":"lifecycle","event":"willTerminate"})");
  request(protocol, R"({"type":"authenticationReply","id":1,"passcode":"2468"})");
  request(protocol, R"({"type":"call","callbackId":"c1","service":"S","action":"a","arguments":[{"collectionPassword":"pw"}],"x":1})");
  request(protocol, R"([1,2])");
  std::vector<Value> seen = events();
  ASSERT_EQ(seen.size(), 5u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i]["type"], "error");
    EXPECT_EQ(seen[i]["line"], static_cast<int>(i) + 1);
    const std::string reason = seen[i]["reason"].get<std::string>();
    EXPECT_EQ(reason.find("2468"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("pw"), std::string::npos) << reason;
  }
  EXPECT_NE(seen[0]["reason"].get<std::string>().find("unknown request type openURL"), std::string::npos);
}

// A secret argument's name makes a request confidential wherever it stands and however it is written:
// in any letter case, at any depth, or hidden behind an escape (which only the parsed request shows).
TEST_F(HostProtocolTest, ASecretNameIsFoundHoweverTheRequestWritesIt) {
  HostProtocol protocol(options());
  protocol.registerPageRequests();
  struct Case {
    const char* arguments;
    bool confidential;
  };
  const Case cases[] = {
      {R"([{"a":{"deviceKey":"x"}}])", true},
      {R"([{"a":[{"DEVICEKEY":"x"}]}])", true},
      {R"(["a deviceKey in a text"])", true},
      {R"([{"a":[{"\u0064eviceKey":"x"}]}])", true},
      {R"([{"notes":"two\nlines"},{"\u0063ollectionPassword":"x"}])", true},
      {R"([{"secure\u0052andom":"x"}])", true},
      {R"([{"device":"Key"},{"collection":"password"}])", false},
      {R"([{"\u0061":"b","notes":"two\nlines"}])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string text =
        std::string(R"({"type":"call","callbackId":"c","service":"S","action":"a","arguments":)") + c.arguments + "}";
    Value parsed;
    ASSERT_TRUE(parseJSON(text, &parsed));
    EXPECT_EQ(protocol.isConfidential(text, &parsed), c.confidential);
  }
}

// A plug-in that answers each call with its first argument.
class EchoPlugin : public Plugin {
 public:
  EchoPlugin() {
    addAction("echo", [this](const CommandRecord& command) {
      commandDelegate()->sendPluginResult(PluginResult::ok(command.argumentAtIndex(0, Value())), command.callbackId());
    });
  }
};

// The shell finds a service whatever the case of its name, so a secret call must be known in every spelling
// the shell runs: its line is confidential and its answer's message withheld. An action spelt in another
// case is not run, but its line still carries what was meant for the secret action.
TEST_F(HostProtocolTest, ASecretCallIsWithheldInEverySpellingTheShellRuns) {
  HostProtocol::Options withheld = options();
  withheld.secretCalls = {{"Probe", "echo"}};
  withheld.withholdSecretAnswers = true;
  HostProtocol protocol(withheld);
  protocol.registerPageRequests();
  PluginRegistry registry;
  registry.add<EchoPlugin>("EchoPlugin");
  ShellConfig config;
  config.setService("Probe", "EchoPlugin");
  WebViewController controller;
  controller.setConfiguration(config);
  controller.setPluginRegistry(registry);
  controller.setLoops(loop_, BackgroundQueue::shared());
  controller.setWebView(protocol.makeWebView(controller, nullptr));
  controller.viewDidLoad();

  struct Case {
    const char* service;
    const char* action;
    bool confidential;
    bool runs;  // the shell runs the call (status 1)
  };
  const Case cases[] = {
      {"Probe", "echo", true, true},
      {"PROBE", "echo", true, true},
      {"probe", "echo", true, true},
      {"pRoBe", "echo", true, true},
      {"Probe", "ECHO", true, false},
      {"Probes", "echo", false, false},
      {"Probe", "echoes", false, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.service) + "." + c.action);
    const std::string text = R"({"type":"call","callbackId":)" + std::to_string(i) + R"(,"service":")" + c.service +
                             R"(","action":")" + c.action + R"(","arguments":["SECRET"]})";
    Value parsed;
    ASSERT_TRUE(parseJSON(text, &parsed));
    const bool confidential = protocol.isConfidential(text, &parsed);
    EXPECT_EQ(confidential, c.confidential);
    protocol.handleRequest(text, parsed, ++line_, confidential);
    std::vector<Value> seen = events();
    ASSERT_FALSE(seen.empty());
    const Value& answer = seen.back();
    ASSERT_EQ(answer["type"], "result") << answer;
    EXPECT_EQ(answer["callbackId"], i);
    EXPECT_EQ(answer["status"] == 1, c.runs) << answer;
    if (c.confidential) {
      EXPECT_EQ(jsonText(answer).find("SECRET"), std::string::npos) << answer;
    }
  }
}

// A request that cannot be run still names its call when its text shows the callbackId, so the page's
// callback is settled instead of waiting for good. Half a UTF-16 surrogate pair is no character: such a
// call is refused, never run with a replacement.
TEST_F(HostProtocolTest, ARefusalCarriesTheCallbackIdTheRequestShows) {
  HostProtocol protocol(options());
  protocol.registerPageRequests();
  struct Case {
    std::string text;
    Value callbackId;  // null: the refusal names no call
    bool loneSurrogate;
  };
  const Case cases[] = {
      {R"({"type":"call","callbackId":"c1","service":"S","action":"a","arguments":["k\ud800"]})", "c1", true},
      {R"({"type":"call","callbackId":2,"service":"S","action":"a","arguments":["\udc00k"]})", 2, true},
      // The id written after the surrogate is still seen.
      {R"({"type":"call","service":"S","action":"a","arguments":["\ud800\u0041"],"callbackId":"c3"})", "c3", true},
      // A whole pair, and an escaped backslash before "ud800", are no lone surrogates; the text ends early.
      {R"({"type":"call","callbackId":"c4","service":"S","action":"a","arguments":["\ud83d\ude00"])", "c4", false},
      {R"({"type":"call","callbackId":"c5","service":"S","action":"a","arguments":["a\\ud800"])", "c5", false},
      // Nothing after the first fault is read; only the top level's id counts, and only a text or a number.
      {R"({"type":"call","service":"S",,"callbackId":"c6"})", nullptr, false},
      {R"({"type":"call","arguments":[{"callbackId":"inner"}],)", nullptr, false},
      {R"(["callbackId","c8")", nullptr, false},
      {R"({"type":"call","callbackId":{"id":"c9"},)", nullptr, false},
      // Well-formed JSON that is no runnable request.
      {R"({"type":"call","callbackId":"c10","service":"S","action":"a","args":[]})", "c10", false},
      {R"({"callbackId":"c11","service":"S","action":"a"})", "c11", false},
      // A line that may carry a secret names its call too, and quotes nothing else of it.
      {R"({"type":"call","callbackId":"c12","service":"ZelmoraAPIPlugin","action":"getDeviceKey","arguments":[{"password":"SECRET\ud800"}]})",
       "c12", true},
      {R"({"type":"call","callbackId":"c13","service":"CredentialStore","action":"storeSecret","arguments":["SECRET"],"x":1})",
       "c13", false},
  };
  for (const Case& c : cases) offer(protocol, c.text);
  std::vector<Value> seen = events();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    const Value& error = seen[i];
    EXPECT_EQ(error["type"], "error");
    EXPECT_EQ(error["line"], static_cast<int>(i) + 1);
    if (c.callbackId.is_null()) {
      EXPECT_FALSE(error.contains("callbackId")) << error;
    } else {
      EXPECT_EQ(error["callbackId"], c.callbackId) << error;
    }
    const std::string reason = error["reason"].get<std::string>();
    EXPECT_EQ(reason.find("surrogate") != std::string::npos, c.loneSurrogate) << reason;
    EXPECT_EQ(reason.find("SECRET"), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace qv::test

// The headless host: request lines in, event lines out, through the real program and in process.

#include "platform/foundation/MainLoop.h"
#include "platform/host/HeadlessHost.h"
#include "platform/runtime/ActionChannel.h"
#include "platform/shell/Plugin.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/ShellAppDelegate.h"
#include "platform/shell/WebViewController.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

std::vector<Value> parseLines(const std::string& text) {
  std::vector<Value> events;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Value v;
    EXPECT_TRUE(parseJSON(line, &v)) << "not a JSON line: " << line;
    events.push_back(v);
  }
  return events;
}

std::vector<Value> ofType(const std::vector<Value>& events, const std::string& type) {
  std::vector<Value> out;
  for (const auto& e : events) {
    if (e.value("type", "") == type) out.push_back(e);
  }
  return out;
}

std::size_t indexOf(const std::vector<Value>& events, const std::function<bool(const Value&)>& match) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (match(events[i])) return i;
  }
  return events.size();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("qv-host-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    bundle = std::getenv("QUORVEX_BUNDLE");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the program over `input`; answers its exit code and fills `events`.
  int run(const std::string& input, std::vector<Value>* events, const std::string& args = "--headless") {
    std::ofstream(dir / "in.jsonl") << input;
    std::string command = "QUORVEX_BUNDLE='" + bundle.string() + "' QUORVEX_HOME='" + (dir / "home").string() + "' '" +
                          QUORVEX_PROGRAM + "' " + args + " < '" + (dir / "in.jsonl").string() + "' > '" +
                          (dir / "out.jsonl").string() + "' 2> '" + (dir / "err.txt").string() + "'";
    int status = std::system(command.c_str());
    std::ifstream out(dir / "out.jsonl");
    std::stringstream text;
    text << out.rdbuf();
    output = text.str();
    if (events) *events = parseLines(output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir;
  fs::path bundle;
  std::string output;
};

TEST_F(ProgramTest, PlaysTheWebContentOverJSONLines) {
  std::vector<Value> events;
  int code = run(R"(# a comment, then a blank line

{"type":"openURL","url":"quorvex://notification?destination=early&goto=T"}
{"type":"addActionReceiver","id":"page"}
{"type":"call","callbackId":"c1","service":"NoSuchService","action":"x","arguments":[]}
{"type":"openURL","url":"quorvex://notification?destination=bad%20name"}
{"type":"continueUserActivity","webpageURL":"https://x.example/#/q?toState=home&a=1"}
not json
{"type":"teleport"}
["no type"]
{"type":"call","service":"S","action":"a"}
{"type":"lifecycle","event":"willResignActive"}
{"type":"lifecycle","event":"explode"}
{"type":"openURL","url":"has spaces in it"}
)",
                 &events);
  EXPECT_EQ(code, 0);

  ASSERT_EQ(ofType(events, "load").size(), 1u) << output;
  EXPECT_NE(ofType(events, "load")[0]["url"].get<std::string>().find("/www/index.html"), std::string::npos);

  // The action sent before any receiver was held and flushed to the receiver.
  auto actions = ofType(events, "action");
  ASSERT_EQ(actions.size(), 2u) << output;
  EXPECT_EQ(actions[0], (Value{{"type", "action"}, {"receiver", "page"}, {"name", "early"},
                               {"data", {{"type", "T"}, {"uri", ""}}}}));
  EXPECT_EQ(actions[1]["name"], "link");
  EXPECT_EQ(actions[1]["data"]["toState"], "home");

  auto opened = ofType(events, "openURL");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[0]["handled"].get<bool>());
  EXPECT_FALSE(opened[1]["handled"].get<bool>());

  auto results = ofType(events, "result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["callbackId"], "c1");
  EXPECT_EQ(results[0]["status"], 2);
  EXPECT_EQ(results[0]["statusText"], "Class not found");
  EXPECT_EQ(results[0]["keepCallback"], false);

  // Bad lines are reported with their line numbers, in input order, and the host went on.
  std::vector<int> errorLines;
  for (const auto& e : ofType(events, "error")) errorLines.push_back(e["line"].get<int>());
  EXPECT_EQ(errorLines, (std::vector<int>{8, 9, 10, 11, 13, 14}));
}

TEST_F(ProgramTest, EndOfInputWaitsForAnswersStillDue) {
  // The input ends at once, before the runtime has even answered: the call still runs and is answered.
  std::vector<Value> events;
  EXPECT_EQ(run(R"({"type":"call","callbackId":"last","service":"Nobody","action":"x"})"
                "\n",
                &events),
            0);
  std::size_t load = indexOf(events, [](const Value& e) { return e["type"] == "load"; });
  std::size_t result = indexOf(events, [](const Value& e) { return e["type"] == "result"; });
  ASSERT_LT(load, events.size()) << output;
  ASSERT_LT(result, events.size()) << output;
  EXPECT_LT(load, result);
  EXPECT_EQ(events[result]["callbackId"], "last");
}

TEST_F(ProgramTest, FailedStartUpShowsTheAlertAndAnswersCallsWithErrors) {
  fs::create_directories(dir / "bundle");
  fs::copy_file(bundle / "config.json", dir / "bundle" / "config.json");
  bundle = dir / "bundle";  // no web content
  std::vector<Value> events;
  EXPECT_EQ(run(R"({"type":"call","callbackId":"c1","service":"Any","action":"x"})"
                "\n",
                &events),
            0);
  auto alerts = ofType(events, "alert");
  ASSERT_EQ(alerts.size(), 1u) << output;
  EXPECT_EQ(alerts[0]["title"], "ERROR");
  EXPECT_EQ(alerts[0]["buttons"], Value::array({"OK"}));
  EXPECT_TRUE(ofType(events, "load").empty());
  auto errors = ofType(events, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["callbackId"], "c1");
  EXPECT_EQ(errors[0]["line"], 1);
}

TEST_F(ProgramTest, CommandLine) {
  EXPECT_EQ(run("", nullptr, ""), 2);
  EXPECT_EQ(run("", nullptr, "--headless --bogus"), 2);
  EXPECT_EQ(run("", nullptr, "--help"), 0);
  // The transcript marks requests and events.
  EXPECT_EQ(run(R"({"type":"lifecycle","event":"nope"})"
                "\n",
                nullptr, "--headless --transcript"),
            0);
  EXPECT_NE(output.find("-> {\"type\":\"lifecycle\""), std::string::npos) << output;
  EXPECT_NE(output.find("<- {\"type\":\"error\""), std::string::npos) << output;
}

// In process: a plug-in that answers from the background after the input has ended.
class LaterPlugin : public Plugin {
 public:
  LaterPlugin() {
    addAction("later", [this](const CommandRecord& command) {
      std::string id = command.callbackId();
      commandDelegate()->sendPluginResult(PluginResult::ok("soon").keepingCallback(), id);
      commandDelegate()->runInBackground([this, id] { commandDelegate()->sendPluginResult(PluginResult::ok("later"), id); });
    });
  }
};

TEST(HeadlessHostTest, BackgroundAnswersAreWrittenBeforeTheHostReturns) {
  PluginRegistry registry;
  registry.add<LaterPlugin>("LaterPlugin");
  ShellConfig config;
  config.setService("Later", "LaterPlugin");
  auto controller = std::make_shared<WebViewController>();
  controller->setConfiguration(config);
  controller->setPluginRegistry(registry);
  auto delegate = std::make_shared<ShellAppDelegate>();
  delegate->setViewController(controller);
  controller.reset();

  std::istringstream in(R"({"type":"call","callbackId":"a","service":"Later","action":"later"})"
                        "\n");
  std::ostringstream out;
  ActionChannel channel(&MainLoop::main());
  Application application;
  HeadlessHost::Options options;
  options.input = &in;
  options.output = &out;
  options.actionChannel = &channel;
  options.application = &application;
  HeadlessHost host(options);
  EXPECT_EQ(host.run(delegate), 0);
  auto events = ofType(parseLines(out.str()), "result");
  ASSERT_EQ(events.size(), 2u) << out.str();
  EXPECT_EQ(events[0]["message"], "soon");
  EXPECT_EQ(events[0]["keepCallback"], true);
  EXPECT_EQ(events[1]["message"], "later");
  EXPECT_EQ(events[1]["keepCallback"], false);
}

}  // namespace
}  // namespace qv::test

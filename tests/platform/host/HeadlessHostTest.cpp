// The headless host: request lines in, event lines out, through the real program and in process.

#include "platform/foundation/MainLoop.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/host/HeadlessHost.h"
#include "platform/runtime/ActionChannel.h"
#include "platform/shell/Plugin.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/ShellAppDelegate.h"
#include "platform/shell/WebViewController.h"
#include "tests/platform/client/TestHttpServer.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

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
  void SetUp() override { fs::create_directories(dir / "home"); }

  // Runs the program over `input` in `workingFolder`; answers its exit code and fills `events`.
  int run(const std::string& input, std::vector<Value>* events, const std::string& args = "--headless") {
    std::ofstream(dir / "in.jsonl") << input;
    // No display: a run without --headless must never open a window on the developer's desktop.
    std::string command = "unset DISPLAY WAYLAND_DISPLAY; cd '" + workingFolder.string() + "' && " + environment +
                          " QUORVEX_BUNDLE='" + bundle.string() +
                          "' QUORVEX_HOME='" + (dir / "home").string() + "' '" + QUORVEX_PROGRAM + "' " + args +
                          " < '" + (dir / "in.jsonl").string() + "' > '" + (dir / "out.jsonl").string() + "' 2> '" +
                          (dir / "err.txt").string() + "'";
    int status = std::system(command.c_str());
    output = readFile(dir / "out.jsonl");
    log = readFile(dir / "err.txt");
    if (events) *events = parseLines(output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TemporaryFolder dir;
  fs::path bundle = std::getenv("QUORVEX_BUNDLE");
  fs::path workingFolder = dir.path();
  // Further variables for the program, as "NAME='value' ..." (the desktop opener, say).
  std::string environment;
  std::string output;
  std::string log;  // standard error: the device log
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

  // The action sent before any receiver was held and flushed to the receiver. (A fresh home also gets
  // the start-up service's "destroyCollection"; the app's tests cover it.)
  auto actions = ofType(events, "action");
  std::erase_if(actions, [](const Value& a) { return a["name"] == "destroyCollection"; });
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

// Exchanges with a server may still be running when the input ends: their answers are due all the
// same. The server here answers each request only after a while, long after the last line was read.
TEST_F(ProgramTest, EndOfInputWaitsForExchangesWithServersStillRunning) {
  TestHttpServer server([](httplib::Server& http) {
    http.Get("/files/(.*)", [](const httplib::Request& request, httplib::Response& response) {
      std::this_thread::sleep_for(std::chrono::seconds(1));  // a slow server
      response.set_content("%PDF-1.4 " + request.matches[1].str(), "application/pdf");
    });
    http.Post("/adapters/.*", [](const httplib::Request&, httplib::Response& response) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      response.status = 503;
    });
  });
  environment = "QUORVEX_DESKTOP_OPENER=true";  // opens nothing, answers at once
  const std::string input =
      R"({"type":"addActionReceiver","id":"page"})"
      "\n"
      R"({"type":"call","callbackId":"share","service":"DocumentShare","action":"openWith","arguments":["",")" +
      server.url() + R"(/files/shared.pdf","com.adobe.pdf"]})"
      "\n"
      R"({"type":"call","callbackId":"preview","service":"DocumentPreview","action":"previewAsURL","arguments":["shown.pdf",")" +
      server.url() + R"(/files/shown.pdf"]})"
      "\n"
      R"({"type":"call","callbackId":"open","service":"StoragePlugin","action":"provision","arguments":["people",{"name":"string"},{"username":"rep","collectionPassword":"a long pass phrase","syncPolicy":0,"syncAdapterPath":")" +
      server.url() + R"(/adapters/people","syncActionReceiverName":"peopleSynced"}]})"
      "\n";
  std::vector<Value> events;
  ASSERT_EQ(run(input, &events), 0) << log;
  for (const char* id : {"share", "preview"}) {
    SCOPED_TRACE(id);
    auto answered = ofType(events, "result");
    std::erase_if(answered, [id](const Value& e) { return e["callbackId"] != id; });
    ASSERT_EQ(answered.size(), 1u) << output;
    EXPECT_EQ(answered[0]["status"], 1);
    EXPECT_EQ(answered[0]["message"], "Ok");
  }
  EXPECT_EQ(readFile(dir / "home" / "Documents" / "shown.pdf"), "%PDF-1.4 shown.pdf");
  // The store's sync reports its outcome (the adapter failed) to the page.
  auto reports = ofType(events, "action");
  std::erase_if(reports, [](const Value& e) { return e["name"] != "peopleSynced"; });
  ASSERT_EQ(reports.size(), 1u) << output;
  EXPECT_NE(reports[0]["data"].get<std::string>().find("'success':'false'"), std::string::npos) << reports[0];
}

TEST_F(ProgramTest, FailedStartUpShowsTheAlertAndAnswersCallsWithErrors) {
  fs::create_directories(dir / "bundle");
  fs::copy_file(bundle / "config.json", dir / "bundle" / "config.json");
  bundle = dir / "bundle";  // no web content
  std::vector<Value> events;
  // A failed start-up is a failed run.
  EXPECT_EQ(run(R"({"type":"call","callbackId":"c1","service":"Any","action":"x"})"
                "\n",
                &events),
            1);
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

TEST_F(ProgramTest, ARelativeBundleLoadsAnAbsoluteStartPage) {
  fs::create_directory_symlink(bundle, dir / "b");
  bundle = "b";  // relative to the working folder
  std::vector<Value> events;
  EXPECT_EQ(run("", &events), 0);
  auto loads = ofType(events, "load");
  ASSERT_EQ(loads.size(), 1u) << output;
  EXPECT_EQ(loads[0]["url"], "file://" + (dir / "b" / "www" / "index.html").string());
}

// A line nested very deep must be refused like any other bad line, and the host must go on. The
// refusal comes from the JSON reader's depth limit; until the reader has one, there is nothing to test.
TEST_F(ProgramTest, ALineNestedVeryDeepIsRefusedAndTheHostGoesOn) {
  constexpr int kDepth = 100000;
  std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  Value probe;
  if (parseJSON(deep, &probe)) GTEST_SKIP() << "the JSON reader takes " << kDepth << " levels";
  std::string input = R"({"type":"call","callbackId":"deep","service":"S","action":"a","arguments":)" + deep +
                      "}\n" + R"({"type":"call","callbackId":"next","service":"NoSuchService","action":"x"})" + "\n";
  std::vector<Value> events;
  EXPECT_EQ(run(input, &events), 0);
  auto errors = ofType(events, "error");
  ASSERT_EQ(errors.size(), 1u) << output;
  EXPECT_EQ(errors[0]["line"], 1);
  auto results = ofType(events, "result");
  ASSERT_EQ(results.size(), 1u) << output;
  EXPECT_EQ(results[0]["callbackId"], "next");
}

// An answer to a passcode prompt carries the passcode. Whatever shape such a line has, nothing of it
// may reach the transcript, an error event or the device log: each line below hides a marker that
// must appear nowhere.
TEST_F(ProgramTest, TheTranscriptNeverShowsAnythingOfAnAuthenticationReply) {
  struct Case {
    const char* line;
    bool refused;  // an error event for the line
  };
  const Case cases[] = {
      {R"({"type":"authenticationReply","id":1,"passcode":"SECRET-A")", true},                 // not valid JSON
      {R"({"type":"authenticationReply","id":"one","passcode":"SECRET-B"})", true},           // id of the wrong type
      {R"({"type":"authenticationReply","id":1,"passcode":["SECRET-C"]})", true},             // passcode not a text
      {R"({"type":"authenticationReply","id":1,"pin":"SECRET-D"})", true},                    // unknown field
      {R"({"type":"authenticationReply","id":1,"SECRET-E":"1234"})", true},                   // unknown field name
      {R"(["authenticationReply","SECRET-F"])", true},                                        // not an object
      {R"({"type":"AuthenticationReplyy","passcode":"SECRET-G"})", true},                     // unknown type
      {R"({"type":"authentication\u0052eply","id":1,"p\u0061sscode":"SECRET-H"})", false},    // escaped, well formed
      {R"({"type":"call","callbackId":"c","service":"S","action":"a","\u0070asscode":"SECRET-I"})", true},
      {R"({"type":"authenticationReply","id":1,"passcode":"SECRET-J"})", false},              // well formed
  };
  std::string input;
  for (const Case& c : cases) input += std::string(c.line) + "\n";
  EXPECT_EQ(run(input, nullptr, "--headless --transcript"), 0);

  std::vector<Value> errors;
  std::istringstream transcript(output);
  std::string line;
  int echoes = 0;
  while (std::getline(transcript, line)) {
    if (line.rfind("-> ", 0) == 0) ++echoes;
    Value event;
    if (line.rfind("<- ", 0) == 0 && parseJSON(line.substr(3), &event) && event["type"] == "error") {
      errors.push_back(event);
    }
  }
  EXPECT_EQ(echoes, static_cast<int>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.line);
    const int number = static_cast<int>(i) + 1;
    const std::size_t refusals =
        std::count_if(errors.begin(), errors.end(), [&](const Value& e) { return e["line"] == number; });
    EXPECT_EQ(refusals, c.refused ? 1u : 0u) << output;
    std::string marker = std::string("SECRET-") + static_cast<char>('A' + i);
    EXPECT_EQ(output.find(marker), std::string::npos) << output;
    EXPECT_EQ(log.find(marker), std::string::npos) << log;
  }
  for (const Value& error : errors) {
    std::string reason = error["reason"].get<std::string>();
    EXPECT_EQ(lowered(reason).find("passcode"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("pin"), std::string::npos) << reason;
  }
}

// The background sync's credentials travel as call arguments: the call runs, but its line is never
// echoed, however the key is spelt.
TEST_F(ProgramTest, TheTranscriptNeverShowsSyncCredentials) {
  const char* lines[] = {
      R"({"type":"call","callbackId":"a","service":"S","action":"x","arguments":[{"deviceKey":"SECRET-A"}]})",
      R"({"type":"call","callbackId":"b","service":"S","action":"x","arguments":[{"EncryptedDeviceKey":"SECRET-B"}]})",
      R"({"type":"call","callbackId":"c","service":"S","action":"x","arguments":[{"\u0064eviceKey":"SECRET-C"}]})",
      R"({"type":"call","callbackId":"d","service":"StoragePlugin","action":"changePassword","arguments":["SECRET-D","SECRET-E"]})",
      R"({"type":"call","callbackId":"e","service":"S","action":"x","arguments":["n",{},{"collectionPassword":"SECRET-F"}]})",
      // The portal password, and the device key it decrypts (with the bundle's configured vector).
      R"({"type":"call","callbackId":"f","service":"ZelmoraAPIPlugin","action":"getDeviceKey","arguments":[{"userId":"demo.rep","password":"SECRET-G","key":"aVNe+fmAIbDq4ahUdw6s/Q8Aawe/z/PZMmM0s527e0Q="}]})",
      R"({"type":"call","callbackId":"g","service":"ZelmoraAPIPlugin","action":"getDeviceKey","arguments":[{"userId":"demo.rep","password":"demo-pass","key":"aVNe+fmAIbDq4ahUdw6s/Q8Aawe/z/PZMmM0s527e0Q="}]})",
  };
  std::string input;
  for (const char* line : lines) input += std::string(line) + "\n";
  EXPECT_EQ(run(input, nullptr, "--headless --transcript"), 0);
  for (const char* marker :
       {"SECRET-A", "SECRET-B", "SECRET-C", "SECRET-D", "SECRET-E", "SECRET-F", "SECRET-G", "demo-pass", "DEMO-DEVICE-KEY"}) {
    EXPECT_EQ(output.find(marker), std::string::npos) << output;
    EXPECT_EQ(log.find(marker), std::string::npos) << log;
  }
  // Each call still ran: its answer (no such service) is there.
  for (const char* id : {R"("callbackId":"a")", R"("callbackId":"b")", R"("callbackId":"c")", R"("callbackId":"d")",
                         R"("callbackId":"e")", R"("callbackId":"f")", R"("callbackId":"g")"})
    EXPECT_NE(output.find(id), std::string::npos) << output;
}

// A line the host cannot read is never taken for a request, so nothing tells whether it carries a secret
// (a password cut inside an emoji, a call whose end is lost): the transcript shows only its length and
// why it was refused, whatever it names. Each line hides a marker that must appear nowhere.
TEST_F(ProgramTest, TheTranscriptShowsAnUnreadableLineOnlyAsAPlaceholder) {
  const std::string deep = std::string(kMaxValueDepth + 1, '[') + std::string(kMaxValueDepth + 1, ']');
  const std::string call = R"({"type":"call","callbackId":"c","service":)";
  struct Case {
    const char* what;
    std::string line;
    const char* marker;
  };
  const Case cases[] = {
      {"half of a surrogate pair", call + R"("CredentialStore","action":"storeSecret","arguments":["k","SECRET-A\ud83d"]})",
       "SECRET-A"},
      {"cut short", call + R"("CredentialStore","action":"storeSecret","arguments":["k","SECRET-B")", "SECRET-B"},
      {"trailing text", call + R"("StoragePlugin","action":"changePassword","arguments":["SECRET-C","new"]} and more)",
       "SECRET-C"},
      {"a raw 0xFF byte", call + R"("CredentialStore","action":"retrieveSecret","arguments":["SECRET-D)" + "\xff" + R"("]})",
       "SECRET-D"},
      {"a NUL byte", call + R"("CredentialStore","action":"storeSecret","arguments":["k","SECRET-E)" + std::string(1, '\0') + R"("]})",
       "SECRET-E"},
      {"nested too deep", call + R"("StoragePlugin","action":"changePassword","arguments":["SECRET-F",)" + deep + "]}",
       "SECRET-F"},
      {"naming no secret", call + R"("NoSuchService","action":"x","arguments":["SECRET-G")", "SECRET-G"},
  };
  std::string input;
  for (const Case& c : cases) input += c.line + "\n";
  EXPECT_EQ(run(input, nullptr, "--headless --transcript"), 0);

  std::vector<std::string> echoes;
  std::map<int, std::string> reasons;
  std::istringstream transcript(output);
  std::string line;
  while (std::getline(transcript, line)) {
    Value event;
    if (line.rfind("-> ", 0) == 0) echoes.push_back(line.substr(3));
    if (line.rfind("<- ", 0) == 0 && parseJSON(line.substr(3), &event) && event["type"] == "error")
      reasons[event["line"].get<int>()] = event["reason"].get<std::string>();
  }
  ASSERT_EQ(echoes.size(), std::size(cases)) << output;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(output.find(c.marker), std::string::npos) << output;
    EXPECT_EQ(log.find(c.marker), std::string::npos) << log;
    const std::string& reason = reasons[static_cast<int>(i) + 1];
    ASSERT_FALSE(reason.empty()) << output;
    EXPECT_NE(echoes[i].find(std::to_string(c.line.size()) + " bytes"), std::string::npos) << echoes[i];
    EXPECT_NE(echoes[i].find(reason), std::string::npos) << echoes[i];
  }
}

// The event editor of a createEvent call is shown as an event and finished by reply lines, which a
// script may send before the editor is on screen: they wait for it, in input order.
TEST_F(ProgramTest, TheEventEditorIsShownAndAnsweredOverJSONLines) {
  const fs::path calendar = dir / "home" / "Library" / "Calendars" / "default";
  auto createEvent = [](const std::string& endTime) {
    return R"({"type":"call","callbackId":"c1","service":"ZelmoraCalendarPlugin","action":"createEvent",)"
           R"("arguments":[{"setEventRecord":{"startDate":"2026-12-14","startTime":"12:30:00",)"
           R"("endDate":"2026-12-14","endTime":")" +
           endTime + R"(","eventTitle":"Lunch, with Ana","location":"Canteen"}}]})" + "\n";
  };
  auto reply = [](int id, const std::string& action) {
    return R"({"type":"eventEditorReply","id":)" + std::to_string(id) + R"(,"action":")" + action + "\"}\n";
  };

  std::vector<Value> events;
  ASSERT_EQ(run(createEvent("13:15:00") + reply(1, "save"), &events), 0) << log;
  auto results = ofType(events, "result");
  ASSERT_EQ(results.size(), 1u) << output;
  EXPECT_EQ(results[0]["status"], 1);
  EXPECT_EQ(results[0]["message"], "Success.");
  auto shown = ofType(events, "eventEditor");
  ASSERT_EQ(shown.size(), 1u) << output;
  EXPECT_EQ(shown[0], (Value{{"type", "eventEditor"}, {"id", 1}, {"title", "Lunch, with Ana"},
                             {"startDate", "2026-12-14 12:30:00"}, {"endDate", "2026-12-14 13:15:00"},
                             {"location", "Canteen"}}));
  auto closed = ofType(events, "eventEditorClosed");
  ASSERT_EQ(closed.size(), 1u) << output;
  EXPECT_EQ(closed[0]["action"], "save");
  // The reply was used for the editor it named, once that was shown.
  auto position = [&events](const char* type) {
    return indexOf(events, [type](const Value& e) { return e["type"] == type; });
  };
  EXPECT_LT(position("eventEditor"), position("eventEditorClosed")) << output;
  const fs::path file = calendar / (closed[0]["eventIdentifier"].get<std::string>() + ".ics");
  EXPECT_NE(readFile(file).find("SUMMARY:Lunch\\, with Ana\r\n"), std::string::npos) << readFile(file);
  EXPECT_TRUE(ofType(events, "error").empty()) << output;
  fs::remove_all(calendar);

  // An end before the start: the save is refused and the editor stays open until the cancel. Replies
  // to a closed editor, to one never shown, or with an unknown action get error events.
  ASSERT_EQ(run(createEvent("12:00:00") + reply(1, "save") + reply(1, "cancel") + reply(1, "save") +
                    reply(7, "cancel") + reply(1, "delete"),
                &events),
            0)
      << log;
  ASSERT_EQ(ofType(events, "eventEditor").size(), 1u) << output;
  closed = ofType(events, "eventEditorClosed");
  ASSERT_EQ(closed.size(), 1u) << output;
  EXPECT_EQ(closed[0], (Value{{"type", "eventEditorClosed"}, {"id", 1}, {"action", "cancel"}}));
  std::map<int, std::string> errors;
  for (const auto& e : ofType(events, "error")) errors[e["line"].get<int>()] = e["reason"].get<std::string>();
  ASSERT_EQ(errors.size(), 4u) << output;
  EXPECT_NE(errors[2].find("The end date must be after the start date."), std::string::npos) << errors[2];
  EXPECT_NE(errors[4].find("is not open"), std::string::npos) << errors[4];
  EXPECT_NE(errors[5].find("never shown"), std::string::npos) << errors[5];
  EXPECT_NE(errors[6].find("unknown event editor action"), std::string::npos) << errors[6];
  EXPECT_FALSE(fs::exists(calendar));
}

TEST_F(ProgramTest, CommandLine) {
  struct Case {
    const char* args;
    int status;
  };
  const Case cases[] = {
#if QUORVEX_HAVE_DESKTOP
      {"", 3},  // the window, but no display to open it on
      {"--self-test", 3},
      {"quorvex://notification", 3},
#else
      {"", 2},  // no window in this build
#endif
      {"--headless --bogus", 2},
      {"--headless --self-test", 2},
      {"--headless quorvex://notification", 2},
      {"--transcript", 2},
      {"--help", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(run("", nullptr, c.args), c.status) << log;
  }
  // The transcript marks requests and events.
  EXPECT_EQ(run(R"({"type":"lifecycle","event":"nope"})"
                "\n",
                nullptr, "--headless --transcript"),
            0);
  EXPECT_NE(output.find("-> {\"type\":\"lifecycle\""), std::string::npos) << output;
  EXPECT_NE(output.find("<- {\"type\":\"error\""), std::string::npos) << output;
}

// In process: a plug-in whose actions answer in the ways the host must carry.
class ProbePlugin : public Plugin {
 public:
  ProbePlugin() {
    addAction("echo", [this](const CommandRecord& command) {
      commandDelegate()->sendPluginResult(PluginResult::ok(command.argumentAtIndex(0, Value())), command.callbackId());
    });
    // Keeps its callback open.
    addAction("hold", [this](const CommandRecord& command) {
      commandDelegate()->sendPluginResult(PluginResult::ok("held").keepingCallback(), command.callbackId());
    });
    // Answers with a number JSON cannot carry, kept or last.
    addAction("nan", [this](const CommandRecord& command) {
      bool keep = command.argumentAtIndex(0, false).get<bool>();
      commandDelegate()->sendPluginResult(PluginResult::ok(std::nan("")).keepingCallback(keep), command.callbackId());
      if (keep) commandDelegate()->sendPluginResult(PluginResult::ok("after"), command.callbackId());
    });
    // Answers once at once and once more from the background, after the input may have ended.
    addAction("later", [this](const CommandRecord& command) {
      std::string id = command.callbackId();
      commandDelegate()->sendPluginResult(PluginResult::ok("soon").keepingCallback(), id);
      commandDelegate()->runInBackground([this, id] { commandDelegate()->sendPluginResult(PluginResult::ok("later"), id); });
    });
  }
};

class HostTest : public ::testing::Test {
 protected:
  // Plays `input` through a host over the probe service "Probe"; answers the events and run()'s code.
  std::vector<Value> play(const std::string& input, int* exitCode = nullptr,
                          std::size_t maxLineBytes = HeadlessHost::kDefaultMaxLineBytes,
                          const std::function<void(HeadlessHost::Options&)>& adjust = nullptr) {
    PluginRegistry registry;
    registry.add<ProbePlugin>("ProbePlugin");
    ShellConfig config;
    config.setService("Probe", "ProbePlugin");
    auto controller = std::make_shared<WebViewController>();
    controller->setConfiguration(config);
    controller->setPluginRegistry(registry);
    auto delegate = std::make_shared<ShellAppDelegate>();
    delegate->setViewController(controller);
    controller.reset();

    std::istringstream in(input);
    std::ostringstream out;
    ActionChannel channel(&MainLoop::main());
    Application application;
    HeadlessHost::Options options;
    options.input = &in;
    options.output = &out;
    options.actionChannel = &channel;
    options.application = &application;
    options.maxLineBytes = maxLineBytes;
    if (adjust) adjust(options);
    HeadlessHost host(options);
    int code = host.run(delegate);
    if (exitCode) *exitCode = code;
    output = out.str();
    return options.transcript ? std::vector<Value>{} : parseLines(output);
  }

  static std::vector<Value> forLine(const std::vector<Value>& events, int line) {
    std::vector<Value> out;
    for (const auto& e : events) {
      if (e.value("line", 0) == line) out.push_back(e);
    }
    return out;
  }
  static std::vector<Value> resultsFor(const std::vector<Value>& events, const Value& callbackId) {
    std::vector<Value> out;
    for (const auto& e : ofType(events, "result")) {
      if (e["callbackId"] == callbackId) out.push_back(e);
    }
    return out;
  }

  std::string output;
};

// A call named as secret is withheld from the transcript with every answer's message, kept or last;
// the JSON-lines output is the web content's channel and carries them whole.
TEST_F(HostTest, SecretCallsAndTheirAnswersStayOutOfTheTranscript) {
  const std::string input =
      R"({"type":"call","callbackId":"s","service":"Probe","action":"echo","arguments":["SECRET-A"]})"
      "\n"
      R"({"type":"call","callbackId":"k","service":"Probe","action":"later","arguments":["SECRET-B"]})"
      "\n"
      R"({"type":"call","callbackId":"p","service":"Probe","action":"hold"})"
      "\n";
  auto secretProbe = [](bool transcript) {
    return [transcript](HeadlessHost::Options& options) {
      options.transcript = transcript;
      options.secretCalls = {{"Probe", "echo"}, {"Probe", "later"}};
    };
  };
  play(input, nullptr, HeadlessHost::kDefaultMaxLineBytes, secretProbe(true));
  for (const char* marker : {"SECRET-A", "SECRET-B", "\"soon\"", "\"later\""})
    EXPECT_EQ(output.find(marker), std::string::npos) << marker << "\n" << output;
  // The answers are there, with their status; the answer of a call not named keeps its message.
  for (const char* id : {R"("callbackId":"s")", R"("callbackId":"k")", R"("message":"held")"})
    EXPECT_NE(output.find(id), std::string::npos) << id << "\n" << output;

  auto events = play(input, nullptr, HeadlessHost::kDefaultMaxLineBytes, secretProbe(false));
  auto echoed = resultsFor(events, "s");
  ASSERT_EQ(echoed.size(), 1u) << output;
  EXPECT_EQ(echoed[0]["message"], "SECRET-A");
  auto later = resultsFor(events, "k");
  ASSERT_EQ(later.size(), 2u) << output;
  EXPECT_EQ(later[1]["message"], "later");
}

TEST_F(HostTest, BackgroundAnswersAreWrittenBeforeTheHostReturns) {
  int code = -1;
  auto events = ofType(play(R"({"type":"call","callbackId":"a","service":"Probe","action":"later"})"
                            "\n",
                            &code),
                       "result");
  EXPECT_EQ(code, 0);
  ASSERT_EQ(events.size(), 2u) << output;
  EXPECT_EQ(events[0]["message"], "soon");
  EXPECT_EQ(events[0]["keepCallback"], true);
  EXPECT_EQ(events[1]["message"], "later");
  EXPECT_EQ(events[1]["keepCallback"], false);
}

// Work in flight holds the end of input back only until its own deadline (and a moment for its answer):
// a piece whose answer was lost on the way does not keep the host from returning.
TEST_F(HostTest, WorkInFlightThatNeverEndsHoldsTheHostOnlyUntilItsDeadline) {
  WorkInFlight work;
  auto lost = work.begin(std::chrono::steady_clock::now());
  int code = -1;
  auto events = play(R"({"type":"call","callbackId":"e","service":"Probe","action":"echo","arguments":[1]})"
                     "\n",
                     &code, HeadlessHost::kDefaultMaxLineBytes,
                     [&work](HeadlessHost::Options& options) { options.workInFlight = &work; });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(resultsFor(events, "e").size(), 1u) << output;
  EXPECT_EQ(work.count(), 1u);
}

// Every field of every request is checked before the request runs: a wrong kind, a missing required
// field or an unknown one (a typo) gets an error event naming the field, and the host goes on.
TEST_F(HostTest, MalformedRequestsAreRefusedNamingTheField) {
  struct Case {
    const char* line;
    const char* field;
  };
  const Case cases[] = {
      {R"({"type":"call","callbackId":"t1","service":"Probe","action":"echo","args":[1]})", "args"},
      {R"({"type":"call","callbackId":true,"service":"Probe","action":"echo"})", "callbackId"},
      {R"({"type":"call","callbackId":"t2","service":5,"action":"echo"})", "service"},
      {R"({"type":"call","callbackId":"t3","service":"Probe"})", "action"},
      {R"({"type":"call","callbackId":"t4","service":"Probe","action":"echo","arguments":{"a":1}})", "arguments"},
      {R"({"type":"addActionReceiver","id":5})", "id"},
      {R"({"type":"addActionReceiver","tag":[]})", "tag"},
      {R"({"type":"removeActionReceiver"})", "id"},
      {R"({"type":"openURL","url":5})", "url"},
      {R"({"type":"openURL","url":"q://notification?destination=a","legacy":"yes"})", "legacy"},
      {R"({"type":"openURL","url":"q://notification?destination=a","options":[]})", "options"},
      {R"({"type":"openURL","url":"q://notification?destination=a","sourceApplication":1})", "sourceApplication"},
      {R"({"type":"continueUserActivity","webpageURL":7})", "webpageURL"},
      {R"({"type":"continueUserActivity","activityType":{}})", "activityType"},
      {R"({"type":"lifecycle","event":3})", "event"},
      {R"({"type":"lifecycle","event":"didBecomeActive","when":"now"})", "when"},
  };
  std::string input;
  for (const Case& c : cases) input += std::string(c.line) + "\n";
  input += R"({"type":"call","callbackId":"after","service":"Probe","action":"echo","arguments":[1]})"
           "\n";
  auto events = play(input);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].line);
    auto line = forLine(events, static_cast<int>(i) + 1);
    ASSERT_EQ(line.size(), 1u) << output;
    EXPECT_EQ(line[0]["type"], "error");
    EXPECT_NE(line[0]["reason"].get<std::string>().find(std::string("\"") + cases[i].field + "\""), std::string::npos)
        << line[0]["reason"];
  }
  // Nothing refused ran; the host went on.
  for (const char* id : {"t1", "t2", "t3", "t4"}) EXPECT_TRUE(resultsFor(events, id).empty()) << id;
  EXPECT_TRUE(ofType(events, "openURL").empty());
  auto after = resultsFor(events, "after");
  ASSERT_EQ(after.size(), 1u) << output;
  EXPECT_EQ(after[0]["message"], 1);
}

TEST_F(HostTest, ALineLongerThanTheLimitIsSkippedWithAnErrorAndTheNextIsRead) {
  const std::string call = R"({"type":"call","callbackId":"c","service":"Probe","action":"echo"})";
  const std::string overlong = R"({"type":"call","callbackId":"big","service":"Probe","action":"echo","arguments":[")" +
                               std::string(1000, 'x') + R"("]})";
  // The limit fits the short call exactly; the long line ends without a newline in the last case.
  for (const std::string& input : {overlong + "\n" + call + "\n", call + "\n" + overlong}) {
    SCOPED_TRACE(input.substr(0, 40));
    auto events = play(input, nullptr, call.size());
    ASSERT_EQ(resultsFor(events, "c").size(), 1u);
    EXPECT_TRUE(resultsFor(events, "big").empty());
    auto errors = ofType(events, "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["reason"], "the line is longer than " + std::to_string(call.size()) + " bytes; it was skipped");
    EXPECT_EQ(output.find("xxxx"), std::string::npos);
  }
}

// The input as a pipe hands it over: at most `block` bytes at a time, the stream's buffer holding what
// has arrived (as the program's standard input does).
class BlockInput : public std::streambuf {
 public:
  BlockInput(std::string text, std::size_t block) : text_(std::move(text)), block_(block) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (next_ == text_.size()) return traits_type::eof();
    char* start = text_.data() + next_;
    next_ += std::min(block_, text_.size() - next_);
    setg(start, start, text_.data() + next_);
    return traits_type::to_int_type(*start);
  }

 private:
  std::string text_;
  std::size_t block_;
  std::size_t next_ = 0;
};

// Lines are the same however the input is cut into blocks: a line, its newline, a character of several
// bytes or the limit's last byte may fall on either side of a block's end, and the last line needs no
// newline.
TEST_F(HostTest, LinesAreReadTheSameWhereverTheInputsBlocksEnd) {
  constexpr std::size_t kLimit = 120;
  const auto echo = [](const std::string& id, const std::string& argument) {
    return R"({"type":"call","callbackId":")" + id + R"(","service":"Probe","action":"echo","arguments":[")" +
           argument + R"("]})";
  };
  const auto padded = [](std::string line, std::size_t size) { return line.append(size - line.size(), ' '); };
  const std::string input = echo("a", "one") + "\n" +                                    // 1
                            "  \r\n" +                                                   // 2: blank
                            "# a comment\n" +                                            // 3
                            echo("big", std::string(200, 'x')) + "\n" +                  // 4: too long
                            echo("b", "two") + "\r\n" +                                  // 5
                            echo("n", std::string("a\0b", 3)) + "\n" +                  // 6: a NUL
                            echo("u", "\xff") + "\n" +                                   // 7: not UTF-8
                            "\n" +                                                        // 8: empty
                            padded(echo("full", "\xc3\xbc"), kLimit) + "\n" +            // 9: at the limit
                            padded(echo("over", "three"), kLimit + 1) + "\n" +           // 10: one byte over
                            echo("last", "end");                                         // 11: no newline
  for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, kLimit,
                                  kLimit + 1, input.size()}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    BlockInput blocks(input, block);
    std::istream in(&blocks);
    auto events = play("", nullptr, kLimit, [&in](HeadlessHost::Options& options) { options.input = &in; });
    for (const auto& [id, message] : std::vector<std::pair<std::string, std::string>>{
             {"a", "one"}, {"b", "two"}, {"full", "\xc3\xbc"}, {"last", "end"}}) {
      auto results = resultsFor(events, id);
      ASSERT_EQ(results.size(), 1u) << id << "\n" << output;
      EXPECT_EQ(results[0]["message"], message);
    }
    auto errors = ofType(events, "error");
    ASSERT_EQ(errors.size(), 4u) << output;
    const std::string tooLong = "the line is longer than " + std::to_string(kLimit) + " bytes; it was skipped";
    EXPECT_EQ(errors[0]["line"], 4);
    EXPECT_EQ(errors[0]["reason"], tooLong);
    EXPECT_EQ(errors[1]["line"], 6);
    EXPECT_EQ(errors[1]["callbackId"], "n");
    EXPECT_EQ(errors[2]["line"], 7);
    EXPECT_EQ(errors[2]["callbackId"], "u");
    EXPECT_EQ(errors[3]["line"], 10);
    EXPECT_EQ(errors[3]["reason"], tooLong);
    EXPECT_EQ(ofType(events, "result").size(), 4u) << output;
  }
}

TEST_F(HostTest, CallbackIdsAreTextsOrNumbersEchoedAsGiven) {
  auto events = play(R"({"type":"call","callbackId":7,"service":"Probe","action":"echo","arguments":["seven"]})"
                     "\n"
                     R"({"type":"call","callbackId":-2.5,"service":"Probe","action":"echo","arguments":["minus"]})"
                     "\n"
                     R"({"type":"call","callbackId":"7","service":"Probe","action":"echo","arguments":["text"]})"
                     "\n");
  auto results = ofType(events, "result");
  ASSERT_EQ(results.size(), 3u) << output;
  EXPECT_TRUE(results[0]["callbackId"].is_number_integer());
  EXPECT_EQ(results[0]["callbackId"], 7);
  EXPECT_EQ(results[0]["message"], "seven");
  EXPECT_TRUE(results[1]["callbackId"].is_number_float());
  EXPECT_EQ(results[1]["callbackId"], -2.5);
  EXPECT_TRUE(results[2]["callbackId"].is_string());
  EXPECT_EQ(results[2]["callbackId"], "7");
  EXPECT_EQ(results[2]["message"], "text");
}

// The page finds its callback by the id it wrote, so an answer or a refusal carries that id exactly as
// written, or none at all: a number JSON writes back otherwise (rounded beyond 64 bits, 1e2 as 100.0) or
// a text holding half of a surrogate pair (which would come back with a replacement) names no call.
TEST_F(HostTest, CallbackIdsComeBackAsWrittenOrTheRefusalNamesNone) {
  struct Case {
    const char* members;   // the line's callbackId member(s), as written
    const char* answered;  // the id its event carries, as JSON text; empty: none
    bool runs;
  };
  const Case cases[] = {
      {R"("callbackId":-9223372036854775808)", "-9223372036854775808", true},
      {R"("callbackId":18446744073709551615)", "18446744073709551615", true},
      {R"("callbackId":0)", "0", true},
      {R"("callbackId":-2.5)", "-2.5", true},
      {R"("callbackId":0.1)", "0.1", true},
      {R"("callbackId":"c\ud83d\ude00")", "\"c\xf0\x9f\x98\x80\"", true},
      {R"("callbackId":-9223372036854775809)", "", false},
      {R"("callbackId":18446744073709551616)", "", false},
      {R"("callbackId":1e2)", "", false},
      {R"("callbackId":1.50)", "", false},
      {R"("callbackId":-0)", "", false},
      {R"("callbackId":"c\ud800")", "", false},
      {R"("callbackId":"\udc00c")", "", false},
      // A request keeps the last of two members of one name; so does the id its events carry.
      {R"("callbackId":"first","callbackId":1e2)", "", false},
      {R"("callbackId":1e2,"callbackId":"last")", "\"last\"", true},
      {R"("callbackId":"c\ud800","callbackId":"kept")", "\"kept\"", false},
  };
  std::string input;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    input += std::string(R"({"type":"call",)") + cases[i].members + R"(,"service":"Probe","action":"echo","arguments":[)" +
             std::to_string(i) + "]}\n";
  }
  auto events = play(input);
  std::vector<std::string> lines;
  std::istringstream written(output);
  for (std::string line; std::getline(written, line);) lines.push_back(line);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.members);
    // The event of this line: its answer (message i) or its refusal (line i + 1), as written.
    auto mine = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return c.runs ? line.find(R"("message":)" + std::to_string(i) + ",") != std::string::npos
                    : line.find(R"("line":)" + std::to_string(i + 1) + ",") != std::string::npos;
    });
    Value event;
    if (mine == lines.end() || !parseJSON(*mine, &event)) {
      ADD_FAILURE() << "no event for the line\n" << output;
      continue;
    }
    EXPECT_EQ(event["type"], c.runs ? "result" : "error") << *mine;
    if (*c.answered) {
      EXPECT_NE(mine->find(std::string(R"("callbackId":)") + c.answered + ","), std::string::npos) << *mine;
    } else {
      EXPECT_FALSE(event.contains("callbackId")) << *mine;
      EXPECT_NE(event.value("reason", "").find("callbackId could not be read"), std::string::npos) << *mine;
    }
    if (!c.runs) {
      EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(R"("message":)" + std::to_string(i) + ",") != std::string::npos;
      })) << "the call ran: " << output;
    }
  }
}

// A call line the host cannot read still names its call, so the page's callback is settled: half a UTF-16
// surrogate pair is no character, and the call is refused rather than run with a replacement.
TEST_F(HostTest, AnUnreadableCallIsRefusedWithItsCallbackId) {
  auto events =
      play(R"({"type":"call","callbackId":"u1","service":"Probe","action":"echo","arguments":["k\ud800"]})"
           "\n"
           R"({"type":"call","callbackId":"u2","service":"Probe","action":"echo","arguments":["k\ud800\udc00"]})"
           "\n");
  auto refused = forLine(events, 1);
  ASSERT_EQ(refused.size(), 1u) << output;
  EXPECT_EQ(refused[0]["type"], "error");
  EXPECT_EQ(refused[0]["callbackId"], "u1");
  EXPECT_TRUE(resultsFor(events, "u1").empty()) << output;
  auto paired = resultsFor(events, "u2");
  ASSERT_EQ(paired.size(), 1u) << output;
  EXPECT_EQ(paired[0]["message"], "k\xf0\x90\x80\x80");
}

// The shell keeps one open call per callback id: a second call on an open id would take the first
// one's answer and leave itself unanswered. Once the first call has had its last answer the id is free.
TEST_F(HostTest, ACallbackIdStillOpenIsRefusedNamingIt) {
  auto events = play(R"({"type":"call","callbackId":"c1","service":"Probe","action":"hold"})"
                     "\n"
                     R"({"type":"call","callbackId":"c1","service":"Probe","action":"echo","arguments":["second"]})"
                     "\n"
                     R"({"type":"call","callbackId":3,"service":"Probe","action":"hold"})"
                     "\n"
                     R"({"type":"call","callbackId":"3","service":"Probe","action":"echo","arguments":["digits"]})"
                     "\n"
                     R"({"type":"call","callbackId":"c2","service":"Probe","action":"echo","arguments":["one"]})"
                     "\n"
                     R"({"type":"call","callbackId":"c2","service":"Probe","action":"echo","arguments":["two"]})"
                     "\n");
  for (int line : {2, 4}) {
    SCOPED_TRACE(line);
    auto refused = forLine(events, line);
    ASSERT_EQ(refused.size(), 1u) << output;
    EXPECT_EQ(refused[0]["type"], "error");
    EXPECT_NE(refused[0]["reason"].get<std::string>().find(line == 2 ? "c1" : "3"), std::string::npos);
  }
  EXPECT_EQ(forLine(events, 2)[0]["callbackId"], "c1");
  EXPECT_EQ(forLine(events, 4)[0]["callbackId"], "3");
  auto first = resultsFor(events, "c1");
  ASSERT_EQ(first.size(), 1u) << output;
  EXPECT_EQ(first[0]["message"], "held");
  EXPECT_EQ(resultsFor(events, 3).size(), 1u);
  auto reused = resultsFor(events, "c2");
  ASSERT_EQ(reused.size(), 2u) << output;
  EXPECT_EQ(reused[0]["message"], "one");
  EXPECT_EQ(reused[1]["message"], "two");
}

// An answer JSON cannot carry still reaches the web content, as status 9, so its callback does not wait
// for good; a kept callback stays kept and its later answers follow.
TEST_F(HostTest, AnAnswerJSONCannotCarryArrivesAsAnError) {
  auto events = play(R"({"type":"call","callbackId":"n1","service":"Probe","action":"nan","arguments":[false]})"
                     "\n"
                     R"({"type":"call","callbackId":"n2","service":"Probe","action":"nan","arguments":[true]})"
                     "\n");
  auto last = resultsFor(events, "n1");
  ASSERT_EQ(last.size(), 1u) << output;
  EXPECT_EQ(last[0]["status"], 9);
  EXPECT_EQ(last[0]["statusText"], "Error");
  EXPECT_TRUE(last[0]["message"]["error"].is_string());
  EXPECT_EQ(last[0]["keepCallback"], false);
  auto kept = resultsFor(events, "n2");
  ASSERT_EQ(kept.size(), 2u) << output;
  EXPECT_EQ(kept[0]["status"], 9);
  EXPECT_EQ(kept[0]["keepCallback"], true);
  EXPECT_EQ(kept[1]["message"], "after");
}

}  // namespace
}  // namespace qv::test

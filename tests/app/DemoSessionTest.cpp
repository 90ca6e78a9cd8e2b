// The headless demo of `make run` (scripts/run-demo.sh over resources/demo/session.jsonl), played
// through the real program: its transcript reads in order, every answer right after its request, and
// a sync's report before the page goes on; at the end it lists the mail drafts the app saved.

#include "platform/foundation/Value.h"
#include "tests/support/FileText.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

Value parsed(const std::string& text) {
  Value value;
  return parseJSON(text, &value) ? value : Value();
}

bool isReply(const Value& request) {
  const Value type = request.is_object() ? request.value("type", Value()) : Value();
  return type == "authenticationReply" || type == "eventEditorReply";
}

// The action a request starts a sync report under: an open under policy 0 that names one, or a sync
// of a collection opened so. Empty when it starts none.
std::string reportStarted(const Value& request, std::map<std::string, std::string>& receiverOf) {
  if (!request.is_object() || request.value("service", "") != "StoragePlugin") return {};
  const Value arguments = request.value("arguments", Value::array());
  if (!arguments.is_array() || arguments.empty() || !arguments[0].is_string()) return {};
  const std::string collection = arguments[0].get<std::string>();
  const std::string action = request.value("action", "");
  if (action == "provision" && arguments.size() > 2 && arguments[2].is_object()) {
    const Value& options = arguments[2];
    const std::string receiver = options.value("syncActionReceiverName", "");
    if (!receiver.empty() && options.value("syncPolicy", 0) == 0) return receiverOf[collection] = receiver;
  }
  if (action == "sync" && receiverOf.count(collection)) return receiverOf[collection];
  return {};
}

// The demo is played once; each test reads what it printed.
class DemoSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TemporaryFolder scratch;
    demo_ =
        new ProgramRun(runProgram({(source() / "scripts" / "run-demo.sh").string(), QUORVEX_BUILD_DIR},
                                  {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + scratch.path().string(),
                                   "TMPDIR=" + scratch.path().string(), "LC_ALL=C.UTF-8", "QUORVEX_DEMO=headless"}));
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }

  static fs::path source() { return std::getenv("QUORVEX_SOURCE_DIR"); }

  // The session's requests, in order (comments and blank lines left out).
  static std::vector<Value> sessionRequests() {
    std::vector<Value> requests;
    for (const std::string& line : linesOf(fileText(source() / "resources" / "demo" / "session.jsonl"))) {
      if (line.empty() || line[0] == '#' || line.starts_with("//")) continue;
      requests.push_back(parsed(line));
    }
    return requests;
  }

  static const ProgramRun& demo() { return *demo_; }

 private:
  static inline ProgramRun* demo_ = nullptr;
};

TEST_F(DemoSessionTest, TheHeadlessDemoReadsInOrder) {
  const ProgramRun& demo = this->demo();
  ASSERT_EQ(demo.status, 0) << demo.output;
  EXPECT_EQ(demo.output.find("did not come"), std::string::npos) << demo.output;
  EXPECT_EQ(demo.output.find("the store was closed"), std::string::npos) << demo.output;

  // The transcript echoes each request line of the session in order ("-> "), withheld or not.
  const std::vector<Value> requests = sessionRequests();
  const std::vector<std::string> transcript = linesOf(demo.output);
  std::vector<std::size_t> echoed;  // the transcript line of each request
  for (std::size_t i = 0; i < transcript.size(); ++i)
    if (transcript[i].starts_with("-> ")) echoed.push_back(i);
  ASSERT_EQ(echoed.size(), requests.size()) << demo.output;
  std::vector<Value> events(transcript.size());
  for (std::size_t i = 0; i < transcript.size(); ++i)
    if (transcript[i].starts_with("<- ")) events[i] = parsed(transcript[i].substr(3));

  std::map<std::string, std::string> receiverOf;
  std::map<std::string, int> reportsStarted;
  for (std::size_t k = 0; k < requests.size(); ++k) {
    const Value& request = requests[k];
    SCOPED_TRACE(transcript[echoed[k]].substr(0, 160));
    // The next request the page sends without waiting on this one (a reply may answer its prompt).
    std::size_t next = k + 1;
    while (next < requests.size() && isReply(requests[next])) ++next;
    const std::size_t before = next < requests.size() ? echoed[next] : transcript.size();

    if (request.is_object() && request.value("type", "") == "call" && request.contains("callbackId")) {
      for (std::size_t i = 0; i < transcript.size(); ++i) {
        const Value& event = events[i];
        if (!event.is_object() || event.value("type", "") != "result" || event["callbackId"] != request["callbackId"])
          continue;
        EXPECT_GT(i, echoed[k]) << "answered before it was asked";
        EXPECT_LT(i, before) << "answered after a later request: " << transcript[i].substr(0, 160);
        break;
      }
    }
    const std::string receiver = reportStarted(request, receiverOf);
    if (receiver.empty()) continue;
    ++reportsStarted[receiver];
    int reports = 0;
    for (std::size_t i = 0; i < before; ++i) {
      const Value& event = events[i];
      if (event.is_object() && event.value("type", "") == "action" && event.value("name", "") == receiver) ++reports;
    }
    EXPECT_EQ(reports, reportsStarted[receiver]) << "the page went on before the report " << receiver;
  }
}

// The address part of a recipient text as the draft's header shows it: inside the angle brackets when
// there are some, else the text itself.
std::string addressPart(const std::string& recipient) {
  const std::size_t open = recipient.rfind('<');
  const std::size_t close = recipient.rfind('>');
  return open != std::string::npos && close > open ? recipient.substr(open + 1, close - open - 1) : recipient;
}

// After the session the demo lists each mail draft the app saved (the Maildir's cur/ files, named
// "<unix seconds>.<UUID>:2,D") with its headers: one per sendMail call answered OK, each call's To
// recipients in a To header of one of them.
TEST_F(DemoSessionTest, TheDemoShowsTheMailDraftsItWrote) {
  const ProgramRun& demo = this->demo();
  ASSERT_EQ(demo.status, 0) << demo.output;
  std::set<std::string> answeredOK;
  for (const std::string& line : linesOf(demo.output)) {
    if (!line.starts_with("<- ")) continue;
    const Value event = parsed(line.substr(3));
    if (event.is_object() && event.value("type", "") == "result" && event.value("status", 0) == 1)
      answeredOK.insert(event["callbackId"].dump());
  }
  std::vector<std::vector<std::string>> expectedTo;  // per draft the session made, its To recipients
  for (const Value& request : sessionRequests()) {
    if (!request.is_object() || request.value("action", "") != "sendMail" ||
        !answeredOK.count(request.value("callbackId", Value()).dump()))
      continue;
    std::vector<std::string> to;
    for (const Value& recipient : request["arguments"][0].value("to", Value::array()))
      to.push_back(recipient.get<std::string>());
    expectedTo.push_back(to);
  }
  ASSERT_FALSE(expectedTo.empty()) << "the session saves no mail draft";

  // Each listed draft: its name and its To header (continuation lines joined).
  struct Listed {
    std::string name, to;
  };
  std::vector<Listed> listed;
  bool inTo = false;
  for (const std::string& line : linesOf(demo.output)) {
    static const std::string kHeading = "== mail draft ";
    if (line.starts_with(kHeading)) {
      const std::size_t end = line.find(" (headers)");
      listed.push_back({line.substr(kHeading.size(), end == std::string::npos ? end : end - kHeading.size()), ""});
      inTo = false;
      continue;
    }
    if (listed.empty() || !line.starts_with("   ")) {
      inTo = false;
      continue;
    }
    const std::string header = line.substr(3);
    if (header.starts_with("To:")) {
      listed.back().to = header;
      inTo = true;
    } else if (inTo && (header.starts_with(" ") || header.starts_with("\t"))) {
      listed.back().to += header;
    } else {
      inTo = false;
    }
  }
  ASSERT_EQ(listed.size(), expectedTo.size()) << demo.output;
  for (const Listed& draft : listed) {
    SCOPED_TRACE(draft.name);
    EXPECT_TRUE(draft.name.ends_with(":2,D")) << "not a draft of the Maildir";
    EXPECT_FALSE(draft.to.empty()) << "no To header listed";
  }
  for (const std::vector<std::string>& to : expectedTo) {
    for (const std::string& recipient : to) {
      SCOPED_TRACE(recipient);
      const bool shown = std::any_of(listed.begin(), listed.end(), [&](const Listed& draft) {
        return draft.to.find(addressPart(recipient)) != std::string::npos;
      });
      EXPECT_TRUE(shown) << demo.output;
    }
  }
}

}  // namespace
}  // namespace qv::test

// The headless demo of `make run` (scripts/run-demo.sh over resources/demo/session.jsonl), played
// through the real program: its transcript reads in order, every answer right after its request, and
// a sync's report before the page goes on.

#include "platform/foundation/Value.h"
#include "tests/support/FileText.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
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

TEST(DemoSessionTest, TheHeadlessDemoReadsInOrder) {
  TemporaryFolder scratch;
  const fs::path source = std::getenv("QUORVEX_SOURCE_DIR");
  const fs::path session = source / "resources" / "demo" / "session.jsonl";
  const ProgramRun demo = runProgram({(source / "scripts" / "run-demo.sh").string(), QUORVEX_BUILD_DIR},
                                     {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + scratch.path().string(),
                                      "TMPDIR=" + scratch.path().string(), "LC_ALL=C.UTF-8", "QUORVEX_DEMO=headless"});
  ASSERT_EQ(demo.status, 0) << demo.output;
  EXPECT_EQ(demo.output.find("did not come"), std::string::npos) << demo.output;
  EXPECT_EQ(demo.output.find("the store was closed"), std::string::npos) << demo.output;

  // The transcript echoes each request line of the session in order ("-> "), withheld or not.
  std::vector<Value> requests;
  for (const std::string& line : linesOf(fileText(session))) {
    if (line.empty() || line[0] == '#' || line.starts_with("//")) continue;
    requests.push_back(parsed(line));
  }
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

}  // namespace
}  // namespace qv::test

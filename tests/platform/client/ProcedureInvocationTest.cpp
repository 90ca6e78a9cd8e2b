// Procedure calls: the request a call becomes (path, body, headers, time-out), the answers over real
// HTTP, and the calls refused before sending, each answered once on the main loop.

#include "platform/client/CurlTransport.h"
#include "platform/client/ProcedureInvocation.h"
#include "tests/platform/client/TestHttpServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace qv::test {
namespace {

// A transport that only keeps what it is handed.
class KeepingTransport : public HttpTransport {
 public:
  // perform stores the request and drops the completion, so no call through this transport is ever
  // answered; tests read what would have been sent.
  void perform(HttpRequest request, Completion) override { requests.push_back(std::move(request)); }
  std::vector<HttpRequest> requests;
};

// The 7000 ms client time-out is the value the time-out cases below fall back to.
std::shared_ptr<ResourceClient> clientOn(std::string serverURL, std::shared_ptr<HttpTransport> transport) {
  ClientConfiguration configuration;
  configuration.serverURL = std::move(serverURL);
  configuration.timeout = std::chrono::milliseconds(7000);
  return std::make_shared<ResourceClient>(std::move(configuration), std::move(transport));
}

// What the two callbacks of one call received.
struct Answered {
  int successes = 0;
  int failures = 0;
  // Starts true and is ANDed with each callback's own check, so any answer off the main thread
  // leaves it false.
  bool onMainThread = true;
  ResourceResponse response;
  std::optional<Error> error;
  int calls() const { return successes + failures; }
};

// Calls the procedure and runs the main loop until it is answered; checks it is answered once, on
// the main loop and never on the caller's thread.
Answered call(const std::string& adapter, const std::string& procedure, const Value& parameters, const Value& options,
              std::shared_ptr<ResourceClient> client) {
  // Shared so both callbacks write into the same state however long the client keeps them.
  auto answered = std::make_shared<Answered>();
  invokeProcedure(
      adapter, procedure, parameters, options,
      [answered](const ResourceResponse& response) {
        ++answered->successes;
        answered->onMainThread = answered->onMainThread && MainLoop::isMainThread();
        answered->response = response;
      },
      [answered](const ResourceResponse& response, const Error& error) {
        ++answered->failures;
        answered->onMainThread = answered->onMainThread && MainLoop::isMainThread();
        answered->response = response;
        answered->error = error;
      },
      std::move(client));
  // A count of zero right after invokeProcedure shows the answer, even a refusal, is not delivered
  // synchronously.
  EXPECT_EQ(answered->calls(), 0) << "answered on the caller's thread";
  runUntil(MainLoop::main(), [&] { return answered->calls() > 0; });
  // Runs anything still queued, so a second, wrong answer would be counted before the check for
  // exactly one.
  MainLoop::main().runPending();
  EXPECT_EQ(answered->calls(), 1);
  EXPECT_TRUE(answered->onMainThread);
  return *answered;
}

TEST(ProcedureInvocationTest, BecomesAPostOfTheParametersToTheAdaptersProcedure) {
  struct Case {
    const char* name;
    std::string adapter, procedure;
    Value options;
    std::string url;
    std::chrono::milliseconds timeout;
  };
  // Time-out rule: a positive number in the options dictionary is used, cut to whole milliseconds
  // (1500.9 gives 1500); a string, zero, a negative number, or options that are not a dictionary
  // leave the client's 7000 ms. The adapter and procedure names are each percent-encoded as one
  // path segment, so "x/y?z" becomes x%2Fy%3Fz and "a b" becomes a%20b.
  const std::vector<Case> cases = {
      {"the sync call", "SyncAdapter2", "syncData", Value{{"timeout", 30000}},
       "https://h/api/adapters/SyncAdapter2/syncData", std::chrono::milliseconds(30000)},
      {"names are one segment each", "a b", "x/y?z", Value::object(), "https://h/api/adapters/a%20b/x%2Fy%3Fz",
       std::chrono::milliseconds(7000)},
      {"a fraction of a millisecond is cut", "A", "p", Value{{"timeout", 1500.9}}, "https://h/api/adapters/A/p",
       std::chrono::milliseconds(1500)},
      {"a text time-out is not one", "A", "p", Value{{"timeout", "30000"}}, "https://h/api/adapters/A/p",
       std::chrono::milliseconds(7000)},
      {"nor is zero", "A", "p", Value{{"timeout", 0}}, "https://h/api/adapters/A/p", std::chrono::milliseconds(7000)},
      {"nor a negative one", "A", "p", Value{{"timeout", -5}}, "https://h/api/adapters/A/p",
       std::chrono::milliseconds(7000)},
      {"options that are not a dictionary", "A", "p", Value::array({30000}), "https://h/api/adapters/A/p",
       std::chrono::milliseconds(7000)},
  };
  // The body must be the JSON text of the whole parameter list; the first element is sent as a
  // string, not parsed.
  const Value parameters = Value::array({"{\n  \"userId\": \"u\"\n}", 2});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<KeepingTransport>();
    // Null callbacks are accepted here; the keeping transport never answers anyway.
    invokeProcedure(c.adapter, c.procedure, parameters, c.options, nullptr, nullptr,
                    clientOn("https://h/api", transport));
    ASSERT_EQ(transport->requests.size(), 1u);
    const HttpRequest& sent = transport->requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, c.url);
    EXPECT_EQ(sent.timeout, c.timeout);
    ASSERT_TRUE(sent.body);
    EXPECT_EQ(*sent.body, jsonText(parameters));
    const std::vector<std::pair<std::string, std::string>> headers = {{"Accept", "application/json"},
                                                                      {"Content-Type", "application/json"}};
    EXPECT_EQ(sent.headers, headers);
  }
}

TEST(ProcedureInvocationTest, CallsThatCannotBeSentAreRefusedOnTheMainLoop) {
  struct Case {
    const char* name;
    std::string server, adapter, procedure;
    Value parameters;
  };
  // Each case must be refused before anything reaches the transport: parameters that are not a
  // list, the string the case names as not UTF-8, an empty adapter or procedure name, or a client
  // whose server URL is empty.
  const std::vector<Case> cases = {
      {"parameters that are not a list", "https://h", "A", "p", Value{{"userId", "u"}}},
      {"a text that is not UTF-8", "https://h", "A", "p", Value::array({std::string("\xff\xfe")})},
      {"no adapter name", "https://h", "", "p", Value::array()},
      {"no procedure name", "https://h", "A", "", Value::array()},
      {"a client without a server", "", "A", "p", Value::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<KeepingTransport>();
    Answered answered = call(c.adapter, c.procedure, c.parameters, Value::object(), clientOn(c.server, transport));
    EXPECT_TRUE(transport->requests.empty());
    ASSERT_EQ(answered.failures, 1);
    EXPECT_EQ(answered.error->domain, kHttpErrorDomain);
    EXPECT_EQ(answered.error->code, kHttpRefusedError);
  }
}

TEST(ProcedureInvocationTest, AnswersTheServersTextOnSuccessAndItsStatusOnFailure) {
  std::mutex mutex;
  std::vector<std::string> bodies;
  // The handlers run on the server's own threads, so the bodies they collect are guarded by the
  // mutex.
  TestHttpServer server([&](httplib::Server& s) {
    s.Post("/adapters/SyncAdapter2/syncData", [&](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        bodies.push_back(request.body);
      }
      // A non-ASCII reply checks that the response text comes back byte for byte.
      response.set_content("{\"note\":\"Zoë – 東京\"}", "application/json");
    });
    s.Post("/adapters/SyncAdapter2/broken", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      response.set_content("down", "text/plain");
    });
  });
  auto client = clientOn(server.url(), std::make_shared<CurlTransport>());
  const Value parameters = Value::array({"{\"a\": 1}"});

  Answered success = call("SyncAdapter2", "syncData", parameters, Value{{"timeout", 30000}}, client);
  EXPECT_EQ(success.successes, 1);
  EXPECT_EQ(success.response.responseText(), "{\"note\":\"Zoë – 東京\"}");
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    Value received;
    // Parsed back, the body the server received equals the parameter list exactly.
    ASSERT_TRUE(parseJSON(bodies[0], &received));
    EXPECT_EQ(received, parameters);
  }

  // A 500 reply goes to the failure callback as kHttpStatusError, which still carries the status
  // and the server's body.
  Answered failure = call("SyncAdapter2", "broken", parameters, Value::object(), client);
  ASSERT_EQ(failure.failures, 1);
  EXPECT_EQ(failure.error->code, kHttpStatusError);
  EXPECT_EQ(failure.response.status(), 500);
  EXPECT_EQ(failure.response.responseText(), "down");
}

}  // namespace
}  // namespace qv::test

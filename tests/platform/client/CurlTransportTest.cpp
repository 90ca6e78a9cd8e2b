// The libcurl transport against a real server on 127.0.0.1: what an answer or a failure turns into,
// what is refused before sending, the size limit, the worker bound, and the end of a transport with
// requests still queued.

#include "platform/client/CurlTransport.h"
#include "tests/platform/client/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <vector>

namespace qv::test {
namespace {

// A port bound on 127.0.0.1 that nobody listens on: connecting to it is refused at once, and no
// other test can take it while this object holds it.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A server whose "/slow" opens `entered` and answers once `release` is open, and whose "/quick"
// answers at once.
TestHttpServer slowAndQuickServer(std::shared_ptr<Gate> entered, std::shared_ptr<Gate> release) {
  return TestHttpServer([entered, release](httplib::Server& s) {
    s.Get("/slow", [entered, release](const httplib::Request&, httplib::Response& res) {
      entered->open();
      release->wait();
      res.set_content("slow done", "text/plain");
    });
    s.Get("/quick", [](const httplib::Request&, httplib::Response& res) { res.set_content("quick", "text/plain"); });
  });
}

HttpRequest request(std::string method, std::string url, std::optional<std::string> body = std::nullopt) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

class CurlTransportTest : public ::testing::Test {
 protected:
  std::unique_ptr<CurlTransport> makeTransport(std::size_t workers = 4, std::size_t maxResponseBytes = 64u << 20) {
    CurlTransport::Options options;
    options.workers = workers;
    options.maxResponseBytes = maxResponseBytes;
    options.loop = &loop;
    options.workInFlight = &work;
    return std::make_unique<CurlTransport>(options);
  }

  // Sends `r` and runs the loop until its completion; checks it came once, on the loop's thread.
  Outcome exchange(CurlTransport& transport, HttpRequest r) {
    auto outcome = std::make_shared<Outcome>();
    transport.perform(std::move(r), recordInto(outcome, loop));
    EXPECT_EQ(outcome->calls, 0) << "answered on the caller's thread";
    runUntil(loop, [&] { return outcome->calls > 0; });
    loop.runPending();  // a second completion would be queued by now
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_TRUE(outcome->onLoopThread);
    return *outcome;
  }

  MainLoop loop;
  WorkInFlight work;
};

TEST_F(CurlTransportTest, AnswersBecomeStatusAndBody) {
  std::atomic<int> targetHits{0};
  TestHttpServer server([&](httplib::Server& s) {
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    s.Get("/created", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_header("X-Mark", "m1");
      res.set_content("{}", "application/json");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    s.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("boom", "text/plain");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/target");
    });
    s.Get("/target", [&](const httplib::Request&, httplib::Response& res) {
      ++targetHits;
      res.set_content("followed", "text/plain");
    });
  });
  auto transport = makeTransport();

  struct Case {
    const char* path;
    long status;
    std::int64_t code;
    const char* description;
    const char* body;
  };
  const Case cases[] = {
      {"/ok", 200, 0, "", "hello"},
      {"/created", 201, 0, "", "{}"},
      {"/missing", 404, kHttpStatusError, "HTTP status 404", "nope"},
      {"/fail", 500, kHttpStatusError, "HTTP status 500", "boom"},
      {"/moved", 302, kHttpStatusError, "HTTP status 302", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome outcome = exchange(*transport, request("GET", server.url() + c.path));
    EXPECT_EQ(outcome.response.status, c.status);
    EXPECT_EQ(outcome.code(), c.code);
    EXPECT_EQ(outcome.description(), c.description);
    EXPECT_EQ(outcome.response.body, c.body);
    if (outcome.error) {
      EXPECT_EQ(outcome.error->domain, kHttpErrorDomain);
      EXPECT_EQ(outcome.error->userInfo.value("status", 0L), c.status);
    }
  }
  EXPECT_EQ(targetHits.load(), 0) << "a redirect was followed";

  Outcome created = exchange(*transport, request("GET", server.url() + "/created"));
  auto mark = std::find_if(created.response.headers.begin(), created.response.headers.end(),
                           [](const auto& h) { return h.first == "x-mark"; });
  ASSERT_NE(mark, created.response.headers.end()) << "header names are given in lower case";
  EXPECT_EQ(mark->second, "m1");
}

TEST_F(CurlTransportTest, MethodsCarryTheirBodiesAndNoOthers) {
  struct Seen {
    std::string method, body, contentLength, contentType;
    bool hasLength = false;
  };
  std::mutex mutex;
  Seen seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex);
    seen = {req.method, req.body, req.get_header_value("Content-Length"), req.get_header_value("Content-Type"),
            req.has_header("Content-Length")};
    res.set_content("done", "text/plain");
  };
  TestHttpServer server([&](httplib::Server& s) {
    s.Get("/r", record);
    s.Post("/r", record);
    s.Put("/r", record);
    s.Delete("/r", record);
  });
  auto transport = makeTransport();

  struct Case {
    const char* method;
    std::optional<std::string> body;
    bool hasLength;
    const char* length;
  };
  const Case cases[] = {
      {"GET", std::nullopt, false, ""},    {"POST", std::string(R"({"a":1})"), true, "7"},
      {"POST", std::nullopt, true, "0"},   {"PUT", std::string("xyz"), true, "3"},
      {"DELETE", std::nullopt, false, ""}, {"DELETE", std::string("[1]"), true, "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.body ? " with a body" : " without a body"));
    HttpRequest r = request(c.method, server.url() + "/r", c.body);
    if (c.body) r.headers.emplace_back("Content-Type", "application/json");
    Outcome outcome = exchange(*transport, std::move(r));
    EXPECT_FALSE(outcome.error) << outcome.description();
    EXPECT_EQ(outcome.response.body, "done");
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body.value_or(""));
    EXPECT_EQ(seen.hasLength, c.hasLength);
    EXPECT_EQ(seen.contentLength, c.length);
    EXPECT_EQ(seen.contentType, c.body ? "application/json" : "") << "libcurl's form type must not be added";
  }
}

TEST_F(CurlTransportTest, RefusesWhatMustNotBeSentOnTheLoop) {
  std::atomic<int> hits{0};
  TestHttpServer server([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content("", "text/plain");
    });
  });
  auto transport = makeTransport();

  struct Case {
    const char* name;
    HttpRequest request;
  };
  std::vector<Case> cases;
  cases.push_back({"a file URL", request("GET", "file:///etc/passwd")});
  cases.push_back({"an ftp URL", request("GET", "ftp://127.0.0.1/x")});
  cases.push_back({"no host", request("GET", "http:///x")});
  cases.push_back({"not a URL", request("GET", server.url() + "/a b")});
  cases.push_back({"an unknown method", request("PATCH", server.url() + "/x")});
  cases.push_back({"a header value with a line break", request("GET", server.url() + "/x")});
  cases.back().request.headers.emplace_back("X-A", "1\r\nX-Injected: 2");
  cases.push_back({"a header name with a colon", request("GET", server.url() + "/x")});
  cases.back().request.headers.emplace_back("X-A: 1", "2");
  cases.push_back({"an authorisation with a line break", request("GET", server.url() + "/x")});
  cases.back().request.authorization.emplace("Bearer t\nX-Injected: 2");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = exchange(*transport, std::move(c.request));
    EXPECT_EQ(outcome.code(), kHttpRefusedError);
    EXPECT_EQ(outcome.response.status, 0);
    EXPECT_FALSE(outcome.description().empty());
    EXPECT_EQ(outcome.description().find("Injected"), std::string::npos);
  }
  EXPECT_EQ(hits.load(), 0);
}

TEST_F(CurlTransportTest, UnreachableServerGivesLibcurlsTextWithoutQueryOrSecrets) {
  SilentPort port;
  auto transport = makeTransport();
  HttpRequest r = request("POST", "http://127.0.0.1:" + std::to_string(port.port()) + "/x?token=querysecret",
                          std::string("bodysecret"));
  r.headers.emplace_back("X-Key", "headersecret");
  r.authorization.emplace("Bearer authsecret");
  Outcome outcome = exchange(*transport, std::move(r));
  EXPECT_EQ(outcome.code(), kHttpTransportError);
  EXPECT_EQ(outcome.response.status, 0);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->userInfo.value("curlCode", 0), 7);  // could not connect
  std::string text = outcome.description();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST_F(CurlTransportTest, BodiesOverTheLimitAreRefusedWhole) {
  constexpr std::size_t kLimit = 1024;
  TestHttpServer server([&](httplib::Server& s) {
    s.Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
    });
    // Without a length up front, the limit can only be found while reading.
    s.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      auto size = std::stoul(req.matches[1]);
      res.set_chunked_content_provider("text/plain", [size](std::size_t, httplib::DataSink& sink) {
        std::string piece(100, 'y');
        for (std::size_t sent = 0; sent < size; sent += piece.size()) {
          if (!sink.write(piece.data(), std::min(piece.size(), size - sent))) return false;
        }
        sink.done();
        return true;
      });
    });
  });
  auto transport = makeTransport(2, kLimit);

  struct Case {
    std::string path;
    bool fits;
  };
  const Case cases[] = {
      {"/sized/1024", true},   {"/sized/1025", false},   {"/sized/100000", false},
      {"/chunked/1024", true}, {"/chunked/1025", false}, {"/chunked/100000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome outcome = exchange(*transport, request("GET", server.url() + c.path));
    if (c.fits) {
      EXPECT_FALSE(outcome.error) << outcome.description();
      EXPECT_EQ(outcome.response.body.size(), kLimit);
    } else {
      EXPECT_EQ(outcome.code(), kHttpTransportError);
      EXPECT_EQ(outcome.description(), "response too large");
      EXPECT_TRUE(outcome.response.body.empty());
    }
  }
}

TEST_F(CurlTransportTest, ManyRequestsShareTheWorkersAndEachCompletesOnce) {
  constexpr std::size_t kWorkers = 3;
  constexpr int kRequests = 500;
  std::mutex mutex;
  std::condition_variable changed;
  int active = 0, finished = 0, maxActive = 0, earlyArrivals = 0;
  bool giveUp = false;  // lets held handlers go when the test fails, so the server can stop
  TestHttpServer server([&](httplib::Server& s) {
    s.Get(R"(/n/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mutex);
      maxActive = std::max(maxActive, ++active);
      // Requests leave the queue in the order sent, and a worker takes the next only after its
      // exchange ended, so request n can only arrive once n - workers + 1 answers have gone out.
      // A pool with more workers than asked sends its extra requests while the first are held.
      if (finished < std::stoi(req.matches[1]) - static_cast<int>(kWorkers) + 1) ++earlyArrivals;
      changed.notify_all();
      // Holds each exchange until the pool is full (or no more requests can come), so that a pool
      // running fewer exchanges at once than it should never gets its batch through, and one running
      // more shows in maxActive or in earlyArrivals.
      changed.wait(lock,
                   [&] { return giveUp || active >= static_cast<int>(kWorkers) || finished + active == kRequests; });
      --active;
      ++finished;
      changed.notify_all();
      res.set_content(req.matches[1], "text/plain");
    });
  });
  auto transport = makeTransport(kWorkers);

  std::map<std::string, int> completions;
  int failures = 0, offLoop = 0;
  for (int i = 0; i < kRequests; ++i) {
    std::string id = std::to_string(i);
    transport->perform(request("GET", server.url() + "/n/" + id),
                       [&, id](HttpResponse response, std::optional<Error> error) {
                         ++completions[id];
                         if (error || response.body != id) ++failures;
                         if (!loop.isCurrent()) ++offLoop;
                       });
  }
  runUntil(loop, [&] { return completions.size() == static_cast<std::size_t>(kRequests); });
  {
    std::lock_guard<std::mutex> lock(mutex);
    giveUp = true;
  }
  changed.notify_all();
  loop.runPending();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(offLoop, 0);
  EXPECT_TRUE(std::all_of(completions.begin(), completions.end(), [](const auto& c) { return c.second == 1; }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(maxActive, static_cast<int>(kWorkers));
  EXPECT_EQ(earlyArrivals, 0);
}

TEST_F(CurlTransportTest, EndingTheTransportRefusesWaitingRequestsAndFinishesTheRunningOne) {
  auto entered = std::make_shared<Gate>();
  auto release = std::make_shared<Gate>();
  TestHttpServer server = slowAndQuickServer(entered, release);
  OpenOnExit openAtEnd{release};
  auto transport = makeTransport(1);

  auto slow = std::make_shared<Outcome>();
  auto first = std::make_shared<Outcome>();
  auto second = std::make_shared<Outcome>();
  transport->perform(request("GET", server.url() + "/slow"), recordInto(slow, loop));
  entered->wait();  // the one worker is now inside the slow exchange
  transport->perform(request("GET", server.url() + "/quick"), recordInto(first, loop));
  transport->perform(request("GET", server.url() + "/quick"), recordInto(second, loop));

  // The destructor waits for the running exchange; this thread lets it end only once both waiting
  // requests have been answered, which the destructor does before it waits.
  std::thread watcher([&] {
    loop.runUntil([&] { return first->calls > 0 && second->calls > 0; }, 30);
    release->open();
    loop.runUntil([&] { return slow->calls > 0; }, 30);
  });
  transport.reset();
  watcher.join();
  loop.runPending();

  for (const auto& [name, outcome] : {std::pair{"first waiting", first}, std::pair{"second waiting", second}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->code(), kHttpRefusedError);
    EXPECT_EQ(outcome->description(), "transport shut down");
  }
  EXPECT_EQ(slow->calls, 1);
  EXPECT_FALSE(slow->error) << slow->description();
  EXPECT_EQ(slow->response.body, "slow done");
}

// Whoever ends the run waits for the answers still to come by the work in flight: a request counts from
// perform() until its completion has run on the loop (a refusal already posted included), and one that
// waits for a worker has its time-out counted from when a worker takes it up.
TEST_F(CurlTransportTest, ACompletionSeesHowManyAnswersWaitBehindIt) {
  auto transport = makeTransport(1);
  EXPECT_EQ(transport->answersWaiting(), 0u);
  // Refused requests are answered on the loop like any other, without a worker.
  std::vector<std::size_t> seen;
  for (int i = 0; i < 3; ++i)
    transport->perform(request("PATCH", "http://127.0.0.1:9/"),
                       [&](HttpResponse, std::optional<Error>) { seen.push_back(transport->answersWaiting()); });
  EXPECT_EQ(transport->answersWaiting(), 3u);
  loop.runPending();
  EXPECT_EQ(seen, (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_EQ(transport->answersWaiting(), 0u);
}

TEST_F(CurlTransportTest, ARequestIsWorkInFlightUntilItsCompletionHasRun) {
  using namespace std::chrono_literals;
  using std::chrono::steady_clock;
  auto entered = std::make_shared<Gate>();
  auto release = std::make_shared<Gate>();
  TestHttpServer server = slowAndQuickServer(entered, release);
  OpenOnExit openAtEnd{release};
  auto transport = makeTransport(1);

  struct Seen {
    std::size_t counted = 0;  // pieces in flight while the completion ran
    WorkInFlight::TimePoint latest;
  };
  std::map<std::string, Seen> seen;
  auto note = [&](const std::string& name) {
    return [&, name](HttpResponse, std::optional<Error>) { seen[name] = {work.count(), *work.latestDeadline()}; };
  };
  HttpRequest slow = request("GET", server.url() + "/slow");
  slow.timeout = 10s;
  HttpRequest queued = request("GET", server.url() + "/quick");
  queued.timeout = 20s;
  transport->perform(std::move(slow), note("slow"));
  entered->wait();  // the one worker is inside the slow exchange
  transport->perform(std::move(queued), note("queued"));
  transport->perform(request("GET", "ftp://127.0.0.1/refused"), note("refused"));
  EXPECT_EQ(work.count(), 3u);

  loop.runPending();  // the refusal's answer
  ASSERT_EQ(seen.count("refused"), 1u);
  EXPECT_EQ(seen["refused"].counted, 3u);
  EXPECT_EQ(work.count(), 2u);

  const auto released = steady_clock::now();
  release->open();
  runUntil(loop, [&] { return seen.size() == 3; });
  EXPECT_EQ(seen["slow"].counted, 2u);
  EXPECT_EQ(seen["queued"].counted, 1u);
  EXPECT_GE(seen["queued"].latest, released + 20s);
  EXPECT_EQ(work.count(), 0u);
  EXPECT_FALSE(work.latestDeadline());
}

}  // namespace
}  // namespace qv::test

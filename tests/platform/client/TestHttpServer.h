#pragma once
// Test helpers of the client's HTTP tests: a server on 127.0.0.1 that the test scripts with its own
// routes, a gate a handler can wait at until the test opens it, and what one completion delivered.

#include "platform/client/HttpTransport.h"
#include "platform/foundation/MainLoop.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace qv::test {

// An httplib server on a port the system picks. Routes are set before it starts answering, since
// the server reads them unguarded from its own threads. The destructor stops it and waits for its
// threads, so every handler must be able to end by then (open its gate first).
class TestHttpServer {
 public:
  explicit TestHttpServer(const std::function<void(httplib::Server&)>& routes) {
    // One request per connection: stop() would otherwise wait on a client's idle connection.
    server_.set_keep_alive_max_count(1);
    server_.set_keep_alive_timeout(1);
    routes(server_);
    server_.Options("/test-server-ready", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing to a server whose accept loop has not begun yet, and the destructor would
    // then wait for ever; an answered request shows that the loop runs.
    httplib::Client client("127.0.0.1", port_);
    auto answer = client.Options("/test-server-ready");
    if (!answer || answer->status != 204) {
      server_.stop();
      thread_.join();
      throw std::runtime_error("test server does not answer");
    }
  }
  ~TestHttpServer() {
    server_.stop();
    thread_.join();
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Closed until open(); wait() blocks while it is closed.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Opens a gate when the scope ends, before a server declared earlier is stopped.
struct OpenOnExit {
  std::shared_ptr<Gate> gate;
  ~OpenOnExit() { gate->open(); }
};

// What the completions of one request delivered, and where.
struct Outcome {
  int calls = 0;
  bool onLoopThread = true;
  HttpResponse response;
  std::optional<Error> error;

  std::string description() const { return error ? error->localizedDescription() : std::string(); }
  std::int64_t code() const { return error ? error->code : 0; }
};

// A completion that records into *outcome, checking that it runs on `loop`'s thread.
inline HttpTransport::Completion recordInto(const std::shared_ptr<Outcome>& outcome, MainLoop& loop) {
  return [outcome, &loop](HttpResponse response, std::optional<Error> error) {
    ++outcome->calls;
    outcome->onLoopThread = outcome->onLoopThread && loop.isCurrent();
    outcome->response = std::move(response);
    outcome->error = std::move(error);
  };
}

// Runs `loop` until `done` holds; a generous bound only keeps a broken build from hanging.
inline void runUntil(MainLoop& loop, const std::function<bool()>& done) {
  ASSERT_TRUE(loop.runUntil(done, 30)) << "the completion never came";
}

}  // namespace qv::test

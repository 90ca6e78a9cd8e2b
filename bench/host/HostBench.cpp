// What the headless host adds to a call: the round trip of one request line through the host (read on
// its input thread, handed to the main loop, run, answer written) beside the same call dispatched in
// process (command queue, answer delivered on the main loop). Each case runs for a service that does
// not exist (answered status 2 by the shell) and for a service that answers at once.
//
// Run: build/bench/host/bench_host

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "platform/host/HeadlessHost.h"
#include "platform/runtime/ActionChannel.h"
#include "platform/shell/Plugin.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/ShellAppDelegate.h"
#include "platform/shell/WebView.h"
#include "platform/shell/WebViewController.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace qv {
namespace {

class EchoPlugin : public Plugin {
 public:
  EchoPlugin() {
    addAction("echo", [this](const CommandRecord& command) {
      commandDelegate()->sendPluginResult(PluginResult::ok(command.argumentAtIndex(0, Value())), command.callbackId());
    });
  }
};

// The host's input: the read end of a pipe the benchmark writes request lines into.
class PipeInput : public std::streambuf {
 public:
  explicit PipeInput(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  int fd_;
  char buffer_[4096];
};

// The host's output: counts the lines written, so the benchmark can wait for an answer.
class LineCounter : public std::streambuf {
 public:
  void waitFor(std::uint64_t lines) {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return lines_ >= lines; });
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == '\n') counted(1);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    std::uint64_t newlines = 0;
    for (std::streamsize i = 0; i < n; ++i) newlines += text[i] == '\n';
    if (newlines) counted(newlines);
    return n;
  }

 private:
  void counted(std::uint64_t n) {
    std::lock_guard lock(mutex_);
    lines_ += n;
    written_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable written_;
  std::uint64_t lines_ = 0;
};

class CountingWebView : public WebView {
 public:
  void loadRequest(const std::string&) override {}
  void deliverResult(const std::string&, const PluginResult&) override { ++delivered; }
  std::uint64_t delivered = 0;
};

// The shell's log line for an unknown service would otherwise go to standard error on every call.
class QuietLog {
 public:
  QuietLog() : previous_(DeviceLog::setSink([](const std::string&) {})) {}
  ~QuietLog() { DeviceLog::setSink(previous_); }

 private:
  DeviceLog::Sink previous_;
};

std::shared_ptr<WebViewController> makeController(PluginRegistry& registry) {
  registry.add<EchoPlugin>("EchoPlugin");
  ShellConfig config;
  config.setService("Echo", "EchoPlugin");
  auto controller = std::make_shared<WebViewController>();
  controller->setConfiguration(config);
  controller->setPluginRegistry(registry);
  return controller;
}

std::string callLine(const std::string& service) {
  return R"({"type":"call","callbackId":"b","service":")" + service + R"(","action":"echo","arguments":[1]})" "\n";
}

void BM_HostRoundTrip(benchmark::State& state, const std::string& service) {
  QuietLog quiet;
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  PipeInput inputBuffer(fds[0]);
  std::istream input(&inputBuffer);
  LineCounter outputBuffer;
  std::ostream output(&outputBuffer);

  PluginRegistry registry;
  auto delegate = std::make_shared<ShellAppDelegate>();
  delegate->setViewController(makeController(registry));
  ActionChannel channel(&MainLoop::main());
  Application application;
  HeadlessHost::Options options;
  options.input = &input;
  options.output = &output;
  options.actionChannel = &channel;
  options.application = &application;
  HeadlessHost host(options);
  std::thread mainThread([&] { host.run(delegate); });
  outputBuffer.waitFor(1);  // the web content has loaded

  const std::string line = callLine(service);
  std::uint64_t lines = 1;
  for (auto _ : state) {
    if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      state.SkipWithError("write failed");
      break;
    }
    outputBuffer.waitFor(++lines);
  }
  ::close(fds[1]);
  mainThread.join();
  ::close(fds[0]);
}

void BM_InProcessDispatch(benchmark::State& state, const std::string& service) {
  QuietLog quiet;
  PluginRegistry registry;
  auto controller = makeController(registry);
  auto webView = std::make_unique<CountingWebView>();
  CountingWebView* web = webView.get();
  controller->setWebView(std::move(webView));
  controller->view();
  const CommandRecord command("b", service, "echo", Value::array({1}));
  for (auto _ : state) {
    controller->commandQueue().execute(command);
    MainLoop::main().runPending();
  }
  if (web->delivered != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("answers were lost");
}

BENCHMARK_CAPTURE(BM_HostRoundTrip, unknown_service, std::string("NoSuchService"))->UseRealTime();
BENCHMARK_CAPTURE(BM_HostRoundTrip, echo, std::string("Echo"))->UseRealTime();
BENCHMARK_CAPTURE(BM_InProcessDispatch, unknown_service, std::string("NoSuchService"));
BENCHMARK_CAPTURE(BM_InProcessDispatch, echo, std::string("Echo"));

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();

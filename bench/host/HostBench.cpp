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
    target_ = lines;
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
  // Wakes the waiter only when its line has come, so a burst costs the benchmark one wake-up.
  void counted(std::uint64_t n) {
    std::lock_guard lock(mutex_);
    lines_ += n;
    if (lines_ >= target_) written_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable written_;
  std::uint64_t lines_ = 0;
  std::uint64_t target_ = 0;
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

// A host over a pipe, on a thread of its own that plays the main thread.
class PipedHost {
 public:
  PipedHost() {
    delegate_->setViewController(makeController(registry_));
    HeadlessHost::Options options;
    options.input = &input_;
    options.output = &output_;
    options.actionChannel = &channel_;
    options.application = &application_;
    host_ = std::make_unique<HeadlessHost>(options);
    mainThread_ = std::thread([this] { host_->run(delegate_); });
    waitForLines(1);  // the web content has loaded
  }
  // Ends the input, which ends the host's run.
  ~PipedHost() {
    ::close(pipe_.write);
    mainThread_.join();
    ::close(pipe_.read);
  }

  bool send(const std::string& lines) {
    return ::write(pipe_.write, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
  }
  // Waits until `more` further lines have been written since the last wait.
  void waitForLines(std::uint64_t more) { outputBuffer_.waitFor(seen_ += more); }

 private:
  struct Pipe {
    Pipe() {
      int fds[2];
      if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
      read = fds[0];
      write = fds[1];
    }
    int read;
    int write;
  };

  QuietLog quiet_;
  Pipe pipe_;
  PipeInput inputBuffer_{pipe_.read};
  std::istream input_{&inputBuffer_};
  LineCounter outputBuffer_;
  std::ostream output_{&outputBuffer_};
  std::uint64_t seen_ = 0;
  PluginRegistry registry_;
  std::shared_ptr<ShellAppDelegate> delegate_ = std::make_shared<ShellAppDelegate>();
  ActionChannel channel_{&MainLoop::main()};
  Application application_;
  std::unique_ptr<HeadlessHost> host_;
  std::thread mainThread_;
};

// One call at a time: the next line is sent once the answer to the last one has been written.
void BM_HostRoundTrip(benchmark::State& state, const std::string& service) {
  PipedHost host;
  const std::string line = callLine(service);
  for (auto _ : state) {
    if (!host.send(line)) {
      state.SkipWithError("write failed");
      break;
    }
    host.waitForLines(1);
  }
}

// Calls sent in bursts of 100 (as a page that starts several services at once does): time per call.
void BM_HostBurst(benchmark::State& state, const std::string& service) {
  constexpr int kBurst = 100;
  PipedHost host;
  std::string lines;
  for (int i = 0; i < kBurst; ++i) lines += callLine(service);
  for (auto _ : state) {
    if (!host.send(lines)) {
      state.SkipWithError("write failed");
      break;
    }
    host.waitForLines(kBurst);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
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
BENCHMARK_CAPTURE(BM_HostBurst, unknown_service, std::string("NoSuchService"))->UseRealTime();
BENCHMARK_CAPTURE(BM_HostBurst, echo, std::string("Echo"))->UseRealTime();
BENCHMARK_CAPTURE(BM_InProcessDispatch, unknown_service, std::string("NoSuchService"));
BENCHMARK_CAPTURE(BM_InProcessDispatch, echo, std::string("Echo"));

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();

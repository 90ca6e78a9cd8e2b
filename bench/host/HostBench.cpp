// What the headless host adds to a call: the round trip of one request line through the host (read on
// its input thread, handed to the main loop, run, answer written) beside the same call dispatched in
// process (command queue, answer delivered on the main loop). Each case runs for a service that does
// not exist (answered status 2 by the shell), for a service that answers at once, and for the API
// service's quote (a one-product quote and a household quote, as the web content sends them).
//
// Run from the build tree (the build's bundle holds QQ.sqlite) or with QUORVEX_BUNDLE set:
// build/bench/host/bench_host

#include "bench/rate_engine/QuoteRequests.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/FileDescriptorInput.h"
#include "platform/foundation/MainLoop.h"
#include "platform/host/HeadlessHost.h"
#include "platform/runtime/ActionChannel.h"
#include "platform/shell/Plugin.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/ShellAppDelegate.h"
#include "platform/shell/WebView.h"
#include "platform/shell/WebViewController.h"
#include "plugins/ZelmoraAPIPlugin.h"
#include "rateengine/RateEngine.h"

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

// The host's output: the write end of a pipe the benchmark reads the answers from, through a buffer of
// the size the program gives its standard output, so the host's writes reach the pipe as they would in
// the real program.
class PipeOutput : public std::streambuf {
 public:
  explicit PipeOutput(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* next = pbase();
    while (next < pptr()) {
      const ssize_t n = ::write(fd_, next, static_cast<std::size_t>(pptr() - next));
      if (n <= 0) return false;
      next += n;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return true;
  }
  int fd_;
  char buffer_[64 * 1024];
};

class CountingWebView : public WebView {
 public:
  void loadRequest(const std::string&) override {}
  void deliverResult(const std::string&, const PluginResult& result) override {
    ++delivered;
    lastStatus = result.statusCode();
  }
  std::uint64_t delivered = 0;
  int lastStatus = 0;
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
  registry.add<ZelmoraAPIPlugin>("ZelmoraAPIPlugin");
  ShellConfig config;
  config.setService("Echo", "EchoPlugin");
  config.setService("ZelmoraAPIPlugin", "ZelmoraAPIPlugin");
  auto controller = std::make_shared<WebViewController>();
  controller->setConfiguration(config);
  controller->setPluginRegistry(registry);
  return controller;
}

// One call as the web content makes it.
struct Call {
  std::string service;
  std::string action;
  Value arguments;
};

Call echoCall(const std::string& service) { return {service, "echo", Value::array({1})}; }

Call singleQuote() { return {"ZelmoraAPIPlugin", "getQuote", Value::array({bench::singleQuote()})}; }

// The demo page's quote.
Call householdQuote() { return {"ZelmoraAPIPlugin", "getQuote", Value::array({bench::householdQuote()})}; }

std::string callLine(const Call& call) {
  return jsonText(Value{{"type", "call"},
                        {"callbackId", "b"},
                        {"service", call.service},
                        {"action", call.action},
                        {"arguments", call.arguments}}) +
         "\n";
}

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

// A host over two pipes, on a thread of its own that plays the main thread; the benchmark plays the web
// content at the other ends.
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
  // Ends the input, which ends the host's run; whatever the host still writes is read and dropped.
  ~PipedHost() {
    ::close(in_.write);
    std::thread drain([this] {
      char buffer[4096];
      while (::read(out_.read, buffer, sizeof buffer) > 0) {
      }
    });
    mainThread_.join();
    ::close(out_.write);
    drain.join();
    ::close(in_.read);
    ::close(out_.read);
  }

  bool send(const std::string& lines) {
    return ::write(in_.write, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
  }
  // Reads the output until `more` further lines have come.
  bool waitForLines(std::int64_t more) {
    char buffer[65536];
    std::int64_t missing = more - surplus_;
    while (missing > 0) {
      const ssize_t n = ::read(out_.read, buffer, sizeof buffer);
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; ++i) missing -= buffer[i] == '\n';
    }
    surplus_ = -missing;
    return true;
  }

 private:
  QuietLog quiet_;
  Pipe in_;
  Pipe out_;
  FileDescriptorInput inputBuffer_{in_.read};  // as the program reads its standard input
  std::istream input_{&inputBuffer_};
  PipeOutput outputBuffer_{out_.write};
  std::ostream output_{&outputBuffer_};
  PluginRegistry registry_;
  std::shared_ptr<ShellAppDelegate> delegate_ = std::make_shared<ShellAppDelegate>();
  ActionChannel channel_{&MainLoop::main()};
  Application application_;
  std::unique_ptr<HeadlessHost> host_;
  std::thread mainThread_;
  std::int64_t surplus_ = 0;  // lines read past the last wait
};

// One call at a time: the next line is sent once the answer to the last one has been written.
void BM_HostRoundTrip(benchmark::State& state, const Call& call) {
  PipedHost host;
  const std::string line = callLine(call);
  for (auto _ : state) {
    if (!host.send(line)) {
      state.SkipWithError("write failed");
      break;
    }
    if (!host.waitForLines(1)) {
      state.SkipWithError("the host ended");
      break;
    }
  }
}

// Calls sent in bursts of 100 (as a page that starts several services at once does): time per call.
void BM_HostBurst(benchmark::State& state, const Call& call) {
  constexpr int kBurst = 100;
  PipedHost host;
  std::string lines;
  for (int i = 0; i < kBurst; ++i) lines += callLine(call);
  for (auto _ : state) {
    if (!host.send(lines)) {
      state.SkipWithError("write failed");
      break;
    }
    if (!host.waitForLines(kBurst)) {
      state.SkipWithError("the host ended");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

void BM_InProcessDispatch(benchmark::State& state, const Call& call) {
  QuietLog quiet;
  PluginRegistry registry;
  auto controller = makeController(registry);
  auto webView = std::make_unique<CountingWebView>();
  CountingWebView* web = webView.get();
  controller->setWebView(std::move(webView));
  controller->view();
  const CommandRecord command("b", call.service, call.action, call.arguments);
  for (auto _ : state) {
    controller->commandQueue().execute(command);
    MainLoop::main().runPending();
  }
  if (web->delivered != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("answers were lost");
  if (call.service != "NoSuchService" && web->lastStatus != 1) state.SkipWithError("the call did not answer OK");
}

// What writing a quote's answer line alone costs: its JSON text (the host writes every answer as a
// line of JSON; in process the answer is handed over as it is).
void BM_AnswerText(benchmark::State& state, const Call& call) {
  const Value answer = RateEngine().getQuote(call.arguments[0]);
  for (auto _ : state) benchmark::DoNotOptimize(jsonText(answer));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(jsonText(answer).size()));
}

BENCHMARK_CAPTURE(BM_HostRoundTrip, unknown_service, echoCall("NoSuchService"))->UseRealTime();
BENCHMARK_CAPTURE(BM_HostRoundTrip, echo, echoCall("Echo"))->UseRealTime();
BENCHMARK_CAPTURE(BM_HostRoundTrip, quote_single, singleQuote())->UseRealTime();
BENCHMARK_CAPTURE(BM_HostRoundTrip, quote_household, householdQuote())->UseRealTime();
BENCHMARK_CAPTURE(BM_HostBurst, unknown_service, echoCall("NoSuchService"))->UseRealTime();
BENCHMARK_CAPTURE(BM_HostBurst, echo, echoCall("Echo"))->UseRealTime();
BENCHMARK_CAPTURE(BM_HostBurst, quote_single, singleQuote())->UseRealTime();
BENCHMARK_CAPTURE(BM_HostBurst, quote_household, householdQuote())->UseRealTime();
BENCHMARK_CAPTURE(BM_InProcessDispatch, unknown_service, echoCall("NoSuchService"));
BENCHMARK_CAPTURE(BM_InProcessDispatch, echo, echoCall("Echo"));
BENCHMARK_CAPTURE(BM_InProcessDispatch, quote_single, singleQuote());
BENCHMARK_CAPTURE(BM_InProcessDispatch, quote_household, householdQuote());
BENCHMARK_CAPTURE(BM_AnswerText, quote_single, singleQuote());
BENCHMARK_CAPTURE(BM_AnswerText, quote_household, householdQuote());

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();

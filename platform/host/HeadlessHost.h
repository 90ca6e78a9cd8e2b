#pragma once
// The headless host: runs the app with the web view replaced by JSON lines (see HeadlessProtocol.h), so
// a script, a test or another program can play the web content.
//
// A reader thread reads the input; every line is handled on the main loop in input order, and every
// event is written from the main loop (handlers that run on the reader thread may write too; lines are
// never interleaved).

#include "platform/foundation/Value.h"
#include "platform/shell/Application.h"
#include "platform/shell/CommandRecord.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class ActionChannel;
class MainLoop;
class ShellAppDelegate;
class WebViewController;

class HeadlessHost : public ApplicationHost {
 public:
  struct Options {
    std::istream* input = nullptr;    // required
    std::ostream* output = nullptr;   // required
    // Human-readable transcript instead of bare JSON lines: each request echoed as "-> line", each event
    // as "<- line", comment lines passed through.
    bool transcript = false;
    MainLoop* mainLoop = nullptr;         // null: MainLoop::main()
    ActionChannel* actionChannel = nullptr;  // null: ActionChannel::shared()
    Application* application = nullptr;   // null: Application::shared()
    double settleSeconds = 10.0;          // how long end of input waits for work in flight at most
  };

  // Where a request handler runs.
  enum class HandlerThread { Main, Reader };
  // Handles one request; throwing InvalidArgumentException turns into an error event for the line.
  using Handler = std::function<void(const Value& request, int line)>;

  explicit HeadlessHost(Options options);
  ~HeadlessHost() override;

  // Adds (or replaces) the handler of a request type. Before run(). Reader handlers run on the input
  // thread as soon as their line is read, without waiting for the main loop: answers to a prompt that a
  // thread is blocked on go there.
  void addRequestHandler(const std::string& type, Handler handler, HandlerThread thread = HandlerThread::Main);

  // Runs on the input thread when the input has ended, before the host waits for the work in flight:
  // the place to close prompts that would otherwise hold that work until they time out.
  void setEndOfInputHandler(std::function<void()> handler) { endOfInput_ = std::move(handler); }

  // Installs the host and `delegate` in the application, launches it, runs the main loop until the end
  // of input, settles and shuts the app down. Returns the process exit code. Main thread.
  int run(std::shared_ptr<ShellAppDelegate> delegate);

  // Writes one event line. Any thread.
  void emit(const Value& event);

  // ApplicationHost
  std::unique_ptr<WebView> makeWebView(WebViewController& controller) override;
  void presentAlert(const Alert& alert) override;

 private:
  class LineWebView;
  struct PendingCall {
    CommandRecord command;
    int line;
  };

  void readInput();
  void handleLine(const std::string& text, int line);
  void dispatch(const Value& request, int line);
  void pageLoaded(WebViewController& controller, const std::string& url);
  void runCall(const Value& request, int line);
  void settle();
  void writeLine(const std::string& prefix, const std::string& text);
  void registerBuiltInHandlers();

  Options options_;
  MainLoop& loop_;
  ActionChannel& channel_;
  Application& application_;
  std::mutex outputMutex_;
  std::map<std::string, std::pair<Handler, HandlerThread>> handlers_;
  std::function<void()> endOfInput_;
  std::map<std::string, std::uint64_t> receivers_;  // receiver id -> channel id
  int nextReceiver_ = 1;
  WebViewController* controller_ = nullptr;  // once the web content has loaded
  std::vector<PendingCall> waiting_;
  std::uint64_t emitted_ = 0;
};

}  // namespace qv

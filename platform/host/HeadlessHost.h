#pragma once
// The headless host: runs the app with the web view replaced by JSON lines (see HeadlessProtocol.h), so
// a script, a test or another program can play the web content.
//
// A reader thread reads and parses the input and hands each line to the main loop once; the main loop
// handles the lines one at a time in input order, each behind the events the line before it caused at
// once. Every event is written whole, from whichever thread causes it (lines are never interleaved).
// Requests whose handler runs on the reader thread (answers to prompts that a blocked thread waits
// for) are handled there, once the lines before them have been handled or a short wait has passed.

#include "platform/foundation/Value.h"
#include "platform/host/HostProtocol.h"
#include "platform/shell/Application.h"
#include "platform/shell/CommandRecord.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class EventEditViewController;
class EventEditorScreen;
class MainLoop;
class ShellAppDelegate;
class WebViewController;
class WorkInFlight;

class HeadlessHost : public ApplicationHost {
 public:
  // The longest request line kept by default (64 MiB): room for any document the web content hands
  // over, while a line without end cannot make the host hold the whole input.
  static constexpr std::size_t kDefaultMaxLineBytes = std::size_t{64} << 20;

  struct Options {
    // Required. Read in blocks of what its buffer holds at once, so a line is taken as soon as its
    // newline has arrived and a long one costs a few reads: give a buffer that reads its source in
    // blocks (FileDescriptorInput for a descriptor; std::cin, while synchronised with C stdio, hands out
    // one byte per call).
    std::istream* input = nullptr;
    std::ostream* output = nullptr;   // required
    // Human-readable transcript instead of bare JSON lines: each request echoed as "-> line", each event
    // as "<- line", comment lines passed through. Lines that may carry a secret are never echoed, nor
    // lines that cannot be read (their length and refusal stand in for them).
    bool transcript = false;
    MainLoop* mainLoop = nullptr;         // null: MainLoop::main()
    ActionChannel* actionChannel = nullptr;  // null: ActionChannel::shared()
    Application* application = nullptr;   // null: Application::shared()
    // The screen whose event editors the host shows as "eventEditor" events and finishes on
    // "eventEditorReply" lines; null: EventEditorScreen::shared().
    std::shared_ptr<EventEditorScreen> eventEditors;
    // How long end of input waits for the app's own work (background blocks, answers on their way) to
    // settle; each time exchanges with servers end, their answers get this long again.
    double settleSeconds = 10.0;
    // Work away from the main loop whose answers are still to come (exchanges with servers): end of
    // input waits for it, each piece at most until its own time-out has passed. Null:
    // WorkInFlight::shared(), where the back-end client's transport counts its requests.
    WorkInFlight* workInFlight = nullptr;
    // A longer input line is not kept: it is skipped up to its end and answered with an error event.
    std::size_t maxLineBytes = kDefaultMaxLineBytes;
    // Secret arguments and calls: see HostProtocol::Options. In the transcript a secret call's line is
    // withheld and its answers show their status without the message; the JSON-lines output still
    // carries them whole, since that is the web content's own channel.
    std::vector<std::string> secretArgumentNames = HostProtocol::Options().secretArgumentNames;
    std::vector<HostProtocol::CallName> secretCalls = HostProtocol::Options().secretCalls;
  };

  // Exit codes of run().
  static constexpr int kExitOK = 0;
  static constexpr int kExitStartUpFailed = 1;

  // Request kinds and their fields, as HostProtocol defines them. A Reader kind's handler runs on the
  // input thread (below).
  using HandlerThread = HostProtocol::HandlerThread;
  using FieldType = HostProtocol::FieldType;
  using Field = HostProtocol::Field;
  using RequestKind = HostProtocol::RequestKind;
  using Handler = HostProtocol::Handler;

  // Throws InvalidArgumentException when the input or the output is missing.
  explicit HeadlessHost(Options options);
  ~HeadlessHost() override;

  // Adds (or replaces) the handler of a request type. Before run(). Reader handlers run on the input
  // thread without waiting for the main loop's turn: answers to a prompt that a thread is blocked on go
  // there, and must never call into the app.
  void addRequestHandler(const std::string& type, RequestKind kind, Handler handler);

  // Runs on the input thread when the input has ended, before the host waits for the work in flight:
  // the place to close prompts that would otherwise hold that work until they time out.
  void setEndOfInputHandler(std::function<void()> handler) { endOfInput_ = std::move(handler); }

  // Installs the host and `delegate` in the application, launches it, runs the main loop until the end
  // of input, settles (writes the answers still due: of background work, and of exchanges with servers
  // within their time-outs; see Options) and shuts the app down. Returns the process exit code:
  // kExitStartUpFailed when the delegate's start-up failed (the web content never loaded), else kExitOK.
  // Main thread, once.
  int run(std::shared_ptr<ShellAppDelegate> delegate);

  // Writes one event line. An event that JSON cannot carry (a NaN, a text that is not UTF-8) is
  // replaced by an error event naming its type. Any thread.
  void emit(const Value& event);

  // ApplicationHost
  std::unique_ptr<WebView> makeWebView(WebViewController& controller) override;
  void presentAlert(const Alert& alert) override;

 private:
  // One input line on its way from the reader to the main loop.
  struct InputLine {
    int number = 0;
    std::string text;
    bool comment = false;
    bool parsed = false;
    bool confidential = false;
    bool end = false;  // the input has ended: stop the loop
    bool tooLong = false;  // longer than Options::maxLineBytes; its text was not kept
    Value request;
  };
  void readInput();
  void enqueue(InputLine line);
  void handleNextLine();
  bool waitForEarlierLines(double seconds);
  // Hands the line's request on (what it carries goes to the request's handler).
  void handleLine(InputLine& line);
  void settle();
  void writeLine(const std::string& prefix, const std::string& text);
  void writeEvent(const std::string& text);
  // The event editor: shown and closed as events, finished by reply lines (main thread).
  void watchEventEditors(bool watch);
  void replyToEventEditor(std::int64_t id, const std::string& action, int line);
  void finishEventEditor(EventEditViewController& editor, const std::string& action, int line);

  Options options_;
  MainLoop& loop_;
  Application& application_;
  WorkInFlight& workInFlight_;
  std::mutex outputMutex_;
  HostProtocol protocol_;
  std::function<void()> endOfInput_;

  // Lines read but not yet handled; guarded by inputMutex_.
  std::mutex inputMutex_;
  std::condition_variable inputChanged_;
  std::deque<InputLine> lines_;
  bool handlerPosted_ = false;  // a handleNextLine() is on the main loop
  bool handling_ = false;       // the main loop is inside a line

  std::uint64_t emitted_ = 0;  // guarded by outputMutex_

  // Main thread only: replies that came before their editor was shown, by editor id, in input order.
  struct HeldEditorReply {
    std::string action;
    int line = 0;
  };
  std::shared_ptr<EventEditorScreen> eventEditors_;
  std::map<std::int64_t, std::deque<HeldEditorReply>> heldEditorReplies_;
};

}  // namespace qv

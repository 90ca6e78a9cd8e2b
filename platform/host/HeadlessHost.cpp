#include "platform/host/HeadlessHost.h"

#include "platform/device/calendar/EventDateText.h"
#include "platform/device/calendar/EventEditViewController.h"
#include "platform/device/calendar/EventEditorScreen.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/host/HeadlessProtocol.h"
#include "platform/shell/ShellAppDelegate.h"
#include "platform/shell/WebViewController.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <istream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace qv {

namespace {

// Blanks around a line go; the text stays where it is unless it starts with one.
void trimInPlace(std::string& text) {
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return text.clear();
  text.erase(end + 1);
  text.erase(0, text.find_first_not_of(" \t\r\n"));
}

// How long the reader lets the main loop catch up before it handles a line itself or reads further.
constexpr double kLineSettleSeconds = 2.0;
// How many lines the reader may read ahead of the main loop before it waits.
constexpr std::size_t kMaxLinesAhead = 64;

// What the transcript shows and the error event says for a line that may carry a secret.
constexpr const char* kWithheldEcho = "(a line that may carry a secret; not shown)";
constexpr const char* kOverlongEcho = "(a line too long to keep; not shown)";

// Splits the input into lines as it arrives, one block at a time: a block is what the stream's buffer
// holds at once (see Options::input), so a line can be handed on as soon as its newline is there.
class LineReader {
 public:
  enum class Read { Line, TooLong, End };

  LineReader(std::istream& in, std::size_t max) : in_(in), max_(max) {}

  // The next line, without its newline, in `line`, keeping at most `max` bytes: the rest of a longer
  // line is read and dropped, and TooLong leaves `line` empty. A last line needs no newline. End at end of
  // input with nothing read.
  Read next(std::string& line) {
    line.clear();
    bool any = false;
    bool tooLong = false;
    for (;;) {
      if (begin_ == end_ && !fill()) break;
      any = true;
      const char* start = block_.data() + begin_;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
      const std::size_t piece = newline ? static_cast<std::size_t>(newline - start) : end_ - begin_;
      if (!tooLong && piece > max_ - line.size()) {
        tooLong = true;
        line.clear();
        line.shrink_to_fit();
      }
      if (!tooLong) line.append(start, piece);
      begin_ += newline ? piece + 1 : piece;
      if (newline) break;
    }
    if (!any) return Read::End;
    return tooLong ? Read::TooLong : Read::Line;
  }

 private:
  // The next block of the input; false at its end. Waits only until some input is there.
  bool fill() {
    std::streambuf* buffer = in_.rdbuf();
    if (!buffer || std::char_traits<char>::eq_int_type(buffer->sgetc(), std::char_traits<char>::eof())) {
      in_.setstate(std::ios::eofbit);
      return false;
    }
    // At least the byte just seen; a buffer that cannot tell what it holds gives one byte at a time.
    const std::streamsize held = std::max<std::streamsize>(buffer->in_avail(), 1);
    const std::streamsize got =
        buffer->sgetn(block_.data(), std::min<std::streamsize>(held, static_cast<std::streamsize>(block_.size())));
    begin_ = 0;
    end_ = static_cast<std::size_t>(std::max<std::streamsize>(got, 0));
    return end_ > 0;
  }

  std::istream& in_;
  const std::size_t max_;
  std::vector<char> block_ = std::vector<char>(std::size_t{64} << 10);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

bool isComment(const std::string& line) { return line.rfind("#", 0) == 0 || line.rfind("//", 0) == 0; }

HostProtocol::Options protocolOptions(const HeadlessHost::Options& options,
                                      std::function<void(const std::string&)> sink) {
  HostProtocol::Options protocol;
  protocol.sink = std::move(sink);
  protocol.mainLoop = options.mainLoop;
  protocol.actionChannel = options.actionChannel;
  protocol.application = options.application;
  protocol.secretArgumentNames = options.secretArgumentNames;
  protocol.secretCalls = options.secretCalls;
  protocol.withholdSecretAnswers = options.transcript;
  return protocol;
}

}  // namespace

HeadlessHost::HeadlessHost(Options options)
    : options_(options),
      loop_(options.mainLoop ? *options.mainLoop : MainLoop::main()),
      application_(options.application ? *options.application : Application::shared()),
      workInFlight_(options.workInFlight ? *options.workInFlight : WorkInFlight::shared()),
      protocol_(protocolOptions(options, [this](const std::string& text) { writeEvent(text); })),
      eventEditors_(options.eventEditors ? options.eventEditors : EventEditorScreen::shared()) {
  if (!options_.input || !options_.output) throw InvalidArgumentException("the headless host needs an input and an output");
  protocol_.registerPageRequests();
  protocol_.registerSystemRequests();
  using T = FieldType;
  protocol_.addRequestHandler(headless::kEventEditorReply, {{{"id", T::Integer, true}, {"action", T::Text, true}}},
                              [this](const Value& request, int line) {
                                replyToEventEditor(request["id"].get<std::int64_t>(),
                                                   request["action"].get<std::string>(), line);
                              });
}

HeadlessHost::~HeadlessHost() {
  if (application_.host() == this) application_.setHost(nullptr);
}

void HeadlessHost::addRequestHandler(const std::string& type, RequestKind kind, Handler handler) {
  protocol_.addRequestHandler(type, std::move(kind), std::move(handler));
}

void HeadlessHost::writeLine(const std::string& prefix, const std::string& text) {
  std::lock_guard lock(outputMutex_);
  (*options_.output) << prefix << text << '\n';
  options_.output->flush();
}

void HeadlessHost::writeEvent(const std::string& text) {
  std::lock_guard lock(outputMutex_);
  if (options_.transcript) (*options_.output) << "<- ";
  (*options_.output) << text << '\n';
  options_.output->flush();
  ++emitted_;
}

void HeadlessHost::emit(const Value& event) { protocol_.emit(event); }

std::unique_ptr<WebView> HeadlessHost::makeWebView(WebViewController& controller) {
  return protocol_.makeWebView(controller,
                               [this](const std::string& url) { emit(Value{{"type", headless::kLoadEvent}, {"url", url}}); });
}

void HeadlessHost::presentAlert(const Alert& alert) {
  Value event = Value::object();
  event["type"] = headless::kAlertEvent;
  event["title"] = alert.title;
  event["message"] = alert.message;
  event["buttons"] = alert.buttons;
  emit(event);
}

void HeadlessHost::watchEventEditors(bool watch) {
  if (!watch) {
    eventEditors_->setObserver({});
    return;
  }
  EventEditorScreen::Observer observer;
  observer.presented = [this](const std::shared_ptr<EventEditViewController>& editor) {
    const CalendarEvent& event = editor->event();
    Value shown{{"type", headless::kEventEditorEvent},
                {"id", editor->editorId()},
                {"title", event.title},
                {"startDate", EventDateText::format(event.startDate)},
                {"endDate", EventDateText::format(event.endDate)}};
    if (event.location) shown["location"] = *event.location;
    emit(shown);
    const std::int64_t id = editor->editorId();
    if (heldEditorReplies_.count(id)) {
      // Once the code that shows the editor has finished its own turn.
      loop_.post([this, id] {
        auto held = heldEditorReplies_.find(id);
        if (held == heldEditorReplies_.end()) return;
        std::deque<HeldEditorReply> replies = std::move(held->second);
        heldEditorReplies_.erase(held);
        for (const HeldEditorReply& reply : replies) replyToEventEditor(id, reply.action, reply.line);
      });
    }
  };
  observer.dismissed = [this](const std::shared_ptr<EventEditViewController>& editor) {
    Value closed{{"type", headless::kEventEditorClosedEvent}, {"id", editor->editorId()}};
    const bool saved = editor->finishedWith() == EventEditViewController::Action::Saved;
    closed["action"] = saved ? "save" : "cancel";
    if (saved) closed["eventIdentifier"] = editor->event().eventIdentifier;
    emit(closed);
  };
  eventEditors_->setObserver(std::move(observer));
}

void HeadlessHost::replyToEventEditor(std::int64_t id, const std::string& action, int line) {
  if (action != "save" && action != "cancel") {
    protocol_.emitError(line, "unknown event editor action \"" + action + "\" (expected \"save\" or \"cancel\")");
    return;
  }
  // Replies to one editor are used in input order, also when earlier ones are still held.
  auto held = heldEditorReplies_.find(id);
  if (held != heldEditorReplies_.end()) {
    held->second.push_back({action, line});
    return;
  }
  std::shared_ptr<EventEditViewController> editor = eventEditors_->presented();
  if (editor && editor->editorId() == id) return finishEventEditor(*editor, action, line);
  // Editors are numbered in the order they are shown, so a script may answer one before its request
  // has been checked and access granted; the reply waits for it.
  if (id > eventEditors_->lastEditorId()) {
    heldEditorReplies_[id].push_back({action, line});
    return;
  }
  protocol_.emitError(line, "event editor " + std::to_string(id) + " is not open");
}

void HeadlessHost::finishEventEditor(EventEditViewController& editor, const std::string& action, int line) {
  if (action == "cancel") return editor.cancel();
  Error error;
  if (!editor.save(&error)) {
    protocol_.emitError(line, "event editor " + std::to_string(editor.editorId()) +
                        " did not save: " + error.localizedDescription() + " It is still open.");
  }
}

void HeadlessHost::handleLine(InputLine& line) {
  if (line.comment) return writeLine("", line.text);
  if (line.tooLong) {
    if (options_.transcript) writeLine("-> ", kOverlongEcho);
    return protocol_.emitError(line.number, "the line is longer than " + std::to_string(options_.maxLineBytes) +
                                                " bytes; it was skipped");
  }
  if (!line.parsed) {
    // A line that cannot be read tells nothing sure of what it carries (a secret call cut short, a password
    // cut inside a character), so the transcript shows only its length and why it was refused.
    const HostProtocol::Refusal refusal = HostProtocol::refusalOf(line.text);
    if (options_.transcript) {
      writeLine("-> ", "(a line of " + std::to_string(line.text.size()) + " bytes that could not be read; not shown: " +
                           refusal.reason + ")");
    }
    return protocol_.refuse(line.number, refusal);
  }
  if (options_.transcript) writeLine("-> ", line.confidential ? kWithheldEcho : line.text);
  protocol_.handleRequest(line.text, std::move(line.request), line.number, line.confidential);
}

void HeadlessHost::enqueue(InputLine line) {
  bool post = false;
  {
    std::unique_lock lock(inputMutex_);
    // Reading ahead is bounded so that a long input does not pile up ahead of the app; the wait is
    // bounded too, since a main loop blocked on a prompt needs the reader to reach the answer.
    inputChanged_.wait_for(lock, std::chrono::duration<double>(kLineSettleSeconds),
                           [this] { return lines_.size() < kMaxLinesAhead; });
    lines_.push_back(std::move(line));
    if (!handlerPosted_) {
      handlerPosted_ = true;
      post = true;
    }
  }
  if (post) loop_.post([this] { handleNextLine(); });
}

void HeadlessHost::handleNextLine() {
  InputLine line;
  {
    std::lock_guard lock(inputMutex_);
    line = std::move(lines_.front());
    lines_.pop_front();
    handling_ = true;
  }
  inputChanged_.notify_all();
  if (line.end) {
    loop_.stop();
  } else {
    try {
      handleLine(line);
    } catch (const std::exception& e) {
      DeviceLog::write(std::string("HeadlessHost: line ") + std::to_string(line.number) + " failed: " + e.what());
    }
  }
  bool more;
  {
    std::lock_guard lock(inputMutex_);
    handling_ = false;
    more = !lines_.empty();
    handlerPosted_ = more;
  }
  inputChanged_.notify_all();
  // Posted behind the answers this line's actions have just sent, so they are written before the next
  // line is handled.
  if (more) loop_.post([this] { handleNextLine(); });
}

bool HeadlessHost::waitForEarlierLines(double seconds) {
  std::unique_lock lock(inputMutex_);
  return inputChanged_.wait_for(lock, std::chrono::duration<double>(seconds),
                                [this] { return lines_.empty() && !handling_; });
}

void HeadlessHost::readInput() {
  LineReader reader(*options_.input, options_.maxLineBytes);
  int number = 0;
  for (;;) {
    InputLine line;
    const LineReader::Read read = reader.next(line.text);
    if (read == LineReader::Read::End) break;
    line.number = ++number;
    if (read == LineReader::Read::TooLong) {
      line.tooLong = true;
      enqueue(std::move(line));
      continue;
    }
    trimInPlace(line.text);
    if (line.text.empty() || isComment(line.text)) {
      if (!options_.transcript) continue;
      line.comment = true;
      enqueue(std::move(line));
      continue;
    }
    line.parsed = parseJSON(line.text, &line.request);
    line.confidential = protocol_.isConfidential(line.text, line.parsed ? &line.request : nullptr);
    if (line.parsed && line.request.is_object()) {
      auto type = line.request.find("type");
      const RequestKind* kind =
          type != line.request.end() && type->is_string() ? protocol_.requestKind(type->get<std::string>()) : nullptr;
      if (kind && kind->thread == HandlerThread::Reader) {
        // Earlier lines first, so that a prompt they raise is out before its answer is handed over. The
        // wait is bounded: the main loop may itself be blocked on this very answer.
        waitForEarlierLines(kLineSettleSeconds);
        try {
          handleLine(line);
        } catch (const std::exception& e) {
          DeviceLog::write(std::string("HeadlessHost: line ") + std::to_string(line.number) + " failed: " + e.what());
        }
        continue;
      }
    }
    enqueue(std::move(line));
  }
  waitForEarlierLines(kLineSettleSeconds);
  if (endOfInput_) endOfInput_();
  InputLine end;
  end.end = true;
  enqueue(std::move(end));
}

void HeadlessHost::settle() {
  using Clock = std::chrono::steady_clock;
  const auto settleTime =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.settleSeconds));
  auto deadline = Clock::now() + settleTime;
  int quietRounds = 0;
  while (Clock::now() < deadline && quietRounds < 3) {
    // Exchanges with servers answer on the main loop: it runs until they have, or until the last of them
    // is past its time-out.
    if (workInFlight_.awaitOn(loop_)) {
      // What their answers set going gets the usual time to settle.
      deadline = Clock::now() + settleTime;
      quietRounds = 0;
    }
    std::uint64_t before;
    {
      std::lock_guard lock(outputMutex_);
      before = emitted_;
    }
    BackgroundQueue::shared().drain();
    loop_.runPending();
    WebViewController* controller = protocol_.controller();
    bool idle = !controller || controller->shellCommandDelegate().isIdle();
    std::uint64_t after;
    {
      std::lock_guard lock(outputMutex_);
      after = emitted_;
    }
    quietRounds = (idle && after == before && !workInFlight_.isAwaited()) ? quietRounds + 1 : 0;
    if (!idle) std::this_thread::yield();
  }
}

int HeadlessHost::run(std::shared_ptr<ShellAppDelegate> delegate) {
  application_.setHost(this);
  application_.setDelegate(delegate);
  application_.finishLaunching(Value::object());

  watchEventEditors(true);
  std::thread reader([this] { readInput(); });
  loop_.run();
  reader.join();
  settle();
  watchEventEditors(false);
  for (const auto& [id, replies] : heldEditorReplies_) {
    for (const HeldEditorReply& reply : replies) {
      protocol_.emitError(reply.line, "event editor " + std::to_string(id) + " was never shown; the reply was not used");
    }
  }
  heldEditorReplies_.clear();

  protocol_.finish();
  const bool failed = delegate && delegate->didFailToLaunch();

  application_.willTerminate();
  // The controller (and with it every plug-in) goes with the delegate; it waits for background work.
  application_.setDelegate(nullptr);
  delegate.reset();
  loop_.runPending();
  application_.setHost(nullptr);
  return failed ? kExitStartUpFailed : kExitOK;
}

}  // namespace qv

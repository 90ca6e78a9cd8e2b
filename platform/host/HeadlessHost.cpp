#include "platform/host/HeadlessHost.h"

#include "platform/device/calendar/EventDateText.h"
#include "platform/device/calendar/EventEditViewController.h"
#include "platform/device/calendar/EventEditorScreen.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/URL.h"
#include "platform/host/HeadlessProtocol.h"
#include "platform/runtime/ActionChannel.h"
#include "platform/shell/ShellAppDelegate.h"
#include "platform/shell/WebView.h"
#include "platform/shell/WebViewController.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <istream>
#include <ostream>
#include <thread>

namespace qv {

namespace {

std::string trimmed(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// How long the reader lets the main loop catch up before it handles a line itself or reads further.
constexpr double kLineSettleSeconds = 2.0;
// How many lines the reader may read ahead of the main loop before it waits.
constexpr std::size_t kMaxLinesAhead = 64;

// What the transcript shows and the error event says for a line that may carry a secret.
constexpr const char* kWithheldEcho = "(a line that may carry a secret; not shown)";
constexpr const char* kWithheldMessage = "(an answer that may carry a secret; not shown)";
constexpr const char* kWithheldRefusal = "a line that may carry a secret was refused; it is not repeated here";
constexpr const char* kNotJSON = "not valid JSON";
constexpr const char* kOverlongEcho = "(a line too long to keep; not shown)";

// Reads one line into `line` (without its newline), keeping at most `max` bytes: the rest of a longer
// line is read and dropped. False at end of input with nothing read.
enum class LineRead { Line, TooLong, End };
LineRead readBoundedLine(std::istream& in, std::string& line, std::size_t max) {
  line.clear();
  bool any = false;
  bool tooLong = false;
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      break;
    }
    any = true;
    if (c == '\n') break;
    if (line.size() < max) {
      line.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  if (!any) return LineRead::End;
  if (tooLong) line.clear();
  return tooLong ? LineRead::TooLong : LineRead::Line;
}

bool isComment(const std::string& line) { return line.rfind("#", 0) == 0 || line.rfind("//", 0) == 0; }

using FieldType = HeadlessHost::FieldType;

bool fits(const Value& value, FieldType type) {
  switch (type) {
    case FieldType::Text: return value.is_string();
    case FieldType::Boolean: return value.is_boolean();
    case FieldType::Integer: return value.is_number_integer();
    case FieldType::Number: return value.is_number();
    case FieldType::TextOrNumber: return value.is_string() || value.is_number();
    case FieldType::Array: return value.is_array();
    case FieldType::Object: return value.is_object();
    case FieldType::Any: return true;
  }
  return false;
}

const char* kindName(FieldType type) {
  switch (type) {
    case FieldType::Text: return "a text";
    case FieldType::Boolean: return "a boolean";
    case FieldType::Integer: return "an integer";
    case FieldType::Number: return "a number";
    case FieldType::TextOrNumber: return "a text or a number";
    case FieldType::Array: return "an array";
    case FieldType::Object: return "an object";
    case FieldType::Any: return "a value";
  }
  return "a value";
}

// Why `request` (an object with a "type" text) does not fit `kind`; empty when it does.
std::string misfit(const std::string& type, const HeadlessHost::RequestKind& kind, const Value& request) {
  for (const auto& [key, value] : request.items()) {
    if (key == "type") continue;
    bool known = false;
    for (const auto& field : kind.fields) known = known || field.name == key;
    if (!known) return "unknown field \"" + key + "\" in a " + type + " request; it was not run";
  }
  for (const auto& field : kind.fields) {
    auto it = request.find(field.name);
    if (it == request.end() || it->is_null()) {
      if (field.required) return "a " + type + " request needs \"" + field.name + "\" as " + kindName(field.type);
      continue;
    }
    if (!fits(*it, field.type))
      return "\"" + field.name + "\" of a " + type + " request must be " + kindName(field.type);
  }
  return "";
}

std::optional<std::string> optionalText(const Value& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The web view of a controller, as JSON lines.
class HeadlessHost::LineWebView : public WebView {
 public:
  LineWebView(HeadlessHost& host, WebViewController& controller) : host_(host), controller_(controller) {}

  void loadRequest(const std::string& url) override { host_.pageLoaded(controller_, url); }

  void deliverResult(const std::string& callbackId, const PluginResult& result) override {
    OpenCallback callback = host_.callbackForAnswer(callbackId, !result.keepCallback());
    const Value& id = callback.id;
    std::string text;
    try {
      Value answer = event(id, result);
      if (callback.secret && host_.options_.transcript) answer["message"] = kWithheldMessage;
      text = jsonText(answer);
    } catch (const Exception& e) {
      // The web content is still owed its answer: a lost one would leave its callback waiting for good.
      PluginResult failed =
          PluginResult::errorDictionary(CommandStatus::Error, "the answer could not be written as JSON: " + e.reason());
      failed.setKeepCallback(result.keepCallback());
      text = jsonText(event(id, failed));
    }
    host_.writeEvent(text);
  }

 private:
  static Value event(const Value& callbackId, const PluginResult& result) {
    Value event = Value::object();
    event["type"] = headless::kResultEvent;
    event["callbackId"] = callbackId;
    event["status"] = result.statusCode();
    event["statusText"] = commandStatusText(result.status());
    event["message"] = result.message();
    event["keepCallback"] = result.keepCallback();
    return event;
  }

  HeadlessHost& host_;
  WebViewController& controller_;
};

HeadlessHost::HeadlessHost(Options options)
    : options_(options),
      loop_(options.mainLoop ? *options.mainLoop : MainLoop::main()),
      channel_(options.actionChannel ? *options.actionChannel : ActionChannel::shared()),
      application_(options.application ? *options.application : Application::shared()),
      eventEditors_(options.eventEditors ? options.eventEditors : EventEditorScreen::shared()) {
  if (!options_.input || !options_.output) throw InvalidArgumentException("the headless host needs an input and an output");
  for (const std::string& name : options_.secretArgumentNames) confidentialMarkers_.push_back(lowered(name));
  registerBuiltInHandlers();
}

HeadlessHost::~HeadlessHost() {
  for (const auto& [id, channelId] : receivers_) channel_.removeReceiver(channelId);
  if (application_.host() == this) application_.setHost(nullptr);
}

void HeadlessHost::addRequestHandler(const std::string& type, RequestKind kind, Handler handler) {
  if (kind.confidential) confidentialMarkers_.push_back(lowered(type));
  for (const Field& field : kind.fields) {
    if (field.secret) confidentialMarkers_.push_back(lowered(field.name));
  }
  handlers_[type] = {std::move(kind), std::move(handler)};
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

void HeadlessHost::emit(const Value& event) {
  std::string text;
  try {
    text = jsonText(event);
  } catch (const Exception& e) {
    Value error = Value::object();
    error["type"] = headless::kErrorEvent;
    auto type = event.find("type");
    std::string name = type != event.end() && type->is_string() ? type->get<std::string>() : "unknown";
    error["reason"] = "an event (" + name + ") that JSON cannot carry was not written: " + e.reason();
    try {
      text = jsonText(error);
    } catch (const Exception&) {
      text = jsonText(
          Value{{"type", headless::kErrorEvent}, {"reason", "an event that JSON cannot carry was not written"}});
    }
  }
  writeEvent(text);
}

void HeadlessHost::emitError(int line, const std::string& reason, const Value* callbackId) {
  Value event = Value::object();
  event["type"] = headless::kErrorEvent;
  event["line"] = line;
  if (callbackId) event["callbackId"] = *callbackId;
  event["reason"] = reason;
  emit(event);
}

std::unique_ptr<WebView> HeadlessHost::makeWebView(WebViewController& controller) {
  return std::make_unique<LineWebView>(*this, controller);
}

void HeadlessHost::presentAlert(const Alert& alert) {
  Value event = Value::object();
  event["type"] = headless::kAlertEvent;
  event["title"] = alert.title;
  event["message"] = alert.message;
  event["buttons"] = alert.buttons;
  emit(event);
}

void HeadlessHost::pageLoaded(WebViewController& controller, const std::string& url) {
  controller_ = &controller;
  emit(Value{{"type", headless::kLoadEvent}, {"url", url}});
  // The controller is still loading its view; the waiting calls run once it has finished.
  loop_.post([this] { runWaitingCalls(); });
}

void HeadlessHost::runWaitingCalls() {
  std::vector<PendingCall> calls;
  calls.swap(waiting_);
  for (const PendingCall& call : calls) execute(call);
}

void HeadlessHost::execute(const PendingCall& call) {
  const std::string& key = call.command.callbackId();
  // The shell keeps one open call per callback id: a second one would take the first one's answer and
  // leave itself unanswered, so it is refused instead.
  if (controller_->shellCommandDelegate().isCallbackOpen(key)) {
    emitError(call.line, "the callbackId " + key + " belongs to a call that is still open; this call was not run",
              &call.callbackId);
    return;
  }
  callbackIds_[key].push_back({call.callbackId, call.secret});
  controller_->commandQueue().execute(call.command);
}

HeadlessHost::OpenCallback HeadlessHost::callbackForAnswer(const std::string& key, bool last) {
  auto it = callbackIds_.find(key);
  if (it == callbackIds_.end() || it->second.empty()) return {key, false};
  OpenCallback callback = it->second.front();
  if (last) {
    it->second.pop_front();
    if (it->second.empty()) callbackIds_.erase(it);
  }
  return callback;
}

bool HeadlessHost::isSecretCall(const Value& request) const {
  auto service = request.find("service");
  auto action = request.find("action");
  if (service == request.end() || action == request.end() || !service->is_string() || !action->is_string())
    return false;
  for (const Options::CallName& call : options_.secretCalls) {
    if (*service == call.service && *action == call.action) return true;
  }
  return false;
}

void HeadlessHost::runCall(const Value& request, int line) {
  const Value& id = request["callbackId"];
  // A number and the text of the same digits name one callback in the shell; the answers carry the id
  // back as the call gave it.
  std::string key = id.is_string() ? id.get<std::string>() : jsonText(id);
  auto arguments = request.find("arguments");
  PendingCall call{CommandRecord(std::move(key), request["service"].get<std::string>(),
                                 request["action"].get<std::string>(),
                                 arguments != request.end() ? *arguments : Value::array()),
                   id, line, isSecretCall(request)};
  // Calls keep their input order: while earlier calls wait for the page, later ones wait behind them.
  if (!controller_ || !waiting_.empty()) {
    waiting_.push_back(std::move(call));
    if (controller_ && waiting_.size() == 1) loop_.post([this] { runWaitingCalls(); });
    return;
  }
  execute(call);
}

void HeadlessHost::registerBuiltInHandlers() {
  using T = FieldType;
  addRequestHandler(headless::kCall,
                    {{{"callbackId", T::TextOrNumber, true},
                      {"service", T::Text, true},
                      {"action", T::Text, true},
                      {"arguments", T::Array}}},
                    [this](const Value& request, int line) { runCall(request, line); });

  addRequestHandler(headless::kAddActionReceiver, {{{"id", T::Text}, {"tag", T::Text}}},
                    [this](const Value& request, int) {
                      std::string id = optionalText(request, "id").value_or(std::string("r").append(std::to_string(nextReceiver_)));
                      ++nextReceiver_;
                      if (receivers_.count(id))
                        throw InvalidArgumentException("an action receiver " + id + " is already registered");
                      std::optional<std::string> tag = optionalText(request, "tag");
                      receivers_[id] = channel_.addReceiver(
                          [this, id](const Action& action) {
                            Value event = Value::object();
                            event["type"] = headless::kActionEvent;
                            event["receiver"] = id;
                            event["name"] = action.name;
                            event["data"] = action.data;
                            if (action.tag) event["tag"] = *action.tag;
                            emit(event);
                          },
                          tag);
                    });

  addRequestHandler(headless::kRemoveActionReceiver, {{{"id", T::Text, true}}}, [this](const Value& request, int) {
    std::string id = request["id"].get<std::string>();
    auto it = receivers_.find(id);
    if (it == receivers_.end()) throw InvalidArgumentException("no action receiver " + id);
    channel_.removeReceiver(it->second);
    receivers_.erase(it);
  });

  addRequestHandler(headless::kOpenURL,
                    {{{"url", T::Text, true},
                      {"legacy", T::Boolean},
                      {"sourceApplication", T::Text},
                      {"annotation", T::Any},
                      {"options", T::Object}}},
                    [this](const Value& request, int) {
                      std::string text = request["url"].get<std::string>();
                      std::optional<URL> url = URL::parse(text);
                      if (!url) throw InvalidArgumentException("not a URL: " + text);
                      auto legacy = request.find("legacy");
                      auto options = request.find("options");
                      bool handled =
                          legacy != request.end() && legacy->is_boolean() && legacy->get<bool>()
                              ? application_.openURLLegacy(url, optionalText(request, "sourceApplication").value_or(""),
                                                           request.value("annotation", Value()))
                              : application_.openURL(*url, options != request.end() && options->is_object()
                                                               ? *options
                                                               : Value::object());
                      emit(Value{{"type", headless::kOpenURL}, {"url", text}, {"handled", handled}});
                    });

  addRequestHandler(headless::kContinueUserActivity, {{{"webpageURL", T::Text}, {"activityType", T::Text}}},
                    [this](const Value& request, int) {
                      UserActivity activity;
                      activity.activityType =
                          optionalText(request, "activityType").value_or(UserActivity::kTypeBrowsingWeb);
                      std::optional<std::string> page = optionalText(request, "webpageURL");
                      if (page) {
                        activity.webpageURL = URL::parse(*page);
                        if (!activity.webpageURL) throw InvalidArgumentException("not a URL: " + *page);
                      }
                      bool handled = application_.continueUserActivity(activity);
                      Value event{{"type", headless::kContinueUserActivity}};
                      event["webpageURL"] = page ? Value(*page) : Value();
                      event["handled"] = handled;
                      emit(event);
                    });

  addRequestHandler(headless::kLifecycle, {{{"event", T::Text, true}}}, [this](const Value& request, int) {
    std::string event = request["event"].get<std::string>();
    if (event == "willResignActive") application_.willResignActive();
    else if (event == "didEnterBackground") application_.didEnterBackground();
    else if (event == "willEnterForeground") application_.willEnterForeground();
    else if (event == "didBecomeActive") application_.didBecomeActive();
    else if (event == "willTerminate") application_.willTerminate();
    else throw InvalidArgumentException("unknown life-cycle event " + event);
  });

  addRequestHandler(headless::kEventEditorReply, {{{"id", T::Integer, true}, {"action", T::Text, true}}},
                    [this](const Value& request, int line) {
                      replyToEventEditor(request["id"].get<std::int64_t>(), request["action"].get<std::string>(),
                                         line);
                    });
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
    emitError(line, "unknown event editor action \"" + action + "\" (expected \"save\" or \"cancel\")");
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
  emitError(line, "event editor " + std::to_string(id) + " is not open");
}

void HeadlessHost::finishEventEditor(EventEditViewController& editor, const std::string& action, int line) {
  if (action == "cancel") return editor.cancel();
  Error error;
  if (!editor.save(&error)) {
    emitError(line, "event editor " + std::to_string(editor.editorId()) +
                        " did not save: " + error.localizedDescription() + " It is still open.");
  }
}

bool HeadlessHost::isConfidential(const InputLine& line) const {
  if (confidentialMarkers_.empty()) return false;
  auto mentions = [this](const std::string& text) {
    std::string lower = lowered(text);
    for (const std::string& marker : confidentialMarkers_) {
      if (lower.find(marker) != std::string::npos) return true;
    }
    return false;
  };
  if (mentions(line.text)) return true;
  // Escapes (\u0070asscode) hide a name from the raw text but not from the parsed request, at any
  // depth (a call's arguments). The parser bounds the depth; the walk keeps its own stack.
  if (line.parsed && line.request.is_object()) {
    auto type = line.request.find("type");
    if (type != line.request.end() && type->is_string() && mentions(type->get<std::string>())) return true;
    std::vector<const Value*> pending{&line.request};
    while (!pending.empty()) {
      const Value* value = pending.back();
      pending.pop_back();
      if (value->is_object()) {
        for (auto it = value->begin(); it != value->end(); ++it) {
          if (mentions(it.key())) return true;
          pending.push_back(&it.value());
        }
      } else if (value->is_array()) {
        for (const Value& element : *value) pending.push_back(&element);
      }
    }
  }
  return false;
}

void HeadlessHost::dispatch(const Value& request, int line, bool confidential) {
  auto refuse = [&](const std::string& reason) { emitError(line, confidential ? kWithheldRefusal : reason); };
  const std::string& type = request.find("type")->get_ref<const std::string&>();
  auto it = handlers_.find(type);
  if (it == handlers_.end()) return refuse("unknown request type " + type);
  std::string problem = misfit(type, it->second.kind, request);
  if (!problem.empty()) return refuse(problem);
  try {
    it->second.handler(request, line);
  } catch (const Exception& e) {
    refuse(e.reason());
  } catch (const std::exception& e) {
    refuse(e.what());
  }
}

void HeadlessHost::handleLine(const InputLine& line) {
  if (line.comment) return writeLine("", line.text);
  if (line.tooLong) {
    if (options_.transcript) writeLine("-> ", kOverlongEcho);
    return emitError(line.number, "the line is longer than " + std::to_string(options_.maxLineBytes) +
                                      " bytes; it was skipped");
  }
  if (options_.transcript) writeLine("-> ", line.confidential ? kWithheldEcho : line.text);
  if (!line.parsed) return emitError(line.number, kNotJSON);
  const Value& request = line.request;
  auto type = request.is_object() ? request.find("type") : request.end();
  if (!request.is_object() || type == request.end() || !type->is_string()) {
    return emitError(line.number, "a request must be an object with a \"type\" text");
  }
  dispatch(request, line.number, line.confidential);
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
  std::string raw;
  int number = 0;
  for (;;) {
    const LineRead read = readBoundedLine(*options_.input, raw, options_.maxLineBytes);
    if (read == LineRead::End) break;
    InputLine line;
    line.number = ++number;
    if (read == LineRead::TooLong) {
      line.tooLong = true;
      enqueue(std::move(line));
      continue;
    }
    line.text = trimmed(raw);
    if (line.text.empty() || isComment(line.text)) {
      if (!options_.transcript) continue;
      line.comment = true;
      enqueue(std::move(line));
      continue;
    }
    line.parsed = parseJSON(line.text, &line.request);
    line.confidential = isConfidential(line) || (line.parsed && line.request.is_object() && isSecretCall(line.request));
    if (line.parsed && line.request.is_object()) {
      auto type = line.request.find("type");
      auto it = type != line.request.end() && type->is_string() ? handlers_.find(type->get<std::string>())
                                                                : handlers_.end();
      if (it != handlers_.end() && it->second.kind.thread == HandlerThread::Reader) {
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
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(options_.settleSeconds));
  int quietRounds = 0;
  while (Clock::now() < deadline && quietRounds < 3) {
    std::uint64_t before;
    {
      std::lock_guard lock(outputMutex_);
      before = emitted_;
    }
    BackgroundQueue::shared().drain();
    loop_.runPending();
    bool idle = !controller_ || controller_->shellCommandDelegate().isIdle();
    std::uint64_t after;
    {
      std::lock_guard lock(outputMutex_);
      after = emitted_;
    }
    quietRounds = (idle && after == before) ? quietRounds + 1 : 0;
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
      emitError(reply.line, "event editor " + std::to_string(id) + " was never shown; the reply was not used");
    }
  }
  heldEditorReplies_.clear();

  for (const PendingCall& call : waiting_) {
    emitError(call.line, "the web content never loaded; the call was not run", &call.callbackId);
  }
  waiting_.clear();
  const bool failed = delegate && delegate->didFailToLaunch();

  application_.willTerminate();
  for (const auto& [id, channelId] : receivers_) channel_.removeReceiver(channelId);
  receivers_.clear();
  // The controller (and with it every plug-in) goes with the delegate; it waits for background work.
  controller_ = nullptr;
  application_.setDelegate(nullptr);
  delegate.reset();
  loop_.runPending();
  application_.setHost(nullptr);
  return failed ? kExitStartUpFailed : kExitOK;
}

}  // namespace qv

#include "platform/host/HeadlessHost.h"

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

// How long the reader waits for one line's immediate effects before reading on.
constexpr double kLineSettleSeconds = 2.0;

struct LineDone {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void signal() {
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_all();
  }
  void waitFor(double seconds) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done; });
  }
};

bool isComment(const std::string& line) { return line.rfind("#", 0) == 0 || line.rfind("//", 0) == 0; }

std::string requiredText(const Value& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) {
    throw InvalidArgumentException(std::string("the request needs \"") + key + "\" as a text");
  }
  return it->get<std::string>();
}

std::optional<std::string> optionalText(const Value& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw InvalidArgumentException(std::string("\"") + key + "\" must be a text");
  return it->get<std::string>();
}

}  // namespace

// The web view of a controller, as JSON lines.
class HeadlessHost::LineWebView : public WebView {
 public:
  LineWebView(HeadlessHost& host, WebViewController& controller) : host_(host), controller_(controller) {}

  void loadRequest(const std::string& url) override { host_.pageLoaded(controller_, url); }

  void deliverResult(const std::string& callbackId, const PluginResult& result) override {
    Value event = Value::object();
    event["type"] = headless::kResultEvent;
    event["callbackId"] = callbackId;
    event["status"] = result.statusCode();
    event["statusText"] = commandStatusText(result.status());
    event["message"] = result.message();
    event["keepCallback"] = result.keepCallback();
    host_.emit(event);
  }

 private:
  HeadlessHost& host_;
  WebViewController& controller_;
};

HeadlessHost::HeadlessHost(Options options)
    : options_(options),
      loop_(options.mainLoop ? *options.mainLoop : MainLoop::main()),
      channel_(options.actionChannel ? *options.actionChannel : ActionChannel::shared()),
      application_(options.application ? *options.application : Application::shared()) {
  if (!options_.input || !options_.output) throw InvalidArgumentException("the headless host needs an input and an output");
  registerBuiltInHandlers();
}

HeadlessHost::~HeadlessHost() {
  for (const auto& [id, channelId] : receivers_) channel_.removeReceiver(channelId);
  if (application_.host() == this) application_.setHost(nullptr);
}

void HeadlessHost::addRequestHandler(const std::string& type, Handler handler, HandlerThread thread) {
  handlers_[type] = {std::move(handler), thread};
}

void HeadlessHost::writeLine(const std::string& prefix, const std::string& text) {
  std::lock_guard lock(outputMutex_);
  (*options_.output) << prefix << text << '\n';
  options_.output->flush();
}

void HeadlessHost::emit(const Value& event) {
  writeLine(options_.transcript ? "<- " : "", jsonText(event));
  std::lock_guard lock(outputMutex_);
  ++emitted_;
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
  loop_.post([this] {
    std::vector<PendingCall> calls;
    calls.swap(waiting_);
    for (const PendingCall& call : calls) controller_->commandQueue().execute(call.command);
  });
}

void HeadlessHost::runCall(const Value& request, int line) {
  CommandRecord command = CommandRecord::fromJSON(request);
  // Calls keep their input order: while earlier calls wait for the page, later ones wait behind them.
  if (!controller_ || !waiting_.empty()) {
    waiting_.push_back({std::move(command), line});
    if (controller_ && waiting_.size() == 1) {
      loop_.post([this] {
        std::vector<PendingCall> calls;
        calls.swap(waiting_);
        for (const PendingCall& call : calls) controller_->commandQueue().execute(call.command);
      });
    }
    return;
  }
  controller_->commandQueue().execute(command);
}

void HeadlessHost::registerBuiltInHandlers() {
  addRequestHandler(headless::kCall, [this](const Value& request, int line) { runCall(request, line); });

  addRequestHandler(headless::kAddActionReceiver, [this](const Value& request, int) {
    std::string id = optionalText(request, "id").value_or(std::string("r").append(std::to_string(nextReceiver_)));
    ++nextReceiver_;
    if (receivers_.count(id)) throw InvalidArgumentException("an action receiver " + id + " is already registered");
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

  addRequestHandler(headless::kRemoveActionReceiver, [this](const Value& request, int) {
    std::string id = requiredText(request, "id");
    auto it = receivers_.find(id);
    if (it == receivers_.end()) throw InvalidArgumentException("no action receiver " + id);
    channel_.removeReceiver(it->second);
    receivers_.erase(it);
  });

  addRequestHandler(headless::kOpenURL, [this](const Value& request, int) {
    std::string text = requiredText(request, "url");
    std::optional<URL> url = URL::parse(text);
    if (!url) throw InvalidArgumentException("not a URL: " + text);
    bool legacy = request.value("legacy", false);
    bool handled = legacy ? application_.openURLLegacy(url, optionalText(request, "sourceApplication").value_or(""),
                                                       request.value("annotation", Value()))
                          : application_.openURL(*url, request.value("options", Value::object()));
    emit(Value{{"type", headless::kOpenURL}, {"url", text}, {"handled", handled}});
  });

  addRequestHandler(headless::kContinueUserActivity, [this](const Value& request, int) {
    UserActivity activity;
    activity.activityType = optionalText(request, "activityType").value_or(UserActivity::kTypeBrowsingWeb);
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

  addRequestHandler(headless::kLifecycle, [this](const Value& request, int) {
    std::string event = requiredText(request, "event");
    if (event == "willResignActive") application_.willResignActive();
    else if (event == "didEnterBackground") application_.didEnterBackground();
    else if (event == "willEnterForeground") application_.willEnterForeground();
    else if (event == "didBecomeActive") application_.didBecomeActive();
    else if (event == "willTerminate") application_.willTerminate();
    else throw InvalidArgumentException("unknown life-cycle event " + event);
  });
}

void HeadlessHost::dispatch(const Value& request, int line) {
  auto fail = [&](const std::string& reason) {
    emit(Value{{"type", headless::kErrorEvent}, {"line", line}, {"reason", reason}});
  };
  auto it = handlers_.find(request["type"].get<std::string>());
  if (it == handlers_.end()) return fail("unknown request type " + request["type"].get<std::string>());
  try {
    it->second.first(request, line);
  } catch (const Exception& e) {
    fail(e.reason());
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void HeadlessHost::handleLine(const std::string& text, int line) {
  if (options_.transcript) writeLine("-> ", text);
  Value request;
  if (!parseJSON(text, &request)) {
    emit(Value{{"type", headless::kErrorEvent}, {"line", line}, {"reason", "not valid JSON"}});
    return;
  }
  if (!request.is_object() || !request.contains("type") || !request["type"].is_string()) {
    emit(Value{{"type", headless::kErrorEvent}, {"line", line}, {"reason", "a request must be an object with a \"type\" text"}});
    return;
  }
  dispatch(request, line);
}

void HeadlessHost::readInput() {
  std::string raw;
  int line = 0;
  while (std::getline(*options_.input, raw)) {
    ++line;
    std::string text = trimmed(raw);
    if (text.empty() || isComment(text)) {
      if (options_.transcript) loop_.post([this, text] { writeLine("", text); });
      continue;
    }
    // Handlers that must not wait for the main loop (answers to prompts a background thread is
    // blocked on) run here.
    Value request;
    if (parseJSON(text, &request) && request.is_object() && request.contains("type") && request["type"].is_string()) {
      auto it = handlers_.find(request["type"].get<std::string>());
      if (it != handlers_.end() && it->second.second == HandlerThread::Reader) {
        if (options_.transcript) {
          // A prompt's answer carries the passcode: never echo it.
          Value shown = request;
          if (shown.contains("passcode")) shown["passcode"] = "(hidden)";
          writeLine("-> ", shown.contains("passcode") ? jsonText(shown) : text);
        }
        dispatch(request, line);
        continue;
      }
    }
    // Lock-step: the next line is read once this one and what it set off on the main loop (actions,
    // answers of synchronous actions) have run, so each request's events follow it. The wait is bounded
    // so that a main loop blocked on a later input line cannot stall the reader.
    auto done = std::make_shared<LineDone>();
    loop_.post([this, text, line, done] {
      handleLine(text, line);
      loop_.post([done] { done->signal(); });
    });
    done->waitFor(kLineSettleSeconds);
  }
  if (endOfInput_) endOfInput_();
  loop_.post([this] { loop_.stop(); });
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

  std::thread reader([this] { readInput(); });
  loop_.run();
  reader.join();
  settle();

  for (const PendingCall& call : waiting_) {
    emit(Value{{"type", headless::kErrorEvent},
               {"line", call.line},
               {"callbackId", call.command.callbackId()},
               {"reason", "the web content never loaded; the call was not run"}});
  }
  waiting_.clear();

  application_.willTerminate();
  for (const auto& [id, channelId] : receivers_) channel_.removeReceiver(channelId);
  receivers_.clear();
  // The controller (and with it every plug-in) goes with the delegate; it waits for background work.
  controller_ = nullptr;
  application_.setDelegate(nullptr);
  delegate.reset();
  loop_.runPending();
  application_.setHost(nullptr);
  return 0;
}

}  // namespace qv

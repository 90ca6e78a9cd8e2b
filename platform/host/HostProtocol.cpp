#include "platform/host/HostProtocol.h"

#include "platform/foundation/Codec.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/URL.h"
#include "platform/host/HeadlessProtocol.h"
#include "platform/runtime/ActionChannel.h"
#include "platform/shell/Application.h"
#include "platform/shell/ShellConfig.h"
#include "platform/shell/WebView.h"
#include "platform/shell/WebViewController.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

namespace qv {

namespace {

constexpr const char* kWithheldMessage = "(an answer that may carry a secret; not shown)";
constexpr const char* kWithheldRefusal = "a line that may carry a secret was refused; it is not repeated here";
constexpr const char* kNotJSON = "not valid JSON";
constexpr const char* kCallbackIdUnreadable = "its callbackId could not be read as it was written";
constexpr const char* kNumberIdUnreadable =
    "the callbackId could not be read as it was written: a number comes back as JSON writes it (1e2 as 100.0, "
    "-0 as 0, an integer beyond 64 bits rounded); the request was not run";
constexpr const char* kLoneSurrogate =
    "not valid JSON: a text in it holds half of a UTF-16 surrogate pair (an escape from \\ud800 to \\udfff "
    "without its other half), which is no character";

using FieldType = HostProtocol::FieldType;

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
std::string misfit(const std::string& type, const HostProtocol::RequestKind& kind, const Value& request) {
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

// A callbackId as a call may give it (a text or a number), else null.
const Value* callbackIdOf(const Value& request) {
  if (!request.is_object()) return nullptr;
  auto id = request.find("callbackId");
  return id != request.end() && (id->is_string() || id->is_number()) ? &*id : nullptr;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
long escapedUnit(const std::string& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// `text` with every escape of a lone UTF-16 surrogate (a high half not followed by a low one, or a low
// half on its own) replaced by the escape of U+FFFD, the same length; *found tells whether there was one.
// Only the search for a refused line's callbackId reads the result: the request itself is never run with
// a character it did not hold.
std::string withLoneSurrogatesReplaced(const std::string& text, bool* found) {
  std::string out = text;
  bool inText = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (!inText) {
      inText = c == '"';
      continue;
    }
    if (c == '"') {
      inText = false;
      continue;
    }
    if (c != '\\') continue;
    const long unit = escapedUnit(out, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // the escaped character, whichever it is
      continue;
    }
    const long next = unit <= 0xDBFF ? escapedUnit(out, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      i += 11;  // a whole pair
      continue;
    }
    out.replace(i, 6, "\\ufffd");
    *found = true;
    i += 5;
  }
  return out;
}

// Reads a JSON text up to its first fault (or its end) for the "callbackId" members of its top-level
// object, keeping the last (the one a parse keeps) when it is a text or a number, with the number of
// scalar tokens (texts, member names, numbers, true, false, null) before it, so that scalarToken() can
// find how it was written.
class CallbackIdScanner : public nlohmann::json_sax<Value> {
 public:
  bool null() override { return scalar(nullptr); }
  bool boolean(bool value) override { return scalar(value); }
  bool number_integer(number_integer_t value) override { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
  bool string(string_t& value) override { return scalar(value); }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    ++tokens_;
    idNext_ = depth_ == 1 && name == "callbackId";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  const std::optional<Value>& id() const { return id_; }
  std::size_t idToken() const { return idToken_; }

 private:
  template <typename T>
  bool scalar(T&& value) {
    const std::size_t token = tokens_++;
    if (!idNext_) return true;
    idNext_ = false;
    Value id(std::forward<T>(value));
    if (id.is_string() || id.is_number()) {
      id_ = std::move(id);
      idToken_ = token;
    } else {
      id_.reset();
    }
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0 && !object) return false;  // not a request
    if (idNext_) {                              // a callbackId that is no id
      idNext_ = false;
      id_.reset();
    }
    // A text nested deeper than any request may be is not searched further.
    return ++depth_ <= kMaxValueDepth;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::size_t tokens_ = 0;
  bool idNext_ = false;
  std::optional<Value> id_;
  std::size_t idToken_ = 0;
};

bool isJSONBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isJSONPunctuation(char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ','; }

// Where scalar token `index` (counted from 0 as CallbackIdScanner counts them) of a JSON text starts and
// ends. The text must be well formed up to the end of that token, as it is when a parse has reached it.
std::pair<std::size_t, std::size_t> scalarToken(const std::string& text, std::size_t index) {
  std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte order mark, which the parser skips
  for (std::size_t count = 0; at < text.size(); ++count) {
    while (at < text.size() && (isJSONBlank(text[at]) || isJSONPunctuation(text[at]))) ++at;
    std::size_t end = at;
    if (end < text.size() && text[end] == '"') {
      for (++end; end < text.size() && text[end] != '"'; ++end) {
        if (text[end] == '\\') ++end;  // the escaped character, a quote included
      }
      end = std::min(end + 1, text.size());
    } else {
      while (end < text.size() && !isJSONBlank(text[end]) && !isJSONPunctuation(text[end]) && text[end] != '"') ++end;
    }
    if (count == index) return {at, end};
    at = end;
  }
  return {text.size(), text.size()};
}

// The callbackId a request text shows (see HostProtocol::refusalOf), read from `readable`: the text itself,
// or its copy with lone surrogates replaced (the same tokens at the same places).
struct ShownCallbackId {
  std::optional<Value> id;  // the id, when every event can carry it as the text wrote it
  bool unreadable = false;  // the text shows an id that would come back changed
};
ShownCallbackId callbackIdShown(const std::string& text, const std::string& readable) {
  CallbackIdScanner scanner;
  Value::sax_parse(readable, &scanner);
  ShownCallbackId shown;
  if (!scanner.id()) return shown;
  const auto [begin, end] = scalarToken(readable, scanner.idToken());
  const std::string_view written = std::string_view(text).substr(begin, end - begin);
  const Value& id = *scanner.id();
  // A text comes back as the characters it holds, however they were escaped, so none of them may stand in
  // for half a surrogate pair; a number comes back as JSON writes it.
  const bool asWritten =
      id.is_string() ? written == std::string_view(readable).substr(begin, end - begin) : written == id.dump();
  if (asWritten) {
    shown.id = id;
  } else {
    shown.unreadable = true;
  }
  return shown;
}

// Whether a parsed request's callbackId comes back as `text` wrote it. A parsed text holds no lone
// surrogate, so a text id always does; so does an integer other than 0, which JSON writes one way only.
bool comesBackAsWritten(const std::string& text, const Value& id) {
  if (id.is_string()) return true;
  if (id.is_number_integer() && id != 0) return true;
  return callbackIdShown(text, text).id.has_value();
}

Value resultEvent(const Value& callbackId, const PluginResult& result) {
  Value event = Value::object();
  event["type"] = headless::kResultEvent;
  event["callbackId"] = callbackId;
  event["status"] = result.statusCode();
  event["statusText"] = commandStatusText(result.status());
  event["message"] = result.message();
  event["keepCallback"] = result.keepCallback();
  return event;
}

}  // namespace

// The web view of a controller, as protocol events.
class HostProtocol::ProtocolWebView : public WebView {
 public:
  ProtocolWebView(HostProtocol& protocol, WebViewController& controller, std::function<void(const std::string&)> load)
      : protocol_(protocol), controller_(controller), load_(std::move(load)) {}

  void loadRequest(const std::string& url) override {
    protocol_.pageLoaded(controller_);
    if (load_) load_(url);
  }

  void deliverResult(const std::string& callbackId, const PluginResult& result) override {
    protocol_.deliverResult(callbackId, result);
  }

 private:
  HostProtocol& protocol_;
  WebViewController& controller_;
  std::function<void(const std::string&)> load_;
};

HostProtocol::HostProtocol(Options options)
    : options_(std::move(options)),
      loop_(options_.mainLoop ? *options_.mainLoop : MainLoop::main()),
      channel_(options_.actionChannel ? *options_.actionChannel : ActionChannel::shared()),
      application_(options_.application ? *options_.application : Application::shared()) {
  if (!options_.sink) throw InvalidArgumentException("the host protocol needs a sink for its events");
  for (const std::string& name : options_.secretArgumentNames) confidentialMarkers_.push_back(asciiLowercase(name));
}

HostProtocol::~HostProtocol() {
  for (const auto& [id, channelId] : receivers_) channel_.removeReceiver(channelId);
}

void HostProtocol::addRequestHandler(const std::string& type, RequestKind kind, Handler handler) {
  if (kind.confidential) confidentialMarkers_.push_back(asciiLowercase(type));
  for (const Field& field : kind.fields) {
    if (field.secret) confidentialMarkers_.push_back(asciiLowercase(field.name));
  }
  handlers_[type] = {std::move(kind), std::move(handler)};
}

const HostProtocol::RequestKind* HostProtocol::requestKind(const std::string& type) const {
  auto it = handlers_.find(type);
  return it == handlers_.end() ? nullptr : &it->second.kind;
}

void HostProtocol::emit(const Value& event) {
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
  options_.sink(text);
}

void HostProtocol::emitError(int line, const std::string& reason, const Value* callbackId) {
  Value event = Value::object();
  event["type"] = headless::kErrorEvent;
  event["line"] = line;
  if (callbackId) event["callbackId"] = *callbackId;
  event["reason"] = reason;
  emit(event);
}

std::unique_ptr<WebView> HostProtocol::makeWebView(WebViewController& controller,
                                                   std::function<void(const std::string&)> load) {
  return std::make_unique<ProtocolWebView>(*this, controller, std::move(load));
}

void HostProtocol::deliverResult(const std::string& callbackId, const PluginResult& result) {
  OpenCallback callback = callbackForAnswer(callbackId, !result.keepCallback());
  std::string text;
  try {
    Value answer = resultEvent(callback.id, result);
    if (callback.secret && options_.withholdSecretAnswers) answer["message"] = kWithheldMessage;
    text = jsonText(answer);
  } catch (const Exception& e) {
    // The web content is still owed its answer: a lost one would leave its callback waiting for good.
    PluginResult failed =
        PluginResult::errorDictionary(CommandStatus::Error, "the answer could not be written as JSON: " + e.reason());
    failed.setKeepCallback(result.keepCallback());
    text = jsonText(resultEvent(callback.id, failed));
  }
  options_.sink(text);
}

void HostProtocol::pageLoaded(WebViewController& controller) {
  controller_ = &controller;
  // The controller is still loading its view; the waiting calls run once it has finished.
  loop_.post([this] { runWaitingCalls(); });
}

void HostProtocol::runWaitingCalls() {
  std::vector<PendingCall> calls;
  calls.swap(waiting_);
  for (const PendingCall& call : calls) execute(call);
}

void HostProtocol::execute(const PendingCall& call) {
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

HostProtocol::OpenCallback HostProtocol::callbackForAnswer(const std::string& key, bool last) {
  auto it = callbackIds_.find(key);
  if (it == callbackIds_.end() || it->second.empty()) return {key, false};
  OpenCallback callback = it->second.front();
  if (last) {
    it->second.pop_front();
    if (it->second.empty()) callbackIds_.erase(it);
  }
  return callback;
}

bool HostProtocol::isSecretCall(const Value& request) const {
  auto service = request.find("service");
  auto action = request.find("action");
  if (service == request.end() || action == request.end() || !service->is_string() || !action->is_string())
    return false;
  // The service is recognised by the shell's own rule (ShellConfig keys its services by
  // ShellConfig::lowercased), so that no spelling the shell runs as a secret call escapes. The shell runs
  // an action only under its exact name; a call whose action differs from a secret one in case alone is
  // not run, but its line still carries what the page meant for the secret action, so it is withheld too.
  const std::string serviceKey = ShellConfig::lowercased(service->get<std::string>());
  const std::string actionKey = ShellConfig::lowercased(action->get<std::string>());
  for (const CallName& call : options_.secretCalls) {
    if (ShellConfig::lowercased(call.service) == serviceKey && ShellConfig::lowercased(call.action) == actionKey)
      return true;
  }
  return false;
}

void HostProtocol::runCall(Value& request, int line) {
  const Value& id = request["callbackId"];
  // A number and the text of the same digits name one callback in the shell; the answers carry the id
  // back as the call gave it.
  std::string key = id.is_string() ? id.get<std::string>() : jsonText(id);
  const bool secret = isSecretCall(request);
  // The arguments move on to the command (a store call's documents may be megabytes); the request is
  // not read again.
  auto arguments = request.find("arguments");
  Value moved = arguments != request.end() ? std::move(*arguments) : Value::array();
  PendingCall call{CommandRecord(std::move(key), request["service"].get<std::string>(),
                                 request["action"].get<std::string>(), std::move(moved)),
                   id, line, secret};
  // Calls keep their order: while earlier calls wait for the page, later ones wait behind them.
  if (!controller_ || !waiting_.empty()) {
    waiting_.push_back(std::move(call));
    if (controller_ && waiting_.size() == 1) loop_.post([this] { runWaitingCalls(); });
    return;
  }
  execute(call);
}

void HostProtocol::registerPageRequests() {
  using T = FieldType;
  addRequestHandler(headless::kCall,
                    {{{"callbackId", T::TextOrNumber, true},
                      {"service", T::Text, true},
                      {"action", T::Text, true},
                      {"arguments", T::Array}}},
                    [this](Value& request, int line) { runCall(request, line); });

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
}

void HostProtocol::registerSystemRequests() {
  using T = FieldType;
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
}

bool HostProtocol::isConfidential(const std::string& text, const Value* request) const {
  auto mentions = [this](std::string_view candidate) {
    return containsAnyIgnoringAsciiCase(candidate, confidentialMarkers_);
  };
  if (mentions(text)) return true;
  if (!request || !request->is_object()) return false;
  if (isSecretCall(*request)) return true;
  // Escapes (\u0070asscode) hide a name from the raw text but not from the parsed request, at any
  // depth (a call's arguments). Only an escape does: a text without a backslash holds every name of its
  // request as written, and those were searched above (a store call's thousands of documents are not
  // walked again). The parser bounds the depth; the walk keeps its own stack.
  if (text.find('\\') == std::string::npos) return false;
  auto type = request->find("type");
  if (type != request->end() && type->is_string() && mentions(type->get_ref<const std::string&>())) return true;
  std::vector<const Value*> pending{request};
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
  return false;
}

HostProtocol::Refusal HostProtocol::refusalOf(const std::string& text, const std::string& reason) {
  bool loneSurrogate = false;
  const std::string readable = withLoneSurrogatesReplaced(text, &loneSurrogate);
  ShownCallbackId shown = callbackIdShown(text, readable);
  Refusal refusal{!reason.empty() ? reason : loneSurrogate ? kLoneSurrogate : kNotJSON, std::move(shown.id)};
  if (shown.unreadable) refusal.reason.append("; ").append(kCallbackIdUnreadable);
  return refusal;
}

void HostProtocol::refuse(int line, const Refusal& refusal) {
  emitError(line, refusal.reason, refusal.callbackId ? &*refusal.callbackId : nullptr);
}

void HostProtocol::refuseText(const std::string& text, int line, const std::string& reason) {
  refuse(line, refusalOf(text, reason));
}

void HostProtocol::handleRequest(const std::string& text, Value request, int line, bool confidential) {
  // The callbackId is the page's own name for its call, and the call's answers carry it whatever the call
  // holds: so a refusal carries it too, and the page's callback is settled rather than left waiting. An id
  // that would come back changed names no call the page knows.
  const Value* callbackId = callbackIdOf(request);
  if (callbackId && !comesBackAsWritten(text, *callbackId)) return emitError(line, kNumberIdUnreadable);
  auto refuse = [&](const std::string& reason) {
    emitError(line, confidential ? kWithheldRefusal : reason, callbackId);
  };
  auto typeField = request.is_object() ? request.find("type") : request.end();
  if (!request.is_object() || typeField == request.end() || !typeField->is_string()) {
    return emitError(line, "a request must be an object with a \"type\" text", callbackId);
  }
  const std::string& type = typeField->get_ref<const std::string&>();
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

void HostProtocol::pageReplaced() {
  for (const auto& [id, channelId] : receivers_) channel_.removeReceiver(channelId);
  receivers_.clear();
}

void HostProtocol::finish() {
  for (const PendingCall& call : waiting_) {
    emitError(call.line, "the web content never loaded; the call was not run", &call.callbackId);
  }
  waiting_.clear();
  pageReplaced();
  controller_ = nullptr;
}

}  // namespace qv

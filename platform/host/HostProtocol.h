#pragma once
// The request and event layer every host shares, so that a call means the same whether it comes as a
// JSON line (the headless host) or from the page in a window (the desktop host). The shapes are those of
// HeadlessProtocol.h.
//
// A host hands it validated-or-not requests (already parsed JSON) with their number; the protocol checks
// each against its registered kind, runs it, and writes the events it causes through the host's sink as
// JSON text: call answers (result), actions to the web content's receivers (action) and refusals (error).
// Calls that arrive before the web content has loaded wait for it, in order.
//
// Which requests a host takes is the host's choice: registerPageRequests() adds what the web content
// itself may ask (call, addActionReceiver, removeActionReceiver), registerSystemRequests() what the
// system hands the app (openURL, continueUserActivity, lifecycle); hosts add their own kinds with
// addRequestHandler().
//
// Threads: requests are handled, and the web view made by makeWebView() is used, on the main thread;
// emit() and the sink may be called from any thread (an authentication prompt emits from the thread that
// waits for it), so the sink must be thread-safe.

#include "platform/foundation/Value.h"
#include "platform/shell/CommandRecord.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class ActionChannel;
class Application;
class MainLoop;
class PluginResult;
class WebView;
class WebViewController;

class HostProtocol {
 public:
  // Where a request handler runs (the headless host's input reader takes Reader requests itself).
  enum class HandlerThread { Main, Reader };

  // What a request field may hold. A number is an integer or a double; booleans are not numbers.
  enum class FieldType { Text, Boolean, Integer, Number, TextOrNumber, Array, Object, Any };
  struct Field {
    std::string name;
    FieldType type = FieldType::Any;
    bool required = false;
    // The field holds a secret: any request that mentions its name (in any letter case) is confidential
    // (below), whatever its type and even when it is not valid JSON.
    bool secret = false;
  };

  // A kind of request.
  struct RequestKind {
    // Every field a request of this kind may carry besides "type". A request with any other field, a
    // required field missing or a field of the wrong kind is not run: it gets an error event that names
    // the field. An optional field may be absent or null (taken as absent).
    std::vector<Field> fields;
    HandlerThread thread = HandlerThread::Main;
    // Requests of this kind carry a secret. Such a request, and any text that mentions this kind's type
    // name or a secret field's name (in any letter case, valid JSON or not), is confidential: an error
    // event about it quotes nothing of it, no value and no field name.
    bool confidential = false;
  };

  // Handles one validated request; an exception turns into an error event for the request. The request
  // is the handler's to take from (a call's arguments move on to the plug-in): it is dropped afterwards.
  // A handler leaves its "callbackId" in place, since a refusal after an exception carries it.
  using Handler = std::function<void(Value& request, int line)>;

  // A call named by service and action, as the shell dispatches them.
  struct CallName {
    std::string service;
    std::string action;
  };

  struct Options {
    // Receives every event as one JSON text (no newline). Required. Any thread.
    std::function<void(const std::string& text)> sink;
    MainLoop* mainLoop = nullptr;            // null: MainLoop::main()
    ActionChannel* actionChannel = nullptr;  // null: ActionChannel::shared()
    Application* application = nullptr;      // null: Application::shared()
    // Names of call arguments that hold secrets: a request that mentions one (in any letter case, as a
    // key at any depth, escaped or not) is confidential. The call still runs. "deviceKey" also covers
    // "encryptedDeviceKey" (the background sync's credentials); "collectionPassword" and "secureRandom"
    // are the document store's open options.
    std::vector<std::string> secretArgumentNames{"deviceKey", "collectionPassword", "secureRandom"};
    // Calls that carry a secret by position or in their answer (a store password change, the credential
    // store's secrets, the device key with the portal password it is decrypted under). Such a call is
    // confidential, whatever the letter case of its service (as the shell finds services) or its action;
    // with withholdSecretAnswers its answers carry their status without the message.
    std::vector<CallName> secretCalls{{"StoragePlugin", "changePassword"},
                                      {"CredentialStore", "storeSecret"},
                                      {"CredentialStore", "retrieveSecret"},
                                      {"ZelmoraAPIPlugin", "getDeviceKey"}};
    // For a sink that others read (a transcript): the answers of secret calls lose their message.
    bool withholdSecretAnswers = false;
  };

  // Throws InvalidArgumentException without a sink.
  explicit HostProtocol(Options options);
  ~HostProtocol();
  HostProtocol(const HostProtocol&) = delete;
  HostProtocol& operator=(const HostProtocol&) = delete;

  void registerPageRequests();
  void registerSystemRequests();
  // Adds (or replaces) the handler of a request type.
  void addRequestHandler(const std::string& type, RequestKind kind, Handler handler);
  // The kind registered for `type`, or null.
  const RequestKind* requestKind(const std::string& type) const;

  // Whether a request (its text, and the value `text` parsed to when it parsed) may carry a secret: it
  // mentions a secret argument, a confidential kind or a secret field, or is one of the secret calls.
  bool isConfidential(const std::string& text, const Value* request) const;

  // Checks and runs one request numbered `line`, parsed from `text`. Anything that is not an object with
  // a "type" text, an unknown type or a misfit gets an error event; a handler's exception too. A refusal
  // carries the request's callbackId when it has one (a text or a number), so that the call's callback is
  // settled. Every event carries the id as `text` wrote it: a number JSON writes back otherwise (1e2 as
  // 100.0, -0 as 0, an integer beyond 64 bits rounded) is no id the page would know, so such a request is
  // not run and its refusal says its callbackId could not be read, carrying none. A confidential
  // request's refusal quotes nothing else of it. The request goes to its handler (hand it over with
  // std::move: a call's arguments then reach the plug-in without a copy). Never throws (beyond
  // std::bad_alloc).
  void handleRequest(const std::string& text, Value request, int line, bool confidential);

  // Why request text that the host could not take as a request is refused, and the callbackId the
  // refusal carries (none: nullopt).
  struct Refusal {
    std::string reason;
    std::optional<Value> callbackId;
  };
  // The refusal of request text the host could not take as a request: `reason`, or when it is empty,
  // "not valid JSON" (saying so when a text in it holds half of a UTF-16 surrogate pair: such a text is
  // refused, never run with a replacement character). Like any refusal, it carries the callbackId the
  // text still shows: the last "callbackId" member of its top-level object before the first fault other
  // than a lone surrogate (the member a parse keeps), when it is a text or a number. An id that would not
  // come back as written (a text holding half a surrogate pair, a number as above) is carried by no
  // refusal: the reason then adds that the callbackId could not be read. The reason quotes nothing of the
  // text. Any thread; never throws (beyond std::bad_alloc).
  static Refusal refusalOf(const std::string& text, const std::string& reason = "");
  // Writes the error event of `refusal` for request `line`.
  void refuse(int line, const Refusal& refusal);
  // Refuses request text numbered `line`: refuse(line, refusalOf(text, reason)).
  void refuseText(const std::string& text, int line, const std::string& reason = "");

  // The web view the host gives a controller: answers become result events; loading a page tells the
  // protocol the web content is there (waiting calls then run) and calls `load` with the URL.
  std::unique_ptr<WebView> makeWebView(WebViewController& controller, std::function<void(const std::string&)> load);

  // Writes one event. An event that JSON cannot carry (a NaN, a text that is not UTF-8) is replaced by an
  // error event naming its type. Any thread.
  void emit(const Value& event);
  // An error event for request `line` (with the call's id when it belongs to one).
  void emitError(int line, const std::string& reason, const Value* callbackId = nullptr);

  // The controller once the web content has loaded, else null. Main thread.
  WebViewController* controller() const { return controller_; }

  // A new document has replaced the web content (a reload, another page of the app): the old one's action
  // receivers are gone, so they are removed and actions are held for the new page's first receiver.
  // Answers to the old page's open calls still go out; a page ignores callback ids it did not make.
  // Main thread.
  void pageReplaced();

  // Ends the protocol's part in a run: calls still waiting for the page get error events, receivers are
  // removed and the controller is forgotten. Main thread.
  void finish();

 private:
  class ProtocolWebView;
  // An open callback: id as each call gave it, and whether its answers may carry a secret.
  struct OpenCallback {
    Value id;
    bool secret = false;
  };
  struct PendingCall {
    CommandRecord command;
    Value callbackId;  // as the call gave it: a text or a number
    int line;
    bool secret = false;
  };
  struct Registered {
    RequestKind kind;
    Handler handler;
  };

  void pageLoaded(WebViewController& controller);
  void runCall(Value& request, int line);
  void runWaitingCalls();
  void execute(const PendingCall& call);
  OpenCallback callbackForAnswer(const std::string& key, bool last);
  bool isSecretCall(const Value& request) const;
  void deliverResult(const std::string& callbackId, const PluginResult& result);

  Options options_;
  MainLoop& loop_;
  ActionChannel& channel_;
  Application& application_;
  std::map<std::string, Registered> handlers_;
  std::vector<std::string> confidentialMarkers_;  // lower case

  // Main thread only.
  std::map<std::string, std::uint64_t> receivers_;  // receiver id -> channel id
  int nextReceiver_ = 1;
  WebViewController* controller_ = nullptr;  // once the web content has loaded
  std::vector<PendingCall> waiting_;
  // Open callbacks by the shell's key, oldest first, with the ids as the calls gave them.
  std::map<std::string, std::deque<OpenCallback>> callbackIds_;
};

}  // namespace qv

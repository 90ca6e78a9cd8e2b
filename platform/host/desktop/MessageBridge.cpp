#include "platform/host/desktop/MessageBridge.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/Value.h"
#include "platform/host/HostProtocol.h"
#include "platform/host/desktop/AppScheme.h"
#include "platform/host/desktop/BridgeScript.h"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

namespace qv::desktop {

namespace {

// The name of the page's message handler (window.webkit.messageHandlers.quorvex), and the page function
// that takes a delivery: the delivery is its string argument, never part of the script's text.
constexpr const char* kMessageHandler = "quorvex";
constexpr const char* kReceiveBody = "if (window.quorvex) window.quorvex._receive(delivery);";
// Self-test only: the bare handler the page times its round trips beside.
constexpr const char* kFloorHandler = "quorvexSelfTestFloor";

std::string replySignal(const char* handler) { return std::string("script-message-with-reply-received::") + handler; }

}  // namespace

struct MessageBridge::Glue {
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto* bridge = static_cast<MessageBridge*>(self);
    if (bridge->arrived_) bridge->arrived_(false);
    OpenReply open{g_main_depth(), {}};
    // A message that comes while another one's handler runs a dialog leaves the reply to that one.
    const bool outermost = bridge->reply_ == nullptr;
    // What the request posts to the main loop (a plug-in's answer is always posted) runs right after it,
    // not a turn of GTK's loop later, so that its events go back in this reply; GTK's loop need not wake
    // for it. Never inside a nested loop: there the main loop's own turn may be the one that is running.
    const bool runsPosted = outermost && open.depth == 1;
    if (outermost) bridge->reply_ = &open;
    if (runsPosted) bridge->quiet_.store(true);
    takeMessage(*bridge, value);
    if (runsPosted) {
      // Work posted from here on (by the blocks run now, or by another thread) wakes GTK's loop again;
      // all that came before is run now.
      bridge->quiet_.store(false);
      bridge->loop_.runPending();
    }
    if (outermost) bridge->reply_ = nullptr;
    JSCContext* context = jsc_value_get_context(value);
    JSCValue* answer = open.events.empty() ? jsc_value_new_null(context)
                                           : jsc_value_new_string(context, bridge->deliveryText(open.events).c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }

  static void takeMessage(MessageBridge& bridge, JSCValue* value) {
    const int line = ++bridge.requests_;
    // Only the app's own page speaks to the app.
    const char* uri = bridge.view_ ? webkit_web_view_get_uri(bridge.view_) : nullptr;
    if (!uri || classifyNavigation(uri, false) != Navigation::App) {
      DeviceLog::write("a message from a page outside the app was dropped");
      return;
    }
    if (!jsc_value_is_string(value)) {
      return bridge.protocol_.emitError(line, "a request reaches the app as one JSON text");
    }
    // The whole text, a NUL inside it included (which the JSON parser then refuses).
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    std::string text = data ? std::string(data, size) : std::string();
    if (bytes) g_bytes_unref(bytes);
    bridge.handleRequest(text, line);
  }

  // Read and answered as onMessage reads a request and answers it (a text taken out, a new text value put
  // in the message's reply), with nothing of the app's in between.
  static gboolean onFloorMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
    static_cast<MessageBridge*>(self)->arrived_(true);
    gchar* text = jsc_value_to_string(value);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // The page's receivers went with its document; deliveries count afresh for the new one.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* bridge = static_cast<MessageBridge*>(self);
    ++bridge->era_;
    bridge->sent_ = 0;
    bridge->protocol_.pageReplaced();
  }

  static void onEventRun(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) {
      DeviceLog::write(std::string("an event did not reach the page: ") + error->message);
      g_error_free(error);
    }
  }
};

MessageBridge::MessageBridge(MainLoop& loop, HostProtocol& protocol, std::function<void(bool bare)> arrived)
    : loop_(loop), protocol_(protocol), arrived_(std::move(arrived)) {}

void MessageBridge::attach(WebKitUserContentManager* content) {
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, replySignal(kMessageHandler).c_str(), G_CALLBACK(&Glue::onMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  if (arrived_) {
    g_signal_connect(content, replySignal(kFloorHandler).c_str(), G_CALLBACK(&Glue::onFloorMessage), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kFloorHandler, nullptr);
  }
}

void MessageBridge::setView(WebKitWebView* view) {
  if (view && view != view_) g_signal_connect(view, "load-changed", G_CALLBACK(&Glue::onLoadChanged), this);
  view_ = view;
}

void MessageBridge::send(const std::string& text) {
  if (loop_.isCurrent() && inFlight_.load() == 0) return deliver(text);
  inFlight_.fetch_add(1);
  loop_.post([this, text] {
    inFlight_.fetch_sub(1);
    deliver(text);
  });
}

void MessageBridge::handleRequest(const std::string& text, int line) {
  if (text.size() > kMaxRequestBytes) {
    return protocol_.refuseText(
        text, line, "the request is longer than " + std::to_string(kMaxRequestBytes) + " bytes; it was not read");
  }
  Value request;
  const bool parsed = parseJSON(text, &request);
  const bool confidential = protocol_.isConfidential(text, parsed ? &request : nullptr);
  if (!parsed) return protocol_.refuseText(text, line);
  protocol_.handleRequest(text, std::move(request), line, confidential);
}

void MessageBridge::deliver(const std::string& text) {
  if (!view_) return;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    DeviceLog::write("an event that is not UTF-8 was not handed to the page");
    return;
  }
  if (reply_ && g_main_depth() == reply_->depth) {
    reply_->events.push_back(text);
    return;
  }
  // Inside a dialog's loop the reply waits for the dialog; an event cannot. What the reply holds was made
  // first, so it goes first, with this one.
  std::vector<std::string> events;
  if (reply_) events.swap(reply_->events);
  events.push_back(text);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "delivery", g_variant_new_string(deliveryText(events).c_str()));
  webkit_web_view_call_async_javascript_function(view_, kReceiveBody, -1, g_variant_dict_end(&arguments), nullptr,
                                                 nullptr, nullptr, &Glue::onEventRun, nullptr);
}

std::string MessageBridge::deliveryText(const std::vector<std::string>& events) {
  std::string text = "[" + std::to_string(era_) + "," + std::to_string(++sent_);
  for (const std::string& event : events) text.append(",").append(event);
  text += "]";
  return text;
}

}  // namespace qv::desktop

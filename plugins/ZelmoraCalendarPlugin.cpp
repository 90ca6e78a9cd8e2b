/*
 * Implements createEvent: each request gets a new NativeCalendar and two callbacks that share one
 * Answer, so the web content is answered at most once. Answers arriving after the plug-in is
 * destroyed are dropped. An exception raised before the calendar takes the request is answered
 * with status 8.
 */
#include "plugins/ZelmoraCalendarPlugin.h"

#include "platform/foundation/Error.h"

namespace qv {

namespace {

// The text of the "error" record of a NativeCalendar failure.
std::string failureText(const Value& result) {
  // Takes error.userInfo.NSLocalizedDescription; a missing level or a non-string value gives the
  // fallback text.
  const Value* error = result.is_object() && result.contains("error") ? &result["error"] : nullptr;
  if (error && error->is_object() && error->contains("userInfo")) {
    const Value& info = (*error)["userInfo"];
    auto text = info.find("NSLocalizedDescription");
    if (text != info.end() && text->is_string()) return text->get<std::string>();
  }
  return "Invalid input.";
}

}  // namespace

ZelmoraCalendarPlugin::ZelmoraCalendarPlugin() : ZelmoraCalendarPlugin(NativeCalendar::Options{}) {}

ZelmoraCalendarPlugin::ZelmoraCalendarPlugin(NativeCalendar::Options options) : options_(std::move(options)) {
  addAction("createEvent", &ZelmoraCalendarPlugin::createEvent);
}

ZelmoraCalendarPlugin::~ZelmoraCalendarPlugin() = default;

void ZelmoraCalendarPlugin::createEvent(const CommandRecord& command) {
  try {
    const Value& request = command.argumentAtIndex(0);
    // The plug-in drops its hold on the previous request's calendar here.
    calendar_ = NativeCalendar::create(options_);

    // One answer per call: the first of "shown" and "failed" answers, anything later (the user's
    // choice in the editor) is not reported.
    struct Answer {
      std::weak_ptr<int> plugin;
      CommandDelegate* delegate;
      std::string callbackId;
      bool sent = false;
      void send(const PluginResult& result) {
        if (sent) return;
        sent = true;
        if (plugin.lock()) delegate->sendPluginResult(result, callbackId);
      }
    };
    // alive_ becomes a weak reference; once the plug-in's alive_ is destroyed, lock() fails and
    // send() drops the answer.
    auto answer = std::make_shared<Answer>(Answer{alive_, commandDelegate(), command.callbackId()});
    calendar_->createEventInteractively(
        request,
        [answer](bool success, const Value& result) {
          if (!success) answer->send(PluginResult(CommandStatus::Error, failureText(result)));
          // After this callback runs, whatever it reported, every later send() on this Answer does
          // nothing.
          answer->sent = true;
        },
        [answer] { answer->send(PluginResult::ok("Success.")); });
  } catch (const std::exception& e) {
    commandDelegate()->sendPluginResult(PluginResult(CommandStatus::JSONException, std::string(e.what())),
                                        command.callbackId());
  }
}

}  // namespace qv

#pragma once
// The web content's door to the device calendar: one action, createEvent, which shows the event
// editor filled from the request so that the user saves or cancels the appointment.
//
// Action, answered once through the command delegate on the call's callback id:
//   createEvent  argument 0: the request of NativeCalendar.h ({"setEventRecord": {...}}). A new
//                NativeCalendar takes the request (it becomes calendar()). The answer comes after the
//                check and the access answer:
//                  the editor is shown          status 1 with the text "Success."
//                  the request fails otherwise   status 9 with the failure's text (as NativeCalendar.h
//                                                lists them: missing keys, a start that does not read,
//                                                access refused, an editor already on screen, ...)
//                The user's later save or cancel is not reported to the web content.
//                Without any argument: status 8 with the exception's reason as plain text.
//
// Lifetime: calendar() is the NativeCalendar of the latest request, held until the next request
// replaces it; the editor keeps its own alive until the user finishes it. Answers still due when the
// plug-in goes are dropped.
//
// Threads: main thread (the shell calls actions there; NativeCalendar answers there).

#include "platform/shell/CommandRecord.h"
#include "platform/shell/Plugin.h"
#include "plugins/NativeCalendar.h"

#include <memory>

namespace qv {

class ZelmoraCalendarPlugin : public Plugin {
 public:
  // The app's calendar: the store in the app home, the app's authorizer and screen, the main loop.
  ZelmoraCalendarPlugin();
  // A calendar over `options` (tests give their own store, authorizer, screen and loop).
  explicit ZelmoraCalendarPlugin(NativeCalendar::Options options);
  ~ZelmoraCalendarPlugin() override;

  void createEvent(const CommandRecord& command);

  const std::shared_ptr<NativeCalendar>& calendar() const { return calendar_; }
  void setCalendar(std::shared_ptr<NativeCalendar> calendar) { calendar_ = std::move(calendar); }

 private:
  NativeCalendar::Options options_;
  std::shared_ptr<NativeCalendar> calendar_;
  // Answers due after the plug-in has gone are dropped: the pending blocks hold only a weak reference.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qv

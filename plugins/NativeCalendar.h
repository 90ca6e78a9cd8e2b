#pragma once
// Puts an appointment into the device calendar the way the user expects: it checks the web content's
// request, asks for calendar access, and shows the event editor filled with title, start, end and
// location, so that the user saves or cancels the event.
//
// Request (a dictionary):
//   {"setEventRecord": {"startDate": "yyyy-MM-dd", "startTime": "HH:mm:ss", "endDate": ..., "endTime":
//    ..., "eventTitle": text, "location": text}}
// "setEventRecord", its "startDate" and "eventTitle" are required; the others optional. The start is
// "<startDate> <startTime>" and the end "<endDate> <endTime>", a missing part written "(null)"; both
// read as local wall-clock times by the strict rules of EventDateText.h (so a start without a time, or
// one in a daylight-saving gap, fails). An end that does not read counts as none, and an event without
// an end lasts one hour. A JSON null counts as absent.
//
// Outcome, through the callbacks, each on the main thread:
//   - the request fails its check: `callback` (false, {"error": record}) with the record's text
//       no request, or no "setEventRecord":   "Expecting 'setEventRecord' in input dictionary."
//       no "startDate" or no "eventTitle":    "Expecting 'eventDate', 'eventTime', 'eventTitle', in
//                                            'setEventRecord'."  (the keys named are the published text)
//       a start that does not read:           "Unable to create a valid start date from input. <start>"
//       a start or end (one hour after the start when none is given) outside the years an iCalendar
//       file can hold, 0001 to 9999 in UTC:  NCalendarError::dateOutOfRangeError()
//       a value of the wrong kind (a request or record that is not a dictionary, a field that is not
//       a text): the exception's reason
//   - access refused (status Denied or Restricted, or the owner declines): `callback` (false, {"error":
//     unauthorizedAccessError})
//   - an editor is already on the screen: `callback` (false, {"error": editorAlreadyOpenError}); so is
//     a second request to the same NativeCalendar while its first is pending
//   - the editor is shown: `presented` (); later, when the user finishes it, `callback` (action ==
//     Saved, {"action": 0 cancelled / 1 saved, "event": the event as eventValue() gives it})
// Records are NCalendarError's, carried in the dictionary as NCalendarError::toValue() gives them.
//
// Lifetime: made only through create() (shared ownership). The editor keeps its NativeCalendar alive
// until the user finishes it, so the owner may drop it as soon as the request is made.
//
// Threads: createEventInteractively() on the main thread; access is asked on the authorizer's worker
// thread and its answer hops back to the options' main loop, where the editor is shown and every
// callback runs.

#include "platform/device/calendar/CalendarEvent.h"
#include "platform/device/calendar/EventEditViewController.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class CalendarAuthorizer;
class EventEditorScreen;
class EventStore;
class MainLoop;

class NativeCalendar : public EventEditViewDelegate, public std::enable_shared_from_this<NativeCalendar> {
 public:
  struct Options {
    std::shared_ptr<EventStore> store;                // null: EventStore::shared()
    std::shared_ptr<CalendarAuthorizer> authorizer;  // null: CalendarAuthorizer::shared()
    std::shared_ptr<EventEditorScreen> screen;       // null: EventEditorScreen::shared()
    MainLoop* mainLoop = nullptr;                     // null: MainLoop::main()
  };

  // What the check hands to the editor step.
  struct EventDescription {
    std::string title;
    Date startDate;
    std::optional<Date> endDate;          // only when the end read
    std::optional<std::string> location;  // only when given
  };

  using Callback = std::function<void(bool success, const Value& result)>;
  using PresentedCallback = std::function<void()>;

  // The app's calendar (every option at its default), or one over `options`.
  static std::shared_ptr<NativeCalendar> create();
  static std::shared_ptr<NativeCalendar> create(Options options);

  // Checks `request` and, once access is granted, shows the editor (see above). Never throws: every
  // failure reaches `callback`. `presented` may be empty. Main thread.
  void createEventInteractively(const Value& request, Callback callback, PresentedCallback presented = {});

  // Shows the editor for `description`; the event ends one hour after its start when no end is given.
  // The pending callbacks (set by createEventInteractively) hear the outcome. Main thread.
  void presentEventEditViewController(const EventDescription& description);

  // EventEditViewDelegate: takes the editor down and reports the user's choice to the pending callback,
  // then forgets it. Main thread.
  void eventEditViewControllerDidComplete(EventEditViewController& editor, Action action) override;

  // The callback of the pending request (empty when none).
  const Callback& createEventCallback() const { return createEventCallback_; }

  // {"eventIdentifier" (once saved), "title", "startDate", "endDate" (both as "yyyy-MM-dd HH:mm:ss"
  // local), "location" (when it has one)}.
  static Value eventValue(const CalendarEvent& event);

 private:
  explicit NativeCalendar(Options options);
  static void fail(const Callback& callback, const Error& error);
  static void fail(const Callback& callback, const std::string& text);
  // Forgets the pending request; returns its callback for the caller to answer.
  Callback endRequest();
  void answerAccess(bool granted, const EventDescription& description);

  Options options_;
  Callback createEventCallback_;
  PresentedCallback presentedCallback_;
  bool pending_ = false;
};

}  // namespace qv

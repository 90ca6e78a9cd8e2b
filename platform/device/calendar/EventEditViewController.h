#pragma once
// The event editor: shows one event (title, start, end, location) and is finished by the user's save
// or cancel. On the desktop the host answers for the user (the headless host through its
// "eventEditorReply" line); tests call save() and cancel() directly.
//
// The editor keeps its delegate alive until it has finished, so whoever asked for it may be let go as
// soon as it is shown. It finishes once: after save() succeeded or cancel(), further calls do nothing.
// An editor is shown through an EventEditorScreen, which gives it its id.
//
// Threads: main thread (the editor is part of the user interface), like its delegate's calls.

#include "platform/device/calendar/CalendarEvent.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace qv {

class EventStore;
class EventEditViewController;

class EventEditViewDelegate {
 public:
  virtual ~EventEditViewDelegate() = default;
  // The action the editor finished with; the numbers are the platform's and never change.
  enum class Action : int { Canceled = 0, Saved = 1, Deleted = 2 };
  // Called once when the user finished the editor. Main thread.
  virtual void eventEditViewControllerDidComplete(EventEditViewController& editor, Action action) = 0;
};

class EventEditViewController {
 public:
  using Action = EventEditViewDelegate::Action;
  static constexpr const char* kErrorDomain = "qv.calendar.EventEditorErrorDomain";

  // An editor of `event` that saves into `store` (required: throws InvalidArgumentException when null).
  EventEditViewController(CalendarEvent event, std::shared_ptr<EventStore> store);

  // The delegate, held strongly until the editor finishes.
  void setEditViewDelegate(std::shared_ptr<EventEditViewDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::shared_ptr<EventEditViewDelegate>& editViewDelegate() const { return delegate_; }

  // The event as shown; after a save it carries the identifier the store gave it.
  const CalendarEvent& event() const { return event_; }

  // The user saves. The editor refuses, returning false with *error and writing nothing, when the end
  // lies before the start (domain kErrorDomain, code 1, "The end date must be after the start date.")
  // or when the store cannot write the event (the store's error); it stays open then. On success the
  // event is in the store and the delegate hears Saved. `error` may be null. False without an error
  // when the editor has already finished.
  bool save(Error* error);
  // The user cancels: nothing is written; the delegate hears Canceled.
  void cancel();

  bool isFinished() const { return finishedWith_.has_value(); }
  // The action the editor finished with; nullopt while it is open.
  std::optional<Action> finishedWith() const { return finishedWith_; }

  // The id its screen gave it when it was shown (0 before).
  std::int64_t editorId() const { return id_; }

 private:
  friend class EventEditorScreen;
  void finish(Action action);

  CalendarEvent event_;
  std::shared_ptr<EventStore> store_;
  std::shared_ptr<EventEditViewDelegate> delegate_;
  std::optional<Action> finishedWith_;
  std::int64_t id_ = 0;
};

}  // namespace qv

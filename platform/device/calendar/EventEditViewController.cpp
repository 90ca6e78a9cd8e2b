/*
 * An editor holds one event and its store. save() checks the dates, has the store write a copy,
 * and on success adopts that copy and finishes; cancel() only finishes.
 */
#include "platform/device/calendar/EventEditViewController.h"

#include "platform/device/calendar/EventStore.h"

namespace qv {

EventEditViewController::EventEditViewController(CalendarEvent event, std::shared_ptr<EventStore> store)
    : event_(std::move(event)), store_(std::move(store)) {
  if (!store_) throw InvalidArgumentException("an event editor needs an event store");
}

bool EventEditViewController::save(Error* error) {
  if (isFinished()) return false;
  if (event_.endDate < event_.startDate) {
    if (error) {
      *error = Error{kErrorDomain, 1, Value{{"NSLocalizedDescription", "The end date must be after the start date."}}};
    }
    return false;
  }
  // The store writes into a copy, so event_ changes only once the save succeeded.
  CalendarEvent saved = event_;
  if (!store_->saveEvent(saved, error)) return false;
  event_ = std::move(saved);
  finish(Action::Saved);
  return true;
}

void EventEditViewController::cancel() {
  if (!isFinished()) finish(Action::Canceled);
}

void EventEditViewController::finish(Action action) {
  // finishedWith_ is set before the delegate hears the end, so a save() or cancel() made in reply
  // does nothing.
  finishedWith_ = action;
  // The delegate goes once it has heard the end, even when it throws.
  std::shared_ptr<EventEditViewDelegate> delegate = std::move(delegate_);
  delegate_.reset();
  if (delegate) delegate->eventEditViewControllerDidComplete(*this, action);
}

}  // namespace qv

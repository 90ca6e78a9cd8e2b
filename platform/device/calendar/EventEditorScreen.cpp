/*
 * Holds at most one shown editor and the id counter under one mutex. present() and dismiss()
 * change them under the lock, copy the matching observer callback, and call it after the lock is
 * released, so an observer may call back into the screen.
 */
#include "platform/device/calendar/EventEditorScreen.h"

#include "platform/device/calendar/EventEditViewController.h"

namespace qv {

std::shared_ptr<EventEditorScreen> EventEditorScreen::shared() {
  static std::shared_ptr<EventEditorScreen> screen = std::make_shared<EventEditorScreen>();
  return screen;
}

bool EventEditorScreen::present(std::shared_ptr<EventEditViewController> editor, Error* error) {
  auto refuse = [error](const char* text) {
    if (error) *error = Error{kErrorDomain, 1, Value{{"NSLocalizedDescription", text}}};
    return false;
  };
  if (!editor || editor->isFinished()) return refuse("The event editor cannot be shown.");
  std::function<void(const std::shared_ptr<EventEditViewController>&)> notify;
  {
    std::lock_guard lock(mutex_);
    // A refused presentation takes no id: lastId_ grows only below, so the first editor shown gets
    // 1, the next 2.
    if (shown_) return refuse("An event editor is already open.");
    shown_ = editor;
    editor->id_ = ++lastId_;
    notify = observer_.presented;
  }
  if (notify) notify(editor);
  return true;
}

void EventEditorScreen::dismiss(const EventEditViewController& editor) {
  std::shared_ptr<EventEditViewController> gone;
  std::function<void(const std::shared_ptr<EventEditViewController>&)> notify;
  {
    std::lock_guard lock(mutex_);
    // Matched by address, so dismissing an editor that is not on screen changes nothing and
    // notifies no one.
    if (shown_.get() != &editor) return;
    gone = std::move(shown_);
    shown_.reset();
    notify = observer_.dismissed;
  }
  if (notify) notify(gone);
}

std::shared_ptr<EventEditViewController> EventEditorScreen::presented() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::int64_t EventEditorScreen::lastEditorId() const {
  std::lock_guard lock(mutex_);
  return lastId_;
}

void EventEditorScreen::setObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

}  // namespace qv

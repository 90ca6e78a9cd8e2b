#pragma once
// Where event editors are shown: one at a time, as a modal sheet over the app.
//
// present() puts an editor on screen and gives it the next id (1, 2, ... in presentation order, so a
// script that answers for the user knows which id its editor will carry); a second editor while one
// is shown is refused. The editor's delegate takes it down with dismiss() when it has finished. A
// host that answers for the user watches presentations and dismissals through an Observer.
//
// Threads: main thread. The observer is called on it, outside the screen's lock, after the change.

#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qv {

class EventEditViewController;

class EventEditorScreen {
 public:
  static constexpr const char* kErrorDomain = "qv.calendar.EventEditorScreenErrorDomain";

  struct Observer {
    std::function<void(const std::shared_ptr<EventEditViewController>&)> presented;
    std::function<void(const std::shared_ptr<EventEditViewController>&)> dismissed;
  };

  EventEditorScreen() = default;
  EventEditorScreen(const EventEditorScreen&) = delete;
  EventEditorScreen& operator=(const EventEditorScreen&) = delete;

  // The app's screen, made on first use.
  static std::shared_ptr<EventEditorScreen> shared();

  // Shows `editor` (kept until dismissed) and gives it its id. Returns false with *error (domain
  // kErrorDomain, code 1) and shows nothing when an editor is already on screen, or when `editor` is
  // null or has finished. `error` may be null.
  bool present(std::shared_ptr<EventEditViewController> editor, Error* error);
  // Takes `editor` off the screen; nothing when it is not the one shown.
  void dismiss(const EventEditViewController& editor);

  // The editor on screen, or null.
  std::shared_ptr<EventEditViewController> presented() const;
  // The id of the latest editor shown; 0 before the first.
  std::int64_t lastEditorId() const;

  // Replaces the observer (an empty one removes it).
  void setObserver(Observer observer);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<EventEditViewController> shown_;
  std::int64_t lastId_ = 0;
  Observer observer_;
};

}  // namespace qv

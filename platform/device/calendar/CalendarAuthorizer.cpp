/*
 * The calendar status lives in a shared State guarded by its mutex. requestAccess posts the
 * question to the queue, where the status is settled under the lock and the completion is called
 * after the lock is released.
 */
#include "platform/device/calendar/CalendarAuthorizer.h"

#include "platform/foundation/BackgroundQueue.h"

namespace qv {

CalendarAuthorizer::CalendarAuthorizer(Options options)
    : state_(std::make_shared<State>()), queue_(options.queue ? *options.queue : BackgroundQueue::shared()) {
  state_->status = options.status;
  state_->ownerGrants = options.ownerGrants;
}

std::shared_ptr<CalendarAuthorizer> CalendarAuthorizer::shared() {
  static std::shared_ptr<CalendarAuthorizer> authorizer = std::make_shared<CalendarAuthorizer>(Options{});
  return authorizer;
}

CalendarAuthorizationStatus CalendarAuthorizer::authorizationStatus() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

void CalendarAuthorizer::requestAccess(Completion completion) {
  // The lambda holds its own reference to the state, so the answer still runs when the authorizer
  // is destroyed first.
  queue_.async([state = state_, completion = std::move(completion)] {
    bool granted = false;
    {
      std::lock_guard lock(state->mutex);
      if (state->status == CalendarAuthorizationStatus::NotDetermined) {
        // Only NotDetermined changes: with ownerGrants false it becomes Denied, and every later
        // request answers false at once.
        state->status = state->ownerGrants ? CalendarAuthorizationStatus::Authorized : CalendarAuthorizationStatus::Denied;
      }
      granted = state->status == CalendarAuthorizationStatus::Authorized;
    }
    if (completion) completion(granted);
  });
}

}  // namespace qv

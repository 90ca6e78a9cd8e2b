#include "platform/device/calendar/CalendarAuthorizer.h"

#include "platform/foundation/SerialQueue.h"

namespace qv {

CalendarAuthorizer::CalendarAuthorizer(Options options)
    : options_(options), queue_(std::make_unique<SerialQueue>("calendar access")) {}

CalendarAuthorizer::~CalendarAuthorizer() = default;

std::shared_ptr<CalendarAuthorizer> CalendarAuthorizer::shared() {
  static std::shared_ptr<CalendarAuthorizer> authorizer = std::make_shared<CalendarAuthorizer>(Options{});
  return authorizer;
}

CalendarAuthorizationStatus CalendarAuthorizer::authorizationStatus() const {
  std::lock_guard lock(mutex_);
  return options_.status;
}

void CalendarAuthorizer::requestAccess(Completion completion) {
  queue_->async([this, completion = std::move(completion)] {
    bool granted = false;
    {
      std::lock_guard lock(mutex_);
      if (options_.status == CalendarAuthorizationStatus::NotDetermined) {
        options_.status =
            options_.ownerGrants ? CalendarAuthorizationStatus::Authorized : CalendarAuthorizationStatus::Denied;
      }
      granted = options_.status == CalendarAuthorizationStatus::Authorized;
    }
    if (completion) completion(granted);
  });
}

}  // namespace qv

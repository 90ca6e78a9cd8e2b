/*
 * Answers the current Date from the given clock, else the process clock.
 */
#include "platform/foundation/Date.h"

#include "platform/foundation/Clock.h"

namespace qv {

Date Date::now(const Clock* clock) {
  if (clock) return clock->now();
  return Clock::current()->now();
}

}  // namespace qv

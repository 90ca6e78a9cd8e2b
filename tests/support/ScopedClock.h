#pragma once
// Test helper: installs a manual clock as the process clock for the object's lifetime and puts the
// system clock back afterwards, on every way out of the test. Only for code that reads Date::now()
// without a clock; a service that takes a clock through its Options is handed a ManualClock instead.

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"

#include <memory>

namespace qv::test {

class ScopedClock {
 public:
  // The manual clock starts at `start`, or at ManualClock's default moment.
  ScopedClock() : ScopedClock(std::make_shared<ManualClock>()) {}
  explicit ScopedClock(Date start) : ScopedClock(std::make_shared<ManualClock>(start)) {}
  explicit ScopedClock(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {
    Clock::setCurrent(clock_);
  }
  ~ScopedClock() { Clock::setCurrent(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

  ManualClock& clock() const { return *clock_; }
  const std::shared_ptr<ManualClock>& pointer() const { return clock_; }

 private:
  std::shared_ptr<ManualClock> clock_;
};

}  // namespace qv::test

#pragma once
// The time source of the process. Services read "now" from a Clock so that tests can move time by
// hand: a ManualClock never moves by itself, and advancing it fires the timers that fall due, in
// order, on the calling thread, without sleeping.

#include "platform/foundation/Date.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qv {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time.
  virtual Date now() const = 0;
  // True for a clock that moves only when advanced by hand.
  virtual bool isManual() const { return false; }

  // The process clock: the system clock, always (nothing installs another; a test hands its manual
  // clock to the code under test instead). Services take their clock through their Options; only the
  // app's environment (which starts from it), Date::now() without a clock and a MainLoop made without
  // one read it (test_no_global_keychain_or_defaults holds the rest of the tree to that). Any thread.
  static std::shared_ptr<Clock> current();
};

class SystemClock final : public Clock {
 public:
  Date now() const override;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(Date start = Date::fromUnix(1'765'000'000));
  Date now() const override;
  bool isManual() const override { return true; }

  // Something that keeps timers against this clock (a MainLoop). nextDeadline answers the earliest
  // pending fire date; fireDue runs every timer due at now().
  struct TimerSource {
    std::function<std::optional<Date>()> nextDeadline;
    std::function<void()> fireDue;
  };
  // Registers a source; the returned id removes it.
  int addTimerSource(TimerSource source);
  void removeTimerSource(int id);

  // Moves time forward by `seconds`. Time steps to each pending deadline in turn so that every timer
  // due on the way fires at its own time, in deadline order (a repeating timer fires once per
  // interval passed). Call it on the thread that runs the timers' loop.
  void advance(double seconds);
  // Sets the time without firing anything (for start-up of a test).
  void set(Date date);

 private:
  mutable std::mutex mutex_;
  Date now_;
  int nextId_ = 1;
  std::vector<std::pair<int, TimerSource>> sources_;
};

}  // namespace qv

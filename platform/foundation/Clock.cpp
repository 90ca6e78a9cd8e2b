/*
 * Provides the process-wide system clock and a hand-driven clock for tests. ManualClock keeps its
 * time and its registered timer sources under one mutex. advance() repeatedly asks every source
 * for its next deadline, steps time to the earliest one within the target, and fires that source,
 * until none is left.
 */
#include "platform/foundation/Clock.h"

#include <algorithm>
#include <chrono>

namespace qv {

std::shared_ptr<Clock> Clock::current() {
  // One SystemClock is made on the first call and shared by every caller for the rest of the
  // process.
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

Date SystemClock::now() const {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // The time has microsecond precision, expressed as fractional Unix seconds.
  return Date::fromUnix(static_cast<double>(us) / 1e6);
}

ManualClock::ManualClock(Date start) : now_(start) {}

Date ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

int ManualClock::addTimerSource(TimerSource source) {
  std::lock_guard lock(mutex_);
  int id = nextId_++;
  sources_.emplace_back(id, std::move(source));
  return id;
}

void ManualClock::removeTimerSource(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(sources_, [id](const auto& s) { return s.first == id; });
}

void ManualClock::advance(double seconds) {
  // The target is fixed from the time at the start, so timers fired on the way cannot extend the
  // step.
  Date target = now().addingSeconds(seconds);
  for (;;) {
    // The earliest deadline of any source that falls within the step.
    std::vector<TimerSource> sources;
    {
      std::lock_guard lock(mutex_);
      // Sources are copied under the lock and called without it, so a source may read now(), or
      // add or remove sources, without deadlocking on the non-recursive mutex.
      for (auto& s : sources_) sources.push_back(s.second);
    }
    std::optional<Date> next;
    const TimerSource* owner = nullptr;
    for (const auto& s : sources) {
      auto d = s.nextDeadline();
      // Deadlines after the target are ignored. On a tie, the strict < keeps the first registered
      // source. For example, advance(10) from 0 with deadlines at 3 and 7 sets the time to 3 and
      // fires, then 7 and fires, then ends at 10.
      if (d && *d <= target && (!next || *d < *next)) {
        next = d;
        owner = &s;
      }
    }
    if (!next) break;
    {
      std::lock_guard lock(mutex_);
      // Taking the max keeps time from going back when a deadline is already overdue, so that
      // timer fires at the current time.
      now_ = std::max(now_, *next);
    }
    owner->fireDue();
  }
  std::lock_guard lock(mutex_);
  now_ = std::max(now_, target);
}

void ManualClock::set(Date date) {
  std::lock_guard lock(mutex_);
  now_ = date;
}

}  // namespace qv

#pragma once
// The main run loop: the thread that runs it is "the main thread". The shell calls plug-in actions
// on it, results reach the host on it, timers fire on it.

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

class MainLoop;

// A timer scheduled on a loop. Holding the pointer does not keep the timer alive in any other sense:
// the loop keeps its own reference until the timer fires for the last time or is invalidated.
class Timer {
 public:
  // Stops the timer; its block will not run again. Any thread; calling it twice is harmless.
  void invalidate();
  bool isValid() const { return valid_.load(); }
  Date fireDate() const;

 private:
  friend class MainLoop;
  std::atomic<bool> valid_{true};
  double interval_ = 0;
  bool repeats_ = false;
  Date fireDate_;
  std::uint64_t seq_ = 0;
  std::function<void(Timer&)> block_;
  MainLoop* loop_ = nullptr;
};

class MainLoop {
 public:
  // A loop reading time from `clock` (the process clock when null).
  explicit MainLoop(std::shared_ptr<Clock> clock = nullptr);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // The process's main loop, created on first use with the process clock. Its thread becomes the
  // main thread the first time run(), runUntil() or runPending() is called on it.
  static MainLoop& main();
  // True when the caller is on the main loop's thread (or, before the loop has run, on the thread
  // that first asked for it).
  static bool isMainThread();

  // Queues `block` to run on the loop's thread, after every block posted before it. Any thread.
  void post(std::function<void()> block);

  // Schedules `block` to run after `interval` seconds of the loop's clock, again every `interval` when
  // `repeats`. Any thread. The block receives its timer, so a repeating timer can invalidate itself.
  std::shared_ptr<Timer> scheduleTimer(double interval, bool repeats, std::function<void(Timer&)> block);

  // Runs posted blocks and due timers until stop() is called.
  void run();
  // Ends run() after the block being run; a stop() before run() makes the next run() return at
  // once. Any thread.
  void stop();

  // Runs the loop until `predicate` answers true (checked after each block and timer) or
  // `timeoutSeconds` of real time pass. Returns the predicate's last answer.
  bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds);

  // Runs every block posted so far and every timer already due, then returns.
  void runPending();

  // For a host whose own event loop drives this one (the desktop host's GTK loop, which calls
  // runPending()): `hook` is called whenever a block is posted, a timer is scheduled or stop() is called,
  // from the thread that did it and with the loop's lock held, so it must only signal (write an eventfd)
  // and never call back into the loop. An empty hook removes it. Any thread.
  void setWakeHook(std::function<void()> hook);
  // Seconds until the earliest valid timer is due on the loop's clock (0 when one is due already), or
  // nullopt when no timer is scheduled. Any thread.
  std::optional<double> secondsUntilNextTimer() const;

  // The loop's clock.
  Clock& clock() const { return *clock_; }
  bool isCurrent() const;

 private:
  friend class Timer;
  bool runOne(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until, bool stopAware);
  std::optional<Date> nextDeadline() const;
  void fireDueTimers();
  void claimThread();

  std::shared_ptr<Clock> clock_;
  int sourceId_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::shared_ptr<Timer>> timers_;
  std::uint64_t timerSeq_ = 0;
  bool stopping_ = false;
  std::function<void()> wakeHook_;  // guarded by mutex_
  std::atomic<std::thread::id> thread_{};
};

}  // namespace qv

/*
 * Runs posted blocks and timers on one thread: any thread adds to posted_ or timers_ under mutex_,
 * then wakes the loop through cv_ and the optional wake hook. run() and runUntil() repeat
 * runOne(), which runs one posted block, else the due timers, else sleeps until the next deadline;
 * runPending() drains the work without sleeping. A loop on a manual clock registers nextDeadline()
 * and fireDueTimers() with that clock as a timer source.
 */
#include "platform/foundation/MainLoop.h"

#include "platform/foundation/DeviceLog.h"

#include <algorithm>

namespace qv {

namespace {

// Logs and swallows any exception, so one failing block cannot unwind out of the loop and stop the
// work after it.
void runGuarded(const char* what, const std::function<void()>& block) {
  try {
    block();
  } catch (const std::exception& e) {
    DeviceLog::write(std::string("main loop: exception escaped a ") + what + ": " + e.what());
  } catch (...) {
    DeviceLog::write(std::string("main loop: unknown exception escaped a ") + what);
  }
}

}  // namespace

void Timer::invalidate() { valid_.store(false); }

// Locked because fireDueTimers() rewrites fireDate_ under this same mutex after each repeat.
Date Timer::fireDate() const {
  std::lock_guard lock(loop_->mutex_);
  return fireDate_;
}

// The constructing thread counts as the loop's thread until a run call claims it.
MainLoop::MainLoop(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : Clock::current()), thread_(std::this_thread::get_id()) {
  if (clock_->isManual()) {
    auto& manual = static_cast<ManualClock&>(*clock_);
    sourceId_ = manual.addTimerSource({[this] { return nextDeadline(); }, [this] { fireDueTimers(); }});
  }
}

// A sourceId_ of 0 means no source was registered.
MainLoop::~MainLoop() {
  if (sourceId_) static_cast<ManualClock&>(*clock_).removeTimerSource(sourceId_);
}

MainLoop& MainLoop::main() {
  static auto* loop = new MainLoop();  // lives as long as the process
  return *loop;
}

bool MainLoop::isMainThread() { return main().isCurrent(); }

bool MainLoop::isCurrent() const { return thread_.load() == std::this_thread::get_id(); }

void MainLoop::claimThread() { thread_.store(std::this_thread::get_id()); }

void MainLoop::post(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(block));
    if (wakeHook_) wakeHook_();
  }
  cv_.notify_all();
}

void MainLoop::setWakeHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  wakeHook_ = std::move(hook);
}

std::optional<double> MainLoop::secondsUntilNextTimer() const {
  std::optional<Date> next = nextDeadline();
  if (!next) return std::nullopt;
  return std::max(0.0, next->secondsSince(clock_->now()));
}

std::shared_ptr<Timer> MainLoop::scheduleTimer(double interval, bool repeats,
                                               std::function<void(Timer&)> block) {
  auto timer = std::make_shared<Timer>();
  // A negative interval becomes 0, so a one-shot timer is then due at the next pass.
  timer->interval_ = std::max(interval, 0.0);
  // A repeating timer with no interval would spin; the system treats it as a tenth of a millisecond.
  if (repeats && timer->interval_ <= 0) timer->interval_ = 0.0001;
  timer->repeats_ = repeats;
  timer->block_ = std::move(block);
  timer->loop_ = this;
  {
    std::lock_guard lock(mutex_);
    timer->fireDate_ = clock_->now().addingSeconds(timer->interval_);
    timer->seq_ = ++timerSeq_;
    timers_.push_back(timer);
    if (wakeHook_) wakeHook_();
  }
  cv_.notify_all();
  return timer;
}

std::optional<Date> MainLoop::nextDeadline() const {
  std::lock_guard lock(mutex_);
  std::optional<Date> next;
  for (const auto& t : timers_) {
    if (t->isValid() && (!next || t->fireDate_ < *next)) next = t->fireDate_;
  }
  return next;
}

void MainLoop::fireDueTimers() {
  std::vector<std::shared_ptr<Timer>> due;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(timers_, [](const auto& t) { return !t->isValid(); });
    const Date now = clock_->now();
    for (const auto& t : timers_) {
      if (t->fireDate_ <= now) due.push_back(t);
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
      return a->fireDate_ != b->fireDate_ ? a->fireDate_ < b->fireDate_ : a->seq_ < b->seq_;
    });
  }
  // Blocks run unlocked and may schedule or invalidate timers; a timer scheduled during this pass
  // is not in `due` and waits for a later call.
  for (const auto& t : due) {
    // An earlier block of this pass may have invalidated it.
    if (!t->isValid()) continue;
    runGuarded("timer", [&] { t->block_(*t); });
    std::lock_guard lock(mutex_);
    if (!t->repeats_) {
      t->invalidate();
    } else if (t->isValid()) {
      // Counted from the previous fire date, so a timer fires at most once per call; with a system
      // clock, one due at 10.0 with interval 1 that ran at 12.5 moves to 13.5, not 11.0.
      t->fireDate_ = t->fireDate_.addingSeconds(t->interval_);
      // A system-clock loop that fell behind skips the fires it missed instead of bursting.
      const Date now = clock_->now();
      if (!clock_->isManual() && t->fireDate_ <= now) t->fireDate_ = now.addingSeconds(t->interval_);
    }
  }
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [](const auto& t) { return !t->isValid(); });
}

// Entered and left with `lock` held on mutex_. The earliest deadline is found inline because
// nextDeadline() would lock mutex_ again.
bool MainLoop::runOne(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until,
                      bool stopAware) {
  if (!posted_.empty()) {
    auto block = std::move(posted_.front());
    posted_.pop_front();
    lock.unlock();
    runGuarded("posted block", block);
    lock.lock();
    return true;
  }
  std::optional<Date> next;
  for (const auto& t : timers_) {
    if (t->isValid() && (!next || t->fireDate_ < *next)) next = t->fireDate_;
  }
  if (next && *next <= clock_->now()) {
    lock.unlock();
    fireDueTimers();
    lock.lock();
    return true;
  }
  // runUntil() passes false, so stop() does not end it.
  if (stopAware && stopping_) return false;
  auto wakeAt = until;
  // Manual-clock deadlines have no steady-clock equivalent, so only `until` bounds that wait.
  if (next && !clock_->isManual()) {
    auto in = std::chrono::duration<double>(next->secondsSince(clock_->now()));
    auto timerAt = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(in);
    wakeAt = std::min(wakeAt, timerAt);
  }
  return cv_.wait_until(lock, wakeAt) == std::cv_status::no_timeout;
}

void MainLoop::run() {
  claimThread();
  std::unique_lock lock(mutex_);
  while (!stopping_) runOne(lock, std::chrono::steady_clock::now() + std::chrono::hours(24), true);
  // Reset so a later run() loops again; a stop() made before run() is consumed here.
  stopping_ = false;
}

void MainLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (wakeHook_) wakeHook_();
  }
  cv_.notify_all();
}

bool MainLoop::runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
  claimThread();
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(timeoutSeconds));
  std::unique_lock lock(mutex_);
  for (;;) {
    // The predicate runs unlocked, so it may use this loop; it is checked before the first step.
    lock.unlock();
    bool done = predicate();
    lock.lock();
    if (done) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    runOne(lock, until, false);
  }
}

void MainLoop::runPending() {
  claimThread();
  std::unique_lock lock(mutex_);
  // n is fixed at entry, so blocks posted during the pass wait for the next call.
  for (std::size_t n = posted_.size(); n > 0 && !posted_.empty(); --n) {
    auto block = std::move(posted_.front());
    posted_.pop_front();
    lock.unlock();
    runGuarded("posted block", block);
    lock.lock();
  }
  lock.unlock();
  fireDueTimers();
}

}  // namespace qv

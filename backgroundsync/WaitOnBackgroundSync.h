#pragma once
// One kept call of the web content that waits for a background sync run to end: once a second it
// reads the stored sync start time x and the running flag, and when the flag has cleared, or more
// than kTimeLimitSeconds have passed since x, it stores x again and answers the call with status 1
// (OK) and {"canSync": true, "syncStartTime": x * 1000} (milliseconds since 2001-01-01 00:00:00 UTC)
// without keep-callback, which ends the call. Then it stops its timer and runs its completion block.
//
// Times are seconds since 2001-01-01 00:00:00 UTC, read from the clock of the task's loop.
//
// Ownership: the task is owned through a std::shared_ptr. While a start is pending or the timer
// runs, the loop's timer holds the task too (a running wait lives on when its owner lets go, as the
// call it answers is still open); the end of the wait, or cancel(), releases that hold. The command
// delegate must not be null and is not owned: whoever owns the task calls cancel() before the
// delegate goes.
//
// Threads: the loop's thread (the main thread) for every call, the timers included.

#include "backgroundsync/BackgroundSyncSettings.h"
#include "platform/foundation/MainLoop.h"
#include "platform/shell/CommandDelegate.h"
#include "platform/shell/CommandRecord.h"

#include <functional>
#include <memory>

namespace qv {

class WaitOnBackgroundSync : public std::enable_shared_from_this<WaitOnBackgroundSync> {
 public:
  static constexpr double kCheckIntervalSeconds = 1.0;
  // The wait ends at the first check more than this long after the stored start time (strictly).
  static constexpr double kTimeLimitSeconds = 120.0;

  // Stores the values; schedules nothing. `settings` are the settings the wait reads and
  // writes (its owner's: the app's user defaults). `loop` is the loop whose timers and clock the task
  // uses (MainLoop::main() when null); it must outlive the task's timers.
  WaitOnBackgroundSync(CommandRecord command, CommandDelegate* commandDelegate, bool syncing,
                       std::function<void()> completionBlock, BackgroundSyncSettings settings,
                       MainLoop* loop = nullptr);
  WaitOnBackgroundSync(const WaitOnBackgroundSync&) = delete;
  WaitOnBackgroundSync& operator=(const WaitOnBackgroundSync&) = delete;

  // Schedules start() on the loop `delaySeconds` from now. Requires ownership by a shared_ptr.
  void scheduleStart(double delaySeconds);
  // Schedules the repeating check (run() every kCheckIntervalSeconds, first one interval from now)
  // and sets startTime() to now. Requires ownership by a shared_ptr.
  void start();
  // One check, as described at the top; does nothing while the flag is set and the limit has not
  // passed. Never raises: the settings it reads report no failure and complete() catches its own.
  void run();
  // Stores `syncStartTime` (seconds since the reference date) as the sync start time and answers the
  // waiting call as described at the top. A failure to store or to answer is answered instead with
  // status 9 (Error) and {"error": "Error invoking background sync API. <reason>"}. In either case the
  // timer is stopped and the completion block runs, once; the block may release the task.
  void complete(double syncStartTime);
  // Stops a pending start and the timer and drops the completion block, answering nothing: for an
  // owner that goes away before the wait ends. Harmless when nothing runs.
  void cancel();

  bool syncing() const { return syncing_; }
  void setSyncing(bool syncing) { syncing_ = syncing; }
  const CommandRecord& command() const { return command_; }
  void setCommand(CommandRecord command) { command_ = std::move(command); }
  CommandDelegate* commandDelegate() const { return commandDelegate_; }
  void setCommandDelegate(CommandDelegate* delegate) { commandDelegate_ = delegate; }
  // The repeating check while it runs; null before start() and after the wait has ended.
  const std::shared_ptr<Timer>& timer() const { return timer_; }
  // Now when start() ran; at the end, now when syncing() is set, else -1. Kept for callers that
  // want it; the wait itself never reads it.
  double startTime() const { return startTime_; }
  void setStartTime(double startTime) { startTime_ = startTime; }
  const std::function<void()>& completionBlock() const { return completionBlock_; }
  void setCompletionBlock(std::function<void()> block) { completionBlock_ = std::move(block); }

 private:
  void stopTimers();

  MainLoop& loop_;
  BackgroundSyncSettings settings_;
  bool syncing_;
  CommandRecord command_;
  CommandDelegate* commandDelegate_;
  std::shared_ptr<Timer> timer_;
  std::shared_ptr<Timer> pendingStart_;
  double startTime_ = 0;
  std::function<void()> completionBlock_;
};

}  // namespace qv

#include "backgroundsync/WaitOnBackgroundSync.h"

#include "backgroundsync/BackgroundSyncSettings.h"
#include "platform/shell/PluginResult.h"

#include <exception>
#include <utility>

namespace qv {

WaitOnBackgroundSync::WaitOnBackgroundSync(CommandRecord command, CommandDelegate* commandDelegate, bool syncing,
                                           std::function<void()> completionBlock, BackgroundSyncSettings settings,
                                           MainLoop* loop)
    : loop_(loop ? *loop : MainLoop::main()),
      settings_(std::move(settings)),
      syncing_(syncing),
      command_(std::move(command)),
      commandDelegate_(commandDelegate),
      completionBlock_(std::move(completionBlock)) {}

void WaitOnBackgroundSync::scheduleStart(double delaySeconds) {
  if (pendingStart_) pendingStart_->invalidate();
  pendingStart_ = loop_.scheduleTimer(delaySeconds, false, [self = shared_from_this()](Timer&) {
    // The loop holds the firing timer, so dropping our reference to it here is safe; it also ends
    // the timer's hold on the task.
    self->pendingStart_.reset();
    self->start();
  });
}

void WaitOnBackgroundSync::start() {
  if (timer_) timer_->invalidate();
  timer_ = loop_.scheduleTimer(kCheckIntervalSeconds, true, [self = shared_from_this()](Timer&) { self->run(); });
  startTime_ = loop_.clock().now().sinceReference();
}

void WaitOnBackgroundSync::run() {
  const double x = settings_.loadSyncStartTime().sinceReference();
  const bool running = settings_.loadSyncRunningFlag();
  const double now = loop_.clock().now().sinceReference();
  if (running && !(now - x > kTimeLimitSeconds)) return;
  startTime_ = syncing_ ? now : -1;
  complete(x);
}

void WaitOnBackgroundSync::complete(double syncStartTime) {
  try {
    settings_.saveSyncStartTime(Date::fromReference(syncStartTime));
    commandDelegate_->sendPluginResult(
        PluginResult::ok(Value{{"canSync", true}, {"syncStartTime", syncStartTime * 1000.0}}), command_.callbackId());
  } catch (const std::exception& e) {
    commandDelegate_->sendPluginResult(
        PluginResult::errorDictionary(CommandStatus::Error, std::string("Error invoking background sync API. ") + e.what()),
        command_.callbackId());
  } catch (...) {
    commandDelegate_->sendPluginResult(
        PluginResult::errorDictionary(CommandStatus::Error, "Error invoking background sync API. Unknown error"),
        command_.callbackId());
  }
  stopTimers();
  // The block may release the last owner of this task: take it out first and touch no member after.
  std::function<void()> block = std::move(completionBlock_);
  completionBlock_ = nullptr;
  if (block) block();
}

void WaitOnBackgroundSync::cancel() {
  stopTimers();
  completionBlock_ = nullptr;
}

void WaitOnBackgroundSync::stopTimers() {
  // Invalidating alone would leave each timer's block holding the task through our own reference to
  // the timer; dropping the references ends that cycle.
  if (pendingStart_) pendingStart_->invalidate();
  if (timer_) timer_->invalidate();
  pendingStart_.reset();
  timer_.reset();
}

}  // namespace qv

/*
 * Orders blocks by ticket, like a deli counter. takeTicket() hands out consecutive numbers,
 * waitForTurn() blocks until serving_ reaches the caller's number and records the running thread,
 * and endTurn() clears the runner and moves serving_ on by one.
 */
#include "platform/foundation/CallerRunsQueue.h"

namespace qv {

CallerRunsQueue::Place CallerRunsQueue::takePlace() { return Place(takeTicket()); }

void CallerRunsQueue::giveBack(Place place) {
  // Running an empty block in the place's turn is what advances serving_ past a place that has no
  // work.
  runInPlace(place, [] {});
}

void CallerRunsQueue::setObserver(std::function<void(Event)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

std::uint64_t CallerRunsQueue::takeTicket() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Placed events are reported under the lock, in ticket order.
  if (observer_) observer_(Event::Placed);
  return nextTicket_++;
}

void CallerRunsQueue::waitForTurn(std::uint64_t ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (serving_ != ticket) {
    // waiting_ is counted so that endTurn() can skip the notify when nobody is blocked.
    ++waiting_;
    turnChanged_.wait(lock, [&] { return serving_ == ticket; });
    --waiting_;
  }
  runner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  if (observer_) observer_(Event::Started);
}

void CallerRunsQueue::endTurn() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (observer_) observer_(Event::Finished);
    runner_.store(std::thread::id(), std::memory_order_relaxed);
    ++serving_;
    wake = waiting_ > 0;
  }
  // Every waiter waits for its own place, so all of them are told; only the next one goes on.
  if (wake) turnChanged_.notify_all();
}

}  // namespace qv

#pragma once
// A serial queue whose blocks run on the thread that submits them.
//
// What: blocks run one at a time, each only after every block submitted before it has finished, in
// the order they were submitted: a block takes its place (a ticket) when it is submitted, and no
// block overtakes an earlier one. sync() runs its block on the calling thread, so no thread hop is
// paid per block; until the block's turn comes the caller waits on a condition variable (never
// spinning). A place may also be taken now and its block run later, on another thread
// (takePlace / runInPlace): work handed to a worker keeps the place it was submitted in, and blocks
// submitted after it wait for it.
//
// Re-entrancy: "current" means that the calling thread is running a block of this queue now
// (isCurrent()). sync() called from a current thread runs its block at once, inside the running
// block, taking no place (on a serial queue it would wait for itself). A caller whose blocks must
// not be re-entered asks isCurrent() first and refuses. runInPlace() and giveBack() must not be
// called from a current thread: the place waits for the running block, which waits for it.
//
// Exceptions: an exception thrown by a block ends its turn (the next place is served) and reaches
// the caller of sync() or runInPlace() unchanged; a block run re-entrantly passes it to the block
// around it, whose turn goes on. The queue throws nothing of its own.
//
// Threads: every method may be called from any thread. The observer (tests) is called with the
// queue's bookkeeping lock held, on the thread that places, starts or finishes a block: it must not
// call the queue.
//
// Ownership: the queue owns no thread and keeps no block; a block is the caller's, run by reference.
// Every place taken must be run or given back exactly once, or every later block waits for ever.
// Destroy the queue only when no block runs or waits on it and no place is still outstanding.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace qv {

class CallerRunsQueue {
 public:
  // A place on the queue taken by takePlace(), to be run by runInPlace() or handed back by giveBack().
  class Place {
   private:
    friend class CallerRunsQueue;
    explicit Place(std::uint64_t ticket) : ticket_(ticket) {}
    std::uint64_t ticket_;
  };

  CallerRunsQueue() = default;
  CallerRunsQueue(const CallerRunsQueue&) = delete;
  CallerRunsQueue& operator=(const CallerRunsQueue&) = delete;

  // Runs `block` on the calling thread once every block submitted before it has finished, and answers
  // what it answers. From a current thread the block runs at once (see Re-entrancy).
  template <class F>
  auto sync(F&& block) {
    if (isCurrent()) return block();
    Turn turn(*this, takeTicket());
    return block();
  }

  // Takes the next place now; its block runs later through runInPlace(), on any thread.
  Place takePlace();
  // Waits for `place`'s turn, runs `block` on the calling thread, then hands the queue on.
  template <class F>
  auto runInPlace(Place place, F&& block) {
    Turn turn(*this, place.ticket_);
    return block();
  }
  // Hands a place that will never run back: waits for its turn and passes it on at once.
  void giveBack(Place place);

  // True when the calling thread is running a block of this queue now.
  bool isCurrent() const { return runner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  // Tests: told each time a block takes its place, starts to run and has finished (not for blocks
  // run re-entrantly, which take no place). nullptr removes it.
  enum class Event { Placed, Started, Finished };
  void setObserver(std::function<void(Event)> observer);

 private:
  // A block's turn: waits for it on construction, hands the queue on on destruction.
  class Turn {
   public:
    Turn(CallerRunsQueue& queue, std::uint64_t ticket) : queue_(queue) { queue_.waitForTurn(ticket); }
    ~Turn() { queue_.endTurn(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    CallerRunsQueue& queue_;
  };

  std::uint64_t takeTicket();
  void waitForTurn(std::uint64_t ticket);
  void endTurn();

  std::mutex mutex_;
  std::condition_variable turnChanged_;
  std::uint64_t nextTicket_ = 0;  // the next place to hand out
  std::uint64_t serving_ = 0;     // the place whose block may run now
  int waiting_ = 0;               // callers waiting for their turn (no wake-up without one)
  std::function<void(Event)> observer_;
  // The thread running the block of the place being served; written under mutex_, and read without
  // it only to ask "is it me?", which only that thread can make true or false.
  std::atomic<std::thread::id> runner_{};
};

}  // namespace qv

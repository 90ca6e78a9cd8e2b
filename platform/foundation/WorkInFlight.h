#pragma once
// Work running away from the main loop whose answer is still to come to it: an exchange with a server
// on a transport's worker thread, say. Whoever ends the app's run waits for such work (the headless
// host at the end of its input), so that what the work answers is delivered instead of dropped.
//
// Each piece of work is registered with the latest time by which it will have ended, its own time-out,
// so a waiter is never held longer than the work itself allows. The time may be moved (a request that
// waited for a free worker starts its time-out late). A piece counts as in flight until the last
// shared_ptr to its Piece goes: its owner keeps one in the block that delivers the answer on the main
// loop, so the piece ends once that block has run there, or has been dropped.
//
// A waiter runs the main loop and looks again after each block (MainLoop::runUntil): a piece released
// on the loop's thread is seen at once; one released elsewhere is seen at the next block or by its
// deadline at the latest. awaitOn() is that wait, the one every host runs before the app ends.
//
// Threads: every function may be called from any thread, except awaitOn() (the loop's thread). A Piece
// may outlive its WorkInFlight.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace qv {

class MainLoop;

class WorkInFlight {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // How long after its deadline a piece is still waited for: the answer of work that timed out is
  // posted to the main loop once it has, and that takes a moment.
  static constexpr double kAnswerAllowanceSeconds = 2.0;

  // One piece of work in flight. Not copied: shared through a shared_ptr, and ended by the last one.
  class Piece {
   public:
    ~Piece();
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;

    // Moves the latest end of this piece to `deadline`, earlier or later.
    void setDeadline(TimePoint deadline);

   private:
    friend class WorkInFlight;
    struct State;
    Piece(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::shared_ptr<State> state_;
    std::uint64_t id_;
  };

  WorkInFlight();
  WorkInFlight(const WorkInFlight&) = delete;
  WorkInFlight& operator=(const WorkInFlight&) = delete;

  // The process's register: the one the back-end client's transport and the headless host use unless
  // they are given another. Made on first use; never destroyed.
  static WorkInFlight& shared();

  // Registers a piece of work that will have ended by `deadline`. Throws only std::bad_alloc.
  std::shared_ptr<Piece> begin(TimePoint deadline);

  // How many pieces are in flight.
  std::size_t count() const;
  // The latest deadline of the pieces in flight; nullopt when none is.
  std::optional<TimePoint> latestDeadline() const;

  // True while a piece is in flight and the latest deadline, with kAnswerAllowanceSeconds after it, has
  // not passed: its answer may still come.
  bool isAwaited() const;

  // Runs `loop` until isAwaited() is false: every piece has ended, or the last one is past its deadline
  // and the allowance. A piece whose deadline moves later is waited for the longer. Returns at once,
  // running nothing, when no piece is awaited; answers whether one was. What the answers post in turn
  // (a write-back, a report) may still be waiting in the loop: the caller runs it. On the loop's thread,
  // outside any block of that loop.
  bool awaitOn(MainLoop& loop) const;

 private:
  std::shared_ptr<Piece::State> state_;
};

}  // namespace qv

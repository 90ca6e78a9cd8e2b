#pragma once
// The process-wide background queue: a small pool of threads for work that may run concurrently
// (the shell's runInBackground, asynchronous initialisation, slow device work).

#include <functional>

namespace qv {

class BackgroundQueue {
 public:
  // The shared pool; created on first use with min(4, hardware threads) workers, never destroyed.
  static BackgroundQueue& shared();

  // Runs `block` on some pool thread, soon. Blocks may run concurrently and in any order. An
  // exception escaping a block is logged and swallowed. Any thread.
  virtual void async(std::function<void()> block) = 0;

  // Waits until every block queued so far has finished (for tests and orderly shut-down).
  virtual void drain() = 0;

  virtual ~BackgroundQueue() = default;
};

}  // namespace qv

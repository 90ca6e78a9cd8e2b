/*
 * Runs submitted blocks on a fixed set of worker threads behind the BackgroundQueue interface.
 * async() appends a block to a deque and raises a pending count under one mutex. A worker takes
 * blocks from the front, runs each outside the lock, and lowers the count only after the block
 * returns, so drain() also waits for blocks that are already running.
 */
#include "platform/foundation/BackgroundQueue.h"

#include "platform/foundation/DeviceLog.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

namespace {

class ThreadPool final : public BackgroundQueue {
 public:
  explicit ThreadPool(unsigned count) {
    // Each worker runs work() for the rest of the process, because its loop has no exit.
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }
  // The shared pool lives for the whole process; its threads are detached at exit.
  ~ThreadPool() override {
    for (auto& t : threads_) t.detach();
  }

  void async(std::function<void()> block) override {
    {
      std::lock_guard lock(mutex_);
      blocks_.push_back(std::move(block));
      ++pending_;
    }
    cv_.notify_one();
  }

  void drain() override {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> block;
      {
        std::unique_lock lock(mutex_);
        // The predicate is rechecked on each wake-up, so a spurious wake-up, or a block another
        // worker has already taken, just sends this worker back to waiting.
        cv_.wait(lock, [this] { return !blocks_.empty(); });
        block = std::move(blocks_.front());
        blocks_.pop_front();
      }
      try {
        block();
      } catch (const std::exception& e) {
        DeviceLog::write(std::string("background queue: exception escaped a block: ") + e.what());
      } catch (...) {
        DeviceLog::write("background queue: unknown exception escaped a block");
      }
      {
        std::lock_guard lock(mutex_);
        --pending_;
      }
      // notify_all is used because several callers may sit in drain() at once, and each one
      // rechecks pending_.
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_, idle_;
  std::deque<std::function<void()>> blocks_;
  std::size_t pending_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace

BackgroundQueue& BackgroundQueue::shared() {
  // The pool is allocated with new and never deleted, so it outlives static destruction at exit.
  // The worker count is hardware_concurrency() clamped to 2..4: 0 (unknown) gives 2, 3 gives 3 and
  // 16 gives 4.
  static auto* pool = new ThreadPool(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  return *pool;
}

}  // namespace qv

/*
 * A single worker thread takes blocks in order from a mutex-guarded deque and runs them, logging
 * any exception that escapes. sync() queues a block that fulfils a promise and waits on its
 * future, and the destructor sets stopping_ so the worker exits once the deque is empty.
 */
#include "platform/foundation/SerialQueue.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"

#include <future>

namespace qv {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  // Started in the body, after every member run() uses has been constructed.
  worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) {
    if (isCurrent()) {
      worker_.detach();  // destroyed from its own block: nothing left to wait for
    } else {
      worker_.join();
    }
  }
}

void SerialQueue::async(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  cv_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& block) {
  if (isCurrent()) {
    throw InternalInconsistencyException("sync() called on queue '" + label_ +
                                         "' from its own thread would deadlock");
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // Captures `block` and `done` by reference; finished.get() keeps them alive until the promise is
  // set.
  async([&] {
    try {
      block();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::run() {
  for (;;) {
    std::function<void()> block;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
      // The wait ends with an empty deque only when stopping_ is set.
      if (blocks_.empty()) return;  // stopping, and everything submitted has run
      block = std::move(blocks_.front());
      blocks_.pop_front();
    }
    try {
      block();
    } catch (const std::exception& e) {
      DeviceLog::write("queue '" + label_ + "': exception escaped an async block: " + e.what());
    } catch (...) {
      DeviceLog::write("queue '" + label_ + "': unknown exception escaped an async block");
    }
  }
}

}  // namespace qv

#pragma once
// A serial queue: blocks run one at a time, in submission order, on the queue's own thread.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace qv {

class SerialQueue {
 public:
  // Starts the queue's worker thread. The label names the queue in logs and error texts.
  explicit SerialQueue(std::string label);
  // Runs every block already submitted, then joins the worker. Must not be called from the queue.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues `block` and returns at once. An exception that escapes the block is swallowed (an async
  // block has no caller left to receive it). Any thread.
  void async(std::function<void()> block);

  // Runs `block` on the queue after everything submitted before it and waits for it. An exception
  // thrown by the block is rethrown here. Called from the queue's own thread it would deadlock, so it
  // throws InternalInconsistencyException instead (check isCurrent() where re-entry is expected).
  void sync(const std::function<void()>& block);

  // sync() that returns the block's result.
  template <class F>
  auto syncResult(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      sync(std::forward<F>(f));
    } else {
      std::optional<R> result;
      sync([&] { result.emplace(f()); });
      return std::move(*result);
    }
  }

  // True when the calling thread is this queue's worker.
  bool isCurrent() const;

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> blocks_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace qv

#include "platform/foundation/CallerRunsQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

// Counts the places taken on a queue, so that a test knows when a caller on another thread has
// taken its place (and so where it stands in the order) without sleeping.
class PlaceCounter {
 public:
  explicit PlaceCounter(CallerRunsQueue& queue) : queue_(queue) {
    queue_.setObserver([this](CallerRunsQueue::Event event) {
      if (event != CallerRunsQueue::Event::Placed) return;
      std::lock_guard<std::mutex> lock(mutex_);
      ++placed_;
      changed_.notify_all();
    });
  }
  ~PlaceCounter() { queue_.setObserver(nullptr); }
  void waitFor(int placed) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return placed_ >= placed; });
  }
  int placed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return placed_;
  }

 private:
  CallerRunsQueue& queue_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int placed_ = 0;
};

// Blocks from several threads never overlap, and every one of them runs: no block starts while
// another is running (told by the queue's own events and by the blocks themselves).
TEST(CallerRunsQueue, BlocksFromSeveralThreadsRunOneAtATime) {
  CallerRunsQueue queue;
  int running = 0;  // both written only under the queue's lock, where the observer is called
  int mostAtOnce = 0;
  queue.setObserver([&](CallerRunsQueue::Event event) {
    if (event == CallerRunsQueue::Event::Started) mostAtOnce = std::max(mostAtOnce, ++running);
    if (event == CallerRunsQueue::Event::Finished) --running;
  });
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> seen;  // written only inside blocks: the queue is its only guard
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      go.arrive_and_wait();
      for (int i = 0; i < kEach; ++i)
        queue.sync([&] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          for (int k = 0; k < 16; ++k) seen.push_back(t);
          inside.fetch_sub(1);
        });
    });
  for (auto& thread : threads) thread.join();
  queue.setObserver(nullptr);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(mostAtOnce, 1);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach * 16));
  for (std::size_t i = 0; i < seen.size(); i += 16)  // each block's run stays whole
    for (std::size_t k = 1; k < 16; ++k) EXPECT_EQ(seen[i + k], seen[i]) << "at " << i;
}

// A block runs on the thread that submits it, after every block placed before it, in the order of
// the places: a waiting caller is never overtaken by a later one.
TEST(CallerRunsQueue, BlocksRunOnTheCallersThreadInTheOrderTheyWerePlaced) {
  CallerRunsQueue queue;
  PlaceCounter places(queue);
  std::vector<std::string> order;  // written only inside blocks
  std::latch holding(1);
  std::latch release(1);
  std::thread first([&] {
    queue.sync([&] {
      order.push_back("first");
      holding.count_down();
      release.wait();
      order.push_back("first ends");
    });
  });
  holding.wait();
  std::vector<std::thread> later;
  for (const char* name : {"second", "third", "fourth"}) {
    const int before = places.placed();
    later.emplace_back([&, name] {
      const auto caller = std::this_thread::get_id();
      queue.sync([&, name] {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        order.push_back(name);
      });
    });
    places.waitFor(before + 1);  // this caller stands in line before the next one is started
  }
  release.count_down();
  first.join();
  for (auto& thread : later) thread.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "first ends", "second", "third", "fourth"}));
}

// A block that calls the queue again runs the inner block at once, on its own thread, inside its own
// turn (on a serial queue it would wait for itself), and the answer comes back.
TEST(CallerRunsQueue, ReentrantCallRunsAtOnceInsideTheRunningBlock) {
  CallerRunsQueue queue;
  PlaceCounter places(queue);
  EXPECT_FALSE(queue.isCurrent());
  const int answer = queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    bool otherThreadIsCurrent = true;
    std::thread([&] { otherThreadIsCurrent = queue.isCurrent(); }).join();
    EXPECT_FALSE(otherThreadIsCurrent);  // "current" is this thread only
    const int inner = queue.sync([&] {
      EXPECT_TRUE(queue.isCurrent());
      return queue.sync([] { return 20; }) + 1;
    });
    EXPECT_TRUE(queue.isCurrent());  // the re-entrant calls did not end this block's turn
    return inner * 2;
  });
  EXPECT_EQ(answer, 42);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(places.placed(), 1);  // only the outer block took a place
}

// An exception thrown by a block reaches its caller and ends the block's turn: the queue goes on
// serving, a waiting caller on another thread included. Thrown from a re-entrant block it reaches
// the block around it, whose turn goes on.
TEST(CallerRunsQueue, ExceptionInABlockReachesTheCallerAndReleasesTheQueue) {
  struct Case {
    const char* name;
    std::function<void(CallerRunsQueue&)> submitThrowing;
  };
  const Case cases[] = {
      {"sync", [](CallerRunsQueue& q) { q.sync([]() -> int { throw std::runtime_error("boom"); }); }},
      {"runInPlace",
       [](CallerRunsQueue& q) { q.runInPlace(q.takePlace(), [] { throw std::runtime_error("boom"); }); }},
      {"re-entrant, rethrown by the outer block",
       [](CallerRunsQueue& q) {
         q.sync([&] {
           bool caught = false;
           try {
             q.sync([] { throw std::runtime_error("inner"); });
           } catch (const std::runtime_error&) {
             caught = true;
           }
           EXPECT_TRUE(caught);
           EXPECT_TRUE(q.isCurrent());
           throw std::runtime_error("boom");
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallerRunsQueue queue;
    EXPECT_THROW(c.submitThrowing(queue), std::runtime_error);
    EXPECT_FALSE(queue.isCurrent());
    bool ran = false;
    std::thread([&] { queue.sync([&] { ran = true; }); }).join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(queue.sync([] { return 7; }), 7);
  }
}

// A place taken now is served in its turn even when its block runs later on another thread: a
// block submitted after it waits for it. A place given back lets the ones after it go on.
TEST(CallerRunsQueue, APlaceTakenNowHoldsItsTurnForABlockRunLater) {
  CallerRunsQueue queue;
  PlaceCounter places(queue);
  std::vector<std::string> order;  // written only inside blocks
  const CallerRunsQueue::Place upgrade = queue.takePlace();
  const CallerRunsQueue::Place abandoned = queue.takePlace();
  std::thread after([&] { queue.sync([&] { order.push_back("after"); }); });
  places.waitFor(3);  // "after" stands behind both places
  std::thread worker([&] {
    queue.runInPlace(upgrade, [&] {
      EXPECT_TRUE(queue.isCurrent());
      order.push_back("upgrade");
    });
  });
  worker.join();
  queue.giveBack(abandoned);
  after.join();
  EXPECT_EQ(order, (std::vector<std::string>{"upgrade", "after"}));
}

}  // namespace
}  // namespace qv::test

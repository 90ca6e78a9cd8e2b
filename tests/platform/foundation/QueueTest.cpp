/*
 * Tests of the serial queue and the shared background pool. A serial queue runs async blocks one
 * at a time in submission order, and sync waits for its block. sync from the queue's own thread
 * throws instead of deadlocking, and an exception from a sync block reaches the caller. Async
 * failures do not stop the queue, and destruction runs what was submitted. The pool runs blocks
 * concurrently and drain waits for them.
 */
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <vector>

namespace qv::test {
namespace {

TEST(SerialQueue, RunsBlocksInSubmissionOrderOneAtATime) {
  SerialQueue queue("order");
  std::vector<int> seen;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 200; ++i) {
    queue.async([&, i] {
      // A nonzero count before this block's increment means another block was still running.
      if (running.fetch_add(1) != 0) overlapped = true;
      seen.push_back(i);
      running.fetch_sub(1);
    });
  }
  queue.sync([] {});  // everything before it has run
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, SyncFromItsOwnQueueThrowsInsteadOfDeadlocking) {
  SerialQueue queue("reentry");
  bool threw = false;
  queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    try {
      queue.sync([] {});
    } catch (const InternalInconsistencyException&) {
      threw = true;
    }
  });
  EXPECT_TRUE(threw);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, ExceptionInSyncBlockReachesTheCaller) {
  SerialQueue queue("throws");
  EXPECT_THROW(queue.sync([] { throw RangeException("boom"); }), RangeException);
  // After the throw the queue still runs the next block.
  EXPECT_EQ(queue.syncResult([] { return 42; }), 42);  // the queue goes on
  // An async block's exception reaches no caller; the later sync shows the queue kept going.
  queue.async([] { throw std::runtime_error("swallowed"); });
  EXPECT_EQ(queue.syncResult([] { return 7; }), 7);
}

TEST(SerialQueue, DestructorRunsWhatWasSubmitted) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue("drain");
    for (int i = 0; i < 50; ++i) queue.async([&] { ran++; });
  }
  // All 50 ran by the time the queue's scope ended.
  EXPECT_EQ(ran.load(), 50);
}

TEST(BackgroundQueue, RunsConcurrentlyAndDrains) {
  auto& pool = BackgroundQueue::shared();
  std::latch both(2);
  std::atomic<int> done{0};
  // Two blocks that each wait for the other only finish if the pool runs them at the same time.
  for (int i = 0; i < 2; ++i) {
    pool.async([&] {
      both.arrive_and_wait();
      done++;
    });
  }
  // drain returns once both blocks have passed the latch.
  pool.drain();
  EXPECT_EQ(done.load(), 2);
}

}  // namespace
}  // namespace qv::test

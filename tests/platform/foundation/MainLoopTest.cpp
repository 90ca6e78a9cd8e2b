/*
 * Tests of the main loop: blocks posted from another thread run in posting order on the loop's own
 * thread, and manual-clock timers fire in deadline order with repeats and cancellation. A wake
 * hook is called for each post, timer and stop, and the next deadline is reported. Stop ends run
 * when posted from another thread, runUntil gives up after its timeout, and a system-clock timer
 * fires in real time. Each test builds its own loop; a manual clock moves only when the test calls
 * advance.
 */
#include "platform/foundation/MainLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

TEST(MainLoop, PostedBlocksRunInOrderOnTheLoopThread) {
  MainLoop loop(std::make_shared<ManualClock>());
  std::vector<int> seen;
  std::thread poster([&] {
    // i is captured by value because each block runs later on the loop, after the loop variable
    // has moved on.
    for (int i = 0; i < 100; ++i) loop.post([&, i] {
      EXPECT_TRUE(loop.isCurrent());
      seen.push_back(i);
    });
  });
  // Joining first queues all 100 blocks before the loop runs, so the check is about queue order
  // alone.
  poster.join();
  // runUntil runs queued work until the predicate holds, returning false if 10 seconds pass first.
  ASSERT_TRUE(loop.runUntil([&] { return seen.size() == 100; }, 10));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(MainLoop, ManualClockFiresDueTimersInDeadlineOrder) {
  auto clock = std::make_shared<ManualClock>();
  MainLoop loop(clock);
  const Date start = clock->now();
  std::vector<std::string> fired;
  loop.scheduleTimer(3, false, [&](Timer&) { fired.push_back("c@" + std::to_string(int(clock->now().secondsSince(start)))); });
  loop.scheduleTimer(1, false, [&](Timer&) { fired.push_back("a@" + std::to_string(int(clock->now().secondsSince(start)))); });
  auto cancelled = loop.scheduleTimer(2, false, [&](Timer&) { fired.push_back("cancelled"); });
  loop.scheduleTimer(2, true, [&](Timer& t) {
    fired.push_back("r@" + std::to_string(int(clock->now().secondsSince(start))));
    // Stopping at 6 s is why r@8 and r@10 never appear in the expected list.
    if (clock->now().secondsSince(start) >= 6) t.invalidate();
  });
  // Invalidated before any time passes, so "cancelled" never fires even though its deadline falls
  // inside the advance.
  cancelled->invalidate();

  clock->advance(0.5);
  EXPECT_TRUE(fired.empty());
  // Advancing to 10 s fires in order: a at 1, r at 2, c at 3, r at 4, r at 6. Each callback sees
  // now() equal to its own deadline, so the advance steps the clock through the deadlines.
  clock->advance(9.5);
  EXPECT_EQ(fired, (std::vector<std::string>{"a@1", "r@2", "c@3", "r@4", "r@6"}));
  EXPECT_EQ(clock->now().secondsSince(start), 10);
  EXPECT_FALSE(cancelled->isValid());
}

// A host that drives the loop from its own event loop relies on being woken for every kind of new work
// and on the deadline of the earliest timer.
TEST(MainLoop, WakeHookSignalsNewWorkAndTheNextDeadlineIsKnown) {
  auto clock = std::make_shared<ManualClock>();
  MainLoop loop(clock);
  int wakes = 0;
  loop.setWakeHook([&] { ++wakes; });
  // An empty optional means no timer is pending.
  EXPECT_FALSE(loop.secondsUntilNextTimer());

  bool ran = false;
  loop.post([&] { ran = true; });
  // One wake per post.
  EXPECT_EQ(wakes, 1);
  loop.runPending();
  EXPECT_TRUE(ran);

  auto later = loop.scheduleTimer(5, false, [](Timer&) {});
  loop.scheduleTimer(2, false, [](Timer&) {});
  // Both timer schedules woke the hook as well: 1 post + 2 timers = 3.
  EXPECT_EQ(wakes, 3);
  ASSERT_TRUE(loop.secondsUntilNextTimer());
  // The 2 s timer is the earliest even though the 5 s one was scheduled first.
  EXPECT_DOUBLE_EQ(*loop.secondsUntilNextTimer(), 2);
  clock->advance(3);
  EXPECT_DOUBLE_EQ(*loop.secondsUntilNextTimer(), 2);  // the first has fired; the second is 2 s away
  later->invalidate();
  // With the only remaining timer invalidated, no deadline is left.
  EXPECT_FALSE(loop.secondsUntilNextTimer());

  loop.stop();
  // stop also wakes the host.
  EXPECT_EQ(wakes, 4);
  // An empty hook ends the calls, so the next post leaves the count at 4.
  loop.setWakeHook({});
  loop.post([] {});
  EXPECT_EQ(wakes, 4);
  loop.run();  // returns at once: stopped before it ran
}

TEST(MainLoop, StopEndsRunFromAnotherThread) {
  MainLoop loop(std::make_shared<ManualClock>());
  int ran = 0;
  loop.post([&] { ran++; });
  // The stop is posted rather than called, so it runs on the loop thread after the first block;
  // run then returns with ran at 1.
  std::thread stopper([&] { loop.post([&] { loop.stop(); }); });
  loop.run();
  stopper.join();
  EXPECT_EQ(ran, 1);
}

TEST(MainLoop, RunUntilGivesUpAfterItsTimeout) {
  MainLoop loop(std::make_shared<ManualClock>());
  // With a predicate that never holds, only the 0.05 s timeout can end runUntil, and it then
  // answers false.
  EXPECT_FALSE(loop.runUntil([] { return false; }, 0.05));
}

TEST(MainLoop, SystemClockTimerFires) {
  MainLoop loop(std::make_shared<SystemClock>());
  bool fired = false;
  // Fires after 0.01 s of real time; the 10 s limit only bounds a failure.
  loop.scheduleTimer(0.01, false, [&](Timer&) { fired = true; });
  EXPECT_TRUE(loop.runUntil([&] { return fired; }, 10));
}

}  // namespace
}  // namespace qv::test

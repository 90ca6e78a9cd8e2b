/*
 * Tests of the notification center, where observers register by name, with a null loop for
 * delivery during post or a loop to deliver on. An observer may remove itself or a later observer
 * mid-post. A post made from inside a callback is fully delivered before the outer post continues.
 * An empty name matches every post, and loop observers get nothing until the loop runs.
 */
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::test {
namespace {

TEST(NotificationCenter, OneShotObserverRemovesItselfInsideItsCallback) {
  NotificationCenter center;
  int calls = 0;
  NotificationCenter::Token token = 0;
  // The lambda captures token by reference, so it sees the value assigned once addObserver
  // returns.
  token = center.addObserver("Ready", nullptr, [&](const Notification&) {
    calls++;
    center.removeObserver(token);
  });
  center.post("Ready");
  center.post("Ready");
  // The second post finds no observer left.
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, ReentrantPostAndRemovalOfALaterObserver) {
  NotificationCenter center;
  std::vector<std::string> log;
  NotificationCenter::Token second = 0;
  center.addObserver("A", nullptr, [&](const Notification& n) {
    log.push_back("first:" + n.name);
    center.removeObserver(second);  // removed before its turn in this post
    center.post("B", nullptr, {{"k", 1}});
  });
  second = center.addObserver("A", nullptr, [&](const Notification&) { log.push_back("second"); });
  center.addObserver("B", nullptr, [&](const Notification& n) { log.push_back("B:" + describe(n.userInfo["k"])); });
  center.addObserver("", nullptr, [&](const Notification& n) { log.push_back("any:" + n.name); });
  center.post("A");
  // Posting A runs first, which removes second and posts B. B reaches its own observer and then
  // the any observer before control returns. A then skips the removed second and ends with any:A.
  EXPECT_EQ(log, (std::vector<std::string>{"first:A", "B:1", "any:B", "any:A"}));
}

TEST(NotificationCenter, LoopObserverRunsOnTheLoop) {
  NotificationCenter center;
  MainLoop loop(std::make_shared<ManualClock>());
  bool delivered = false;
  center.addObserver("Later", &loop, [&](const Notification&) {
    EXPECT_TRUE(loop.isCurrent());
    delivered = true;
  });
  // Posted from another thread; the delivery is queued to the loop, so it has not happened after
  // the join.
  std::thread([&] { center.post("Later"); }).join();
  EXPECT_FALSE(delivered);
  EXPECT_TRUE(loop.runUntil([&] { return delivered; }, 10));
}

}  // namespace
}  // namespace qv::test

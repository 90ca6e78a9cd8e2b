// The action channel holds actions until the web content registers a receiver, then delivers them in
// send order, ahead of anything sent later.

#include "platform/foundation/MainLoop.h"
#include "platform/runtime/ActionChannel.h"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

// Reduces actions to their names in arrival order, so order checks compare plain string lists.
std::vector<std::string> names(const std::vector<Action>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) out.push_back(a.name);
  return out;
}

TEST(ActionChannelTest, HoldsActionsUntilTheFirstReceiverThenFlushesThemInOrder) {
  MainLoop& loop = MainLoop::main();
  ActionChannel channel(&loop);
  channel.sendAction("a", Value{{"n", 1}});
  channel.sendAction("b");
  // With no receiver registered, running the loop delivers nothing, so both actions stay held.
  loop.runPending();
  EXPECT_EQ(channel.heldCount(), 2u);

  std::vector<Action> first;
  channel.addReceiver([&](const Action& action) { first.push_back(action); });
  // "c" is sent after the receiver registered, yet it arrives after "a" and "b": held actions are
  // delivered ahead of later sends.
  channel.sendAction("c");
  EXPECT_TRUE(first.empty());  // delivery happens on the loop, never inside the call
  loop.runPending();
  EXPECT_EQ(names(first), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(first[0].data, (Value{{"n", 1}}));
  // Sending a name with no data gives the action a null value.
  EXPECT_TRUE(first[1].data.is_null());
  EXPECT_EQ(channel.heldCount(), 0u);

  // A later receiver hears only what is sent after it registered; both hear that.
  std::vector<Action> second;
  channel.addReceiver([&](const Action& action) { second.push_back(action); });
  channel.sendAction("d");
  loop.runPending();
  EXPECT_EQ(names(first), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(names(second), (std::vector<std::string>{"d"}));
}

TEST(ActionChannelTest, TagsKeepTheirOwnReceiversAndHeldActions) {
  MainLoop& loop = MainLoop::main();
  ActionChannel channel(&loop);
  // The third member tags the action "t". Tagged actions wait for a receiver registered under the
  // same tag.
  channel.sendAction(Action{"tagged", nullptr, std::string("t")});
  std::vector<Action> untagged, tagged;
  channel.addReceiver([&](const Action& a) { untagged.push_back(a); });
  channel.sendAction("plain");
  loop.runPending();
  // The untagged receiver gets only "plain", while "tagged" stays held under "t" until a "t"
  // receiver registers.
  EXPECT_EQ(names(untagged), (std::vector<std::string>{"plain"}));
  EXPECT_EQ(channel.heldCount(std::string("t")), 1u);
  channel.addReceiver([&](const Action& a) { tagged.push_back(a); }, std::string("t"));
  loop.runPending();
  EXPECT_EQ(names(tagged), (std::vector<std::string>{"tagged"}));
}

TEST(ActionChannelTest, ActionsSentWhenTheOnlyReceiverLeftAreHeldAgain) {
  MainLoop& loop = MainLoop::main();
  ActionChannel channel(&loop);
  std::vector<Action> got;
  auto id = channel.addReceiver([&](const Action& a) { got.push_back(a); });
  channel.sendAction("x");
  channel.removeReceiver(id);  // before the loop delivered "x"
  channel.sendAction("y");
  loop.runPending();
  EXPECT_TRUE(got.empty());
  // "x" was queued for a receiver removed before delivery, so it is held again. "y" found no
  // receiver at all. The next receiver gets both, in send order.
  EXPECT_EQ(channel.heldCount(), 2u);
  std::vector<Action> later;
  channel.addReceiver([&](const Action& a) { later.push_back(a); });
  loop.runPending();
  EXPECT_EQ(names(later), (std::vector<std::string>{"x", "y"}));
}

TEST(ActionChannelTest, SendersOnManyThreadsRacingARegistrationLoseNothingAndKeepTheirOrder) {
  MainLoop& loop = MainLoop::main();
  ActionChannel channel(&loop);
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  std::vector<Action> got;
  // The count is kThreads + 1 so the main thread's registration and all senders are released
  // together, making the sends race the registration.
  std::latch start(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Each thread sends under its own name (t0 to t3) the values 0 to 299 in order.
      for (int i = 0; i < kEach; ++i) channel.sendAction(std::string("t").append(std::to_string(t)), i);
    });
  }
  start.arrive_and_wait();
  channel.addReceiver([&](const Action& a) { got.push_back(a); });
  for (auto& thread : threads) thread.join();
  // Waits for all 4 × 300 = 1200 actions. A false here means one was lost or the limit ran out.
  ASSERT_TRUE(loop.runUntil([&] { return got.size() == kThreads * kEach; }, 10.0));
  // next starts at 0 for each sender's name. Each action must carry exactly the next value, so a
  // lost, doubled or reordered action from one sender fails, while senders may still interleave.
  std::map<std::string, int> next;
  for (const auto& a : got) {
    ASSERT_EQ(a.data.get<int>(), next[a.name]) << a.name;
    ++next[a.name];
  }
}

TEST(ActionChannelTest, ReservedNamesAreRemembered) {
  ActionChannel channel(&MainLoop::main());
  // Names match exactly, case included: "syncdone" is not reserved though "syncDone" is.
  EXPECT_FALSE(channel.isReservedName("syncDone"));
  channel.reserveName("syncDone");
  EXPECT_TRUE(channel.isReservedName("syncDone"));
  EXPECT_FALSE(channel.isReservedName("syncdone"));
}

}  // namespace
}  // namespace qv::test

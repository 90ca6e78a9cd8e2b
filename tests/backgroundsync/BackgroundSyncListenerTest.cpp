// The registry of sync listeners, answering through delegates that record what they were sent.

#include "backgroundsync/BackgroundSyncListener.h"

#include "platform/shell/CommandDelegate.h"
#include "platform/shell/CommandRecord.h"
#include "platform/shell/PluginResult.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {
namespace {

// Records every answer in order; `onAnswer`, when set, runs inside sendPluginResult, as a delegate
// that delivers synchronously would run the web content's reaction.
class RecordingDelegate : public CommandDelegate {
 public:
  struct Answer {
    std::string callbackId;
    PluginResult result;
  };

  void sendPluginResult(const PluginResult& result, const std::string& callbackId) override {
    answers.push_back({callbackId, result});
    if (onAnswer) onAnswer();
  }
  void runInBackground(std::function<void()> block) override { block(); }
  const Value& settings() const override { return settings_; }
  std::shared_ptr<Plugin> getCommandInstance(const std::string&) override { return nullptr; }
  std::optional<std::filesystem::path> pathForResource(const std::string&) const override { return std::nullopt; }

  std::vector<std::string> callbackIds() const {
    std::vector<std::string> ids;
    for (const auto& a : answers) ids.push_back(a.callbackId);
    return ids;
  }

  std::vector<Answer> answers;
  std::function<void()> onAnswer;

 private:
  Value settings_ = Value::object();
};

CommandRecord call(const std::string& callbackId) {
  return CommandRecord(callbackId, "BackgroundSync", "registerSyncListener", Value::array({"listener"}));
}

std::vector<std::string> names(const BackgroundSyncListener& registry) {
  std::vector<std::string> out;
  for (const auto& [name, listener] : registry.syncListeners()) out.push_back(name);
  return out;
}

// A registry of its own and the delegates of two plug-ins.
class BackgroundSyncListenerTest : public ::testing::Test {
 protected:
  BackgroundSyncListener registry;
  RecordingDelegate first;
  RecordingDelegate second;
};

TEST_F(BackgroundSyncListenerTest, EveryListenerIsAnsweredOnItsKeptCallbackWithTheInfo) {
  registry.registerSyncListener("home", call("cb-home-1"), &first);
  registry.registerSyncListener("inbox", call("cb-inbox"), &second);
  // Registering a name again replaces the earlier listener, delegate included.
  registry.registerSyncListener("home", call("cb-home-2"), &second);
  ASSERT_EQ(names(registry), (std::vector<std::string>{"home", "inbox"}));

  Value info = BackgroundSyncListener::defaultInfoForAction("com.Zelmora.BackgroundSync.COMPLETE");
  info["inMessageCache"] = true;
  info["cache"] = Value{{"rows", 3}};
  registry.notifyListenersOfAction("com.Zelmora.BackgroundSync.COMPLETE", info);

  EXPECT_TRUE(first.answers.empty());
  ASSERT_EQ(second.callbackIds(), (std::vector<std::string>{"cb-home-2", "cb-inbox"}));
  for (const auto& answer : second.answers) {
    SCOPED_TRACE(answer.callbackId);
    EXPECT_EQ(answer.result.status(), CommandStatus::OK);
    EXPECT_EQ(answer.result.message(), info);
    EXPECT_TRUE(answer.result.keepCallback());
  }
  // Notifying leaves the registry as it was, so the next merge answers the same listeners.
  EXPECT_EQ(names(registry), (std::vector<std::string>{"home", "inbox"}));
  registry.notifyListenersOfAction("com.Zelmora.BackgroundSync.COMPLETE", info);
  EXPECT_EQ(second.answers.size(), 4u);
}

TEST(BackgroundSyncListenerInfoTest, TheDefaultInfoIsTheSameWhateverTheAction) {
  const Value expected = {{"isSuccessful", true}, {"cacheAvailable", true}, {"cache", nullptr}};
  for (const char* action : {"com.Zelmora.BackgroundSync.COMPLETE", "", "anything"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(BackgroundSyncListener::defaultInfoForAction(action), expected);
  }
}

TEST_F(BackgroundSyncListenerTest, RemovalsTakeOutOnlyWhatTheyName) {
  struct Case {
    const char* name;
    std::function<void(BackgroundSyncListener&)> remove;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"one name", [](BackgroundSyncListener& r) { r.removeSyncListener("a2"); }, {"a1", "b1"}},
      {"a name never registered", [](BackgroundSyncListener& r) { r.removeSyncListener("zz"); }, {"a1", "a2", "b1"}},
      {"the listeners of one delegate", [&](BackgroundSyncListener& r) { r.removeListenersOf(&first); }, {"b1"}},
      {"a delegate with no listeners", [](BackgroundSyncListener& r) { r.removeListenersOf(nullptr); }, {"a1", "a2", "b1"}},
      {"all", [](BackgroundSyncListener& r) { r.removeAllSyncListeners(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundSyncListener fresh;
    fresh.registerSyncListener("a1", call("cb-a1"), &first);
    fresh.registerSyncListener("a2", call("cb-a2"), &first);
    fresh.registerSyncListener("b1", call("cb-b1"), &second);
    c.remove(fresh);
    EXPECT_EQ(names(fresh), c.left);
  }
}

TEST_F(BackgroundSyncListenerTest, AListenerRemovedWhileAnsweringIsNotAnswered) {
  registry.registerSyncListener("a", call("cb-a"), &first);
  registry.registerSyncListener("b", call("cb-b"), &second);
  registry.registerSyncListener("c", call("cb-c"), &first);
  // Answering the first listener makes the second plug-in go, removing its listeners; its delegate
  // would be freed next, so nothing may be sent to it after that.
  first.onAnswer = [&] { registry.removeListenersOf(&second); };
  registry.notifyListenersOfAction("com.Zelmora.BackgroundSync.COMPLETE", Value::object());
  EXPECT_EQ(first.callbackIds(), (std::vector<std::string>{"cb-a", "cb-c"}));
  EXPECT_TRUE(second.answers.empty());
  EXPECT_EQ(names(registry), (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace qv::test

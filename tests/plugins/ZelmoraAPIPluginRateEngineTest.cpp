// The rate-engine actions of the API plug-in: answers, in-band errors, exception answers, and the
// premium table's background work.

#include "platform/foundation/BackgroundQueue.h"
#include "platform/shell/CommandDelegate.h"
#include "platform/shell/CommandRecord.h"
#include "platform/shell/PluginResult.h"
#include "plugins/ZelmoraAPIPlugin.h"
#include "rateengine/RateEngine.h"
#include "tests/rateengine/RateDatabaseFixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

// Records every answer with the thread it came from; background work goes to the process's pool.
class RecordingDelegate : public CommandDelegate {
 public:
  struct Answer {
    PluginResult result;
    std::thread::id thread;
  };

  void sendPluginResult(const PluginResult& result, const std::string& callbackId) override {
    std::lock_guard lock(mutex_);
    answers_[callbackId].push_back({result, std::this_thread::get_id()});
    changed_.notify_all();
  }
  void runInBackground(std::function<void()> block) override { BackgroundQueue::shared().async(std::move(block)); }
  const Value& settings() const override { return settings_; }
  std::shared_ptr<Plugin> getCommandInstance(const std::string&) override { return nullptr; }
  std::optional<std::filesystem::path> pathForResource(const std::string&) const override { return std::nullopt; }

  // The first answer on `callbackId`, waiting for it when it has not come yet.
  Answer waitForAnswer(const std::string& callbackId) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !answers_[callbackId].empty(); });
    return answers_[callbackId].front();
  }
  std::size_t answerCount(const std::string& callbackId) {
    std::lock_guard lock(mutex_);
    return answers_[callbackId].size();
  }

 private:
  Value settings_ = Value::object();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<Answer>> answers_;
};

class ZelmoraAPIPluginRateEngineTest : public RateDatabaseFixture {
 protected:
  void SetUp() override {
    RateDatabaseFixture::SetUp();
    ZelmoraAPIPlugin::Devices devices;
    devices.bundle = bundle();
    plugin_.emplace(std::move(devices));
    plugin_->attach("ZelmoraAPIPlugin", &delegate_, nullptr, nullptr);
  }
  void TearDown() override {
    BackgroundQueue::shared().drain();
    RateDatabaseFixture::TearDown();
  }

  RecordingDelegate::Answer call(const std::string& action, Value arguments) {
    const std::string callbackId = action + std::to_string(++calls_);
    plugin_->execute(action, CommandRecord(callbackId, "ZelmoraAPIPlugin", action, std::move(arguments)));
    RecordingDelegate::Answer answer = delegate_.waitForAnswer(callbackId);
    BackgroundQueue::shared().drain();
    EXPECT_EQ(delegate_.answerCount(callbackId), 1u) << action;
    EXPECT_FALSE(answer.result.keepCallback()) << action;
    return answer;
  }

  RecordingDelegate delegate_;
  std::optional<ZelmoraAPIPlugin> plugin_;  // made in SetUp, on the test's bundle
  int calls_ = 0;
};

Value quoteRequest() {
  return Value{{"StateOfSale", "PA"},
               {"PremiumMode", 12},
               {"PrimaryPersonalInfo", {{"Age", 35}, {"InsuranceClass", 1}, {"ProductGroup", 2}}},
               {"PrimaryProductInfo", Value::array({Value{{"ProductID", 220}, {"Units", 100}}})}};
}

Value tableRequest(int incrementProduct) {
  return Value{{"rateEnginePremiumTableInputControlRecord",
                Value{{"Increment_Amount", 10}, {"Primary_Increment_Product_ID", incrementProduct}}},
               {"rateEngineInputRecord", quoteRequest()}};
}

TEST_F(ZelmoraAPIPluginRateEngineTest, ActionsAnswerTheRateEnginesDictionaryOnTheCallingThread) {
  const auto quote = call("getQuote", Value::array({quoteRequest()}));
  EXPECT_EQ(quote.result.status(), CommandStatus::OK);
  EXPECT_EQ(quote.result.message(), engine().getQuote(quoteRequest()));
  EXPECT_EQ(quote.thread, std::this_thread::get_id());

  const auto states = call("getStateList", Value::array({Value::object()}));
  EXPECT_EQ(states.result.status(), CommandStatus::OK);
  EXPECT_EQ(states.result.message()["list"].size(), 16u);

  const auto products =
      call("getProductList", Value::array({Value{{"StateOfSale", "NY"}, {"Revision", 3}, {"Age", 35}, {"ProductGroup", 2}}}));
  EXPECT_EQ(products.result.status(), CommandStatus::OK);
  EXPECT_EQ(products.result.message()["list"].size(), 5u);
}

TEST_F(ZelmoraAPIPluginRateEngineTest, InBandErrorsAreAnsweredWithStatusOK) {
  const auto products = call("getProductList", Value::array({Value{{"StateOfSale", "PA"}}}));
  EXPECT_EQ(products.result.status(), CommandStatus::OK);
  EXPECT_EQ(products.result.message(), (Value{{"error", "Invalid input."}}));

  const auto table = call("getPremiumTable", Value::array({Value::object()}));
  EXPECT_EQ(table.result.status(), CommandStatus::OK);
  EXPECT_EQ(table.result.message()["error"].get<std::string>().rfind("Invalid input. Expecting", 0), 0u);
}

TEST_F(ZelmoraAPIPluginRateEngineTest, ExceptionsAreAnsweredWithStatusEightAndTheReason) {
  struct Case {
    const char* action;
    Value arguments;
  } const cases[] = {
      {"getQuote", Value::array()},                                      // no argument
      {"getQuote", Value::array({"PA"})},                                // not a dictionary
      {"getStateList", Value::array({Value::array()})},
      {"getProductList", Value::array({Value{{"StateOfSale", "PA"}, {"Revision", Value::object()}, {"Age", 1},
                                             {"ProductGroup", 2}}})},
      {"getPremiumTable", Value::array()},
      {"getPremiumTable", Value::array({tableRequest(999)})},           // increment product not requested
  };
  for (const Case& c : cases) {
    const auto answer = call(c.action, c.arguments);
    EXPECT_EQ(answer.result.status(), CommandStatus::JSONException) << c.action << " " << c.arguments.dump();
    ASSERT_TRUE(answer.result.message().is_object());
    ASSERT_TRUE(answer.result.message().contains("error"));
    EXPECT_FALSE(answer.result.message()["error"].get<std::string>().empty());
  }
}

TEST_F(ZelmoraAPIPluginRateEngineTest, PremiumTableIsComputedAndAnsweredInTheBackground) {
  const auto table = call("getPremiumTable", Value::array({tableRequest(220)}));
  EXPECT_NE(table.thread, std::this_thread::get_id());
  EXPECT_EQ(table.result.status(), CommandStatus::OK);
  EXPECT_EQ(table.result.message(), engine().getPremiumTable(tableRequest(220)));
  EXPECT_EQ(table.result.message()["rateEnginePremiumTableOutputRecord"]["highlightedRow"], 2);
}

}  // namespace
}  // namespace qv::test

// The rate-engine actions of the API plug-in: answers, in-band errors, exception answers, and the
// premium table's background work.

#include "platform/foundation/BackgroundQueue.h"
#include "platform/shell/CommandDelegate.h"
#include "platform/shell/CommandRecord.h"
#include "platform/shell/PluginResult.h"
#include "plugins/ZelmoraAPIPlugin.h"
#include "rateengine/RateEngine.h"
#include "tests/rateengine/RateDatabaseFixture.h"
#include "tests/support/FileText.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Records every answer with the thread it came from; background work goes to the process's pool.
class RecordingDelegate : public CommandDelegate {
 public:
  struct Answer {
    PluginResult result;
    std::thread::id thread;
  };

  // Appends under the mutex and keeps every answer per callbackId, so a second answer on the same
  // id is counted by answerCount instead of being lost. notify_all wakes every waiter, whichever
  // id it waits on; each waiter then checks its own id.
  void sendPluginResult(const PluginResult& result, const std::string& callbackId) override {
    std::lock_guard lock(mutex_);
    answers_[callbackId].push_back({result, std::this_thread::get_id()});
    changed_.notify_all();
  }
  // Background blocks go to the shared BackgroundQueue instead of running inline, so an answer
  // sent from one carries another thread's id. The fixture drains that queue in call and TearDown.
  void runInBackground(std::function<void()> block) override { BackgroundQueue::shared().async(std::move(block)); }
  const Value& settings() const override { return settings_; }
  // No other plug-in instance or bundle resource is offered; both lookups answer empty.
  std::shared_ptr<Plugin> getCommandInstance(const std::string&) override { return nullptr; }
  std::optional<std::filesystem::path> pathForResource(const std::string&) const override { return std::nullopt; }

  // The first answer on `callbackId`, waiting for it when it has not come yet.
  Answer waitForAnswer(const std::string& callbackId) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups and notifications for other ids. operator[]
    // makes an empty entry for an id not seen yet. The wait has no timeout: it returns only once
    // an answer on this id has been recorded.
    changed_.wait(lock, [&] { return !answers_[callbackId].empty(); });
    // Returns a copy of the first answer, so later answers on the same id leave it unchanged.
    return answers_[callbackId].front();
  }
  std::size_t answerCount(const std::string& callbackId) {
    std::lock_guard lock(mutex_);
    // An id with no answers gets an empty entry from operator[] and counts 0.
    return answers_[callbackId].size();
  }

 private:
  // The plug-in sees empty settings.
  Value settings_ = Value::object();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<Answer>> answers_;
};

class ZelmoraAPIPluginRateEngineTest : public RateDatabaseFixture {
 protected:
  // The fixture's SetUp runs first, then the plug-in is built on bundle() and attached to
  // delegate_, so every answer it sends is recorded there.
  void SetUp() override {
    RateDatabaseFixture::SetUp();
    ZelmoraAPIPlugin::Devices devices;
    devices.bundle = bundle();
    plugin_.emplace(std::move(devices));
    plugin_->attach("ZelmoraAPIPlugin", &delegate_, nullptr, nullptr);
  }
  void TearDown() override {
    // Drains queued background work before the fixture's TearDown, so no block is still running
    // when the fixture tears down.
    BackgroundQueue::shared().drain();
    RateDatabaseFixture::TearDown();
  }

  RecordingDelegate::Answer call(const std::string& action, Value arguments) {
    // Every call gets a fresh id: the action plus a running count, e.g. "getQuote1", then
    // "getPremiumTable2". An answer left over from an earlier call can never satisfy this wait.
    const std::string callbackId = action + std::to_string(++calls_);
    plugin_->execute(action, CommandRecord(callbackId, "ZelmoraAPIPlugin", action, std::move(arguments)));
    RecordingDelegate::Answer answer = delegate_.waitForAnswer(callbackId);
    // Draining after the first answer lets late background work finish, so the count check below
    // also catches a second answer sent after the first.
    BackgroundQueue::shared().drain();
    EXPECT_EQ(delegate_.answerCount(callbackId), 1u) << action;
    // Each action must answer exactly once and close its callback.
    EXPECT_FALSE(answer.result.keepCallback()) << action;
    return answer;
  }

  RecordingDelegate delegate_;
  std::optional<ZelmoraAPIPlugin> plugin_;  // made in SetUp, on the test's bundle
  int calls_ = 0;
};

// PA, premium mode 12, insured aged 35 in class 1 and group 2, with one product, 220, at 100
// units.
Value quoteRequest() {
  return Value{{"StateOfSale", "PA"},
               {"PremiumMode", 12},
               {"PrimaryPersonalInfo", {{"Age", 35}, {"InsuranceClass", 1}, {"ProductGroup", 2}}},
               {"PrimaryProductInfo", Value::array({Value{{"ProductID", 220}, {"Units", 100}}})}};
}

// Wraps the quote request with a premium-table control of increment 10. The increment product must
// be one the quote requests: 220 is, 999 is not, which gives the exception case below.
Value tableRequest(int incrementProduct) {
  return Value{{"rateEnginePremiumTableInputControlRecord",
                Value{{"Increment_Amount", 10}, {"Primary_Increment_Product_ID", incrementProduct}}},
               {"rateEngineInputRecord", quoteRequest()}};
}

TEST_F(ZelmoraAPIPluginRateEngineTest, ActionsAnswerTheRateEnginesDictionaryOnTheCallingThread) {
  const auto quote = call("getQuote", Value::array({quoteRequest()}));
  EXPECT_EQ(quote.result.status(), CommandStatus::OK);
  // The whole message equals what the engine itself returns for the same request, so the plug-in
  // passes the engine's dictionary on unchanged.
  EXPECT_EQ(quote.result.message(), engine().getQuote(quoteRequest()));
  EXPECT_EQ(quote.thread, std::this_thread::get_id());

  const auto states = call("getStateList", Value::array({Value::object()}));
  EXPECT_EQ(states.result.status(), CommandStatus::OK);
  // The counts come from the fixture's rate database: 16 states, and 5 products for NY revision 3,
  // age 35, group 2.
  EXPECT_EQ(states.result.message()["list"].size(), 16u);

  const auto products =
      call("getProductList", Value::array({Value{{"StateOfSale", "NY"}, {"Revision", 3}, {"Age", 35}, {"ProductGroup", 2}}}));
  EXPECT_EQ(products.result.status(), CommandStatus::OK);
  EXPECT_EQ(products.result.message()["list"].size(), 5u);
}

TEST_F(ZelmoraAPIPluginRateEngineTest, InBandErrorsAreAnsweredWithStatusOK) {
  // A request the engine itself rejects is answered OK with an "error" key, not with an error
  // status.
  const auto products = call("getProductList", Value::array({Value{{"StateOfSale", "PA"}}}));
  EXPECT_EQ(products.result.status(), CommandStatus::OK);
  EXPECT_EQ(products.result.message(), (Value{{"error", "Invalid input."}}));

  const auto table = call("getPremiumTable", Value::array({Value::object()}));
  EXPECT_EQ(table.result.status(), CommandStatus::OK);
  // rfind(text, 0) == 0 is a prefix check: the error starts with "Invalid input. Expecting".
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
  // Each case goes through call, so it also has to answer exactly once with the callback closed.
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
  // Unlike getQuote, the premium table is answered from a thread other than the test's own.
  EXPECT_NE(table.thread, std::this_thread::get_id());
  EXPECT_EQ(table.result.status(), CommandStatus::OK);
  EXPECT_EQ(table.result.message(), engine().getPremiumTable(tableRequest(220)));
  // For this request the table marks row 2.
  EXPECT_EQ(table.result.message()["rateEnginePremiumTableOutputRecord"]["highlightedRow"], 2);
}

// A rate database the engine cannot use gives no figures and no copy: a quote, a premium table or a
// commission answers status 8 with the error that the rates are unavailable (a monthly premium of 7.13,
// the fee alone, used to be answered OK where the real one is 22.23), the copy is refused and leaves
// nothing in LocalDatabase, and the state list still answers OK and empty. A FIFO in the file's place
// holds up none of them.
TEST_F(ZelmoraAPIPluginRateEngineTest, AnUnusableRateDatabaseGivesNoFiguresAndNoCopy) {
  // The copies folder lies under this temporary home, so copies written by each case can be
  // counted and checked.
  TemporaryFolder home(TemporaryFolder::Home::Set);
  const fs::path copies = home / "Library" / "LocalDatabase";
  // With PrimaryProductInfo removed and 10 child rider units, the request reads only the
  // commission figures.
  Value commission = quoteRequest();  // a child rider alone: only its commission percents are read
  commission.erase("PrimaryProductInfo");
  commission["ChildRiderUnits"] = 10;
  struct Call {
    const char* name;
    const char* action;
    Value request;
  };
  const Call calls[] = {
      {"quote", "getQuote", quoteRequest()},
      {"premium table", "getPremiumTable", tableRequest(220)},
      {"commission", "getQuote", commission},
  };
  // The copy's refusal: the bundle has no rate database file, or the one it has cannot be used.
  const std::map<std::string, std::string> copyRefusals = {
      {"cut short", "The rate database is damaged ("},
      {"missing", "The rate database QQ.sqlite is not in the app bundle."},
      {"a FIFO", "The rate database QQ.sqlite is not in the app bundle."},
      {"a folder", "The rate database QQ.sqlite is not in the app bundle."},
      {"empty", "The rate database cannot be read (no such table: "},
      {"not a database", "The rate database is not a database ("},
      {"without its commission schedule", "The rate database cannot be read (no such table: QQ_Commission_Schedule)"},
  };

  // The sound file: figures, and a copy of it.
  EXPECT_EQ(call("getQuote", Value::array({quoteRequest()})).result.message()["TotalPremium"], 22.23);
  // Against the sound file the copy succeeds byte for byte, leaving sound.sqlite as the only file
  // in LocalDatabase.
  const auto copied = call("copyQQDataBase", Value::array({Value{{"outputFilename", "sound.sqlite"}}}));
  EXPECT_EQ(copied.result.status(), CommandStatus::OK);
  EXPECT_EQ(fileText(copies / "sound.sqlite"), fileText(database_));

  for (const UnusableDatabase& form : unusableDatabases()) {
    SCOPED_TRACE(form.name);
    // Each form starts from a restored sound file, so the damage done by one form does not carry
    // into the next.
    restoreDatabase();
    form.make(database_);
    for (const Call& c : calls) {
      SCOPED_TRACE(c.name);
      std::optional<RecordingDelegate::Answer> answer;
      // The call runs inside runWithoutHanging and writes its answer into the optional;
      // ASSERT_TRUE then checks that an answer was actually obtained.
      runWithoutHanging([&] { answer = call(c.action, Value::array({c.request})); });
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->result.status(), CommandStatus::JSONException);
      // The error text ends with the form's kind, e.g. "...the rate database " + kind + ".".
      EXPECT_EQ(answer->result.message(),
                (Value{{"error", std::string("The rates are unavailable: the rate database ") + form.kind + "."}}));
    }

    std::optional<RecordingDelegate::Answer> copy;
    runWithoutHanging([&] { copy = call("copyQQDataBase", Value::array({Value{{"outputFilename", "copy.sqlite"}}})); });
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->result.status(), CommandStatus::JSONException);
    const Value& message = copy->result.message();
    // A refusal that is not a dictionary is compared through its dump, so the prefix check still
    // runs and the failure shows the text.
    const std::string refusal = message.is_object() ? message.value("error", "") : message.dump();
    EXPECT_EQ(refusal.rfind(copyRefusals.at(form.name), 0), 0u) << refusal;
    EXPECT_FALSE(fs::exists(copies / "copy.sqlite"));
    // Only sound.sqlite may remain; a partial copy left under any name would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(copies), fs::directory_iterator()), 1) << "no stray file";

    std::optional<RecordingDelegate::Answer> states;
    runWithoutHanging([&] { states = call("getStateList", Value::array({Value::object()})); });
    ASSERT_TRUE(states);
    EXPECT_EQ(states->result.status(), CommandStatus::OK);
    // Whether the state list comes back empty depends on the form's listsAnswer, yet it is
    // answered OK either way.
    EXPECT_EQ(states->result.message()["list"].empty(), !form.listsAnswer);
  }
}

}  // namespace
}  // namespace qv::test

// The rate engine's four dictionary operations and their in-band errors.

#include "platform/foundation/Error.h"
#include "rateengine/RateEngine.h"
#include "rateengine/RatesUnavailableException.h"
#include "tests/rateengine/RateDatabaseFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {


class RateEngineFacadeTest : public RateDatabaseFixture {};

const Value kMissingRecords{
    {"error",
     "Invalid input. Expecting 'rateEnginePremiumTableInputControlRecord' and 'rateEngineInputRecord' in input."}};

Value quoteRequest(int mode) {
  return Value{{"StateOfSale", "PA"},
               {"PremiumMode", mode},
               {"PrimaryPersonalInfo", {{"Age", 35}, {"InsuranceClass", 1}, {"ProductGroup", 2}}},
               {"PrimaryProductInfo", Value::array({Value{{"ProductID", 220}, {"Units", 100}}})}};
}

std::vector<std::int64_t> listedIDs(const Value& answer, const char* key) {
  std::vector<std::int64_t> ids;
  for (const Value& item : answer["list"]) ids.push_back(item[key].get<std::int64_t>());
  return ids;
}

TEST_F(RateEngineFacadeTest, ProductListNeedsAllFourExactKeys) {
  const Value full{{"StateOfSale", "NY"}, {"Revision", "3"}, {"Age", 35}, {"ProductGroup", 2.0}};
  EXPECT_EQ(listedIDs(engine().getProductList(full), "ProductID"), (std::vector<std::int64_t>{230, 199, 220, 215, 210}));
  for (const char* key : {"StateOfSale", "Revision", "Age", "ProductGroup"}) {
    Value missing = full;
    missing.erase(key);
    EXPECT_EQ(engine().getProductList(missing), (Value{{"error", "Invalid input."}})) << key;
  }
  Value lower = full;
  lower.erase("Age");
  lower["age"] = 35;
  EXPECT_EQ(engine().getProductList(lower), (Value{{"error", "Invalid input."}}));
  // The revision comes from the request, not from the state.
  Value other = full;
  other["StateOfSale"] = "PA";
  other["Revision"] = 5;
  const auto select = listedIDs(engine().getProductList(other), "ProductID");
  ASSERT_EQ(select.size(), 5u);
  EXPECT_EQ(select.front(), 312);  // revision 5's 35-year term, sold outside New York
  EXPECT_EQ(select.back(), 510);
  EXPECT_THROW(engine().getProductList(Value{{"StateOfSale", "PA"}, {"Revision", Value::array()}, {"Age", 1},
                                                 {"ProductGroup", 2}}),
               InvalidArgumentException);
}

TEST_F(RateEngineFacadeTest, StateList) {
  const auto codes = [](const Value& answer) {
    std::vector<std::string> list;
    for (const Value& state : answer["list"]) list.push_back(state["State"].get<std::string>());
    return list;
  };
  EXPECT_EQ(codes(engine().getStateList(Value::object())).size(), 16u);
  EXPECT_EQ(codes(engine().getStateList(Value{{"StateOfSale", ""}})).size(), 16u);
  EXPECT_EQ(codes(engine().getStateList(Value{{"StateOfSale", nullptr}})).size(), 16u);
  EXPECT_EQ(codes(engine().getStateList(Value{{"StateOfSale", "WV"}})), std::vector<std::string>{"WV"});
  EXPECT_EQ(engine().getStateList(Value{{"StateOfSale", "MT"}}), (Value{{"list", Value::array()}}));
  EXPECT_EQ(engine().getStateList(Value{{"stateOfSale", "WV"}})["list"].size(), 16u);  // exact key only
  removeDatabase();
  EXPECT_EQ(engine().getStateList(Value::object()), (Value{{"list", Value::array()}}));
}

// Every operation's today is the date of the clock in its Options. On a clock in 2010 Montana (sold
// 2003 to 2019) is a state of sale and Florida quotes its revision 2 (until 2015), whose products
// differ from today's; on the system clock neither holds.
TEST_F(RateEngineFacadeTest, EveryOperationReadsTodayFromTheClockOfItsOptions) {
  useTimeZone("UTC0");
  Value montana = quoteRequest(12);
  montana["StateOfSale"] = "MT";
  const Value table{{"rateEnginePremiumTableInputControlRecord",
                     Value{{"Increment_Amount", 10}, {"Primary_Increment_Product_ID", 220}}},
                    {"rateEngineInputRecord", montana}};
  Value florida = quoteRequest(12);
  florida["StateOfSale"] = "FL";
  struct Case {
    const char* name;
    std::function<Value(RateEngine&)> run;
    Value in2010;
    Value onTheSystemClock;
  };
  const Case cases[] = {
      {"state list",
       [](RateEngine& e) {
         return Value(e.getStateList(Value{{"StateOfSale", "MT"}})["list"].size());
       },
       1, 0},
      {"premium table", [&](RateEngine& e) { return Value(e.getPremiumTable(table).contains("error")); }, false, true},
      {"quote", [&](RateEngine& e) { return e.getQuote(florida)["TotalPremium"]; }, 7.13, 22.23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useManualClock(1277985600.0);  // 2010-07-01
    RateEngine in2010 = engine();
    EXPECT_EQ(c.run(in2010), c.in2010);
    useSystemClock();
    RateEngine onTheSystemClock = engine();
    EXPECT_EQ(c.run(onTheSystemClock), c.onTheSystemClock);
  }
}

TEST_F(RateEngineFacadeTest, QuoteValidatesNothing) {
  const Value quote = engine().getQuote(quoteRequest(3));
  EXPECT_EQ(quote["PremiumMode"], 3);
  EXPECT_GT(quote["TotalPremium"].get<double>(), 75.0);  // factor 1.0: the whole fee and a year's rate
  const Value nothing = engine().getQuote(Value::object());
  EXPECT_EQ(nothing["PolicyFee"], 75.0);
  EXPECT_EQ(nothing["TotalPremium"], 0.0);
  EXPECT_EQ(nothing["ChildProductDetail"].size(), 1u);
  EXPECT_THROW(engine().getQuote(Value("PA")), InvalidArgumentException);
}

TEST_F(RateEngineFacadeTest, PremiumTableAnswersInBand) {
  const Value control{{"Increment_Amount", 10}, {"Primary_Increment_Product_ID", 220}};
  EXPECT_EQ(engine().getPremiumTable(Value::object()), kMissingRecords);
  EXPECT_EQ(engine().getPremiumTable(Value{{"rateEngineInputRecord", quoteRequest(12)}}), kMissingRecords);
  EXPECT_EQ(engine().getPremiumTable(Value{{"rateEnginePremiumTableInputControlRecord", control}}), kMissingRecords);
  EXPECT_EQ(engine().getPremiumTable(
                Value{{"rateEnginePremiumTableInputControlRecord", control}, {"rateEngineInputRecord", quoteRequest(3)}}),
            (Value{{"error", "Invalid PremiumMode input."}}));

  // Both records found with either first-letter case.
  const Value answer = engine().getPremiumTable(
      Value{{"RateEnginePremiumTableInputControlRecord", control}, {"RateEngineInputRecord", quoteRequest(12)}});
  ASSERT_TRUE(answer.contains("rateEnginePremiumTableOutputRecord")) << answer.dump();
  const Value& table = answer["rateEnginePremiumTableOutputRecord"];
  EXPECT_EQ(table["highlightedRow"], 2);
  EXPECT_EQ(table["rateEnginePremiumTableData"].size(), 25u);
  EXPECT_EQ(table["primaryUnitHeader"][2], "100K");

  EXPECT_THROW(engine().getPremiumTable(Value{{"rateEnginePremiumTableInputControlRecord",
                                                   Value{{"Increment_Amount", 10}, {"Primary_Increment_Product_ID", 999}}},
                                                  {"rateEngineInputRecord", quoteRequest(12)}}),
               RangeException);
  EXPECT_THROW(engine().getPremiumTable(Value::array()), InvalidArgumentException);
}

// A quote, a premium table or a commission made while the rate database could not be read would be
// made of missing rates (a monthly premium of 7.13, the fee alone, where the real one is 22.23;
// commissions of 0): each is an error that says the rates are unavailable. The lists keep their empty
// answers.
TEST_F(RateEngineFacadeTest, FiguresFromRatesThatCannotBeReadAreAnErrorNotAWrongAnswer) {
  const Value table{{"rateEnginePremiumTableInputControlRecord",
                     Value{{"Increment_Amount", 10}, {"Primary_Increment_Product_ID", 220}}},
                    {"rateEngineInputRecord", quoteRequest(12)}};
  // A child rider alone: the quote's only rates are the rider's commission percents.
  const Value commission{{"StateOfSale", "PA"},
                         {"PremiumMode", 12},
                         {"ChildRiderUnits", 10},
                         {"PrimaryPersonalInfo", {{"Age", 35}, {"InsuranceClass", 1}, {"ProductGroup", 2}}}};
  const Value products{{"StateOfSale", "PA"}, {"Revision", 3}, {"Age", 35}, {"ProductGroup", 2}};
  struct Call {
    const char* name;
    std::function<Value(RateEngine&)> run;
  };
  const Call calls[] = {
      {"quote", [&](RateEngine& engine) { return engine.getQuote(quoteRequest(12)); }},
      {"premium table", [&](RateEngine& engine) { return engine.getPremiumTable(table); }},
      {"commission", [&](RateEngine& engine) { return engine.getQuote(commission); }},
  };

  // What each answers from the sound file.
  RateEngine sound = engine();
  EXPECT_EQ(sound.getQuote(quoteRequest(12))["TotalPremium"], 22.23);
  EXPECT_TRUE(sound.getPremiumTable(table).contains("rateEnginePremiumTableOutputRecord"));
  EXPECT_GT(sound.getQuote(commission)["TotalCommissions"]["RepCommission100"].get<double>(), 0.0);

  for (const UnusableDatabase& form : unusableDatabases()) {
    SCOPED_TRACE(form.name);
    restoreDatabase();
    form.make(database_);
    for (const Call& call : calls) {
      SCOPED_TRACE(call.name);
      std::optional<Value> answer;
      std::string reason;
      runWithoutHanging([&] {
        RateEngine unusable = engine();
        try {
          answer = call.run(unusable);
        } catch (const RatesUnavailableException& e) {
          reason = e.what();
        }
      });
      EXPECT_FALSE(answer) << answer->dump();
      EXPECT_EQ(reason, std::string("The rates are unavailable: the rate database ") + form.kind + ".");
    }
    std::optional<Value> states, list;
    runWithoutHanging([&] {
      states = engine().getStateList(Value::object());
      list = engine().getProductList(products);
    });
    ASSERT_TRUE(states && list);
    EXPECT_EQ((*states)["list"].empty(), !form.listsAnswer) << states->dump();
    EXPECT_EQ((*list)["list"].empty(), !form.listsAnswer) << list->dump();
  }

  // The same file made sound again answers as before.
  restoreDatabase();
  EXPECT_EQ(engine().getQuote(quoteRequest(12))["TotalPremium"], 22.23);
}

TEST_F(RateEngineFacadeTest, OperationsOnSeveralThreadsAtOnceGiveTheSameAnswers) {
  // The shell runs premium tables on its background queue while quotes run on the main thread; each
  // operation has its own connections, so answers do not depend on what runs beside them.
  const Value quote = engine().getQuote(quoteRequest(12));
  const Value tableRequest{{"rateEnginePremiumTableInputControlRecord",
                            Value{{"Increment_Amount", 10}, {"Primary_Increment_Product_ID", 220}}},
                           {"rateEngineInputRecord", quoteRequest(12)}};
  const Value table = engine().getPremiumTable(tableRequest);
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 5; ++i) {
        if (t == 0) {
          if (engine().getPremiumTable(tableRequest) != table) ++mismatches;
        } else if (engine().getQuote(quoteRequest(12)) != quote) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace qv::test

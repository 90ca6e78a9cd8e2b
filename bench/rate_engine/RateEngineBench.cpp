// The rate engine's cost per operation, and the cost of the SQL reads alone.
//
// A quote opens the read-only rate database once per query (the state lookup, each product's rates,
// each product's and the child rider's commission percents). The BareReads benchmarks run exactly
// those statements with the same connection setup and nothing else, so the engine's own overhead
// (records, arithmetic, dictionaries) is the difference between a quote and its bare reads.
//
// Run from the build tree (the build's bundle holds QQ.sqlite) or with QUORVEX_BUNDLE set.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Value.h"
#include "rateengine/QQDatabase.h"
#include "rateengine/RateEngine.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

using qv::Value;

Value person(int age, int insuranceClass, int waiver) {
  return Value{{"Age", age}, {"InsuranceClass", insuranceClass}, {"WaiverOfPremium", waiver}, {"ProductGroup", 2}};
}

Value product(int id, int units) { return Value{{"ProductID", id}, {"Units", units}}; }

// One person, one product, monthly, no riders.
Value singleQuote() {
  return Value{{"StateOfSale", "PA"},
               {"CountryCode", 1},
               {"PremiumMode", 12},
               {"ChildRiderUnits", 0},
               {"IncludeSpouse", 0},
               {"PrimaryPersonalInfo", person(35, 1, 0)},
               {"PrimaryProductInfo", Value::array({product(220, 100)})}};
}

// Primary with two products, spouse with one, both waivers, a child rider.
Value householdQuote() {
  return Value{{"StateOfSale", "PA"},
               {"CountryCode", 1},
               {"PremiumMode", 12},
               {"ChildRiderUnits", 10},
               {"IncludeSpouse", 1},
               {"PrimaryPersonalInfo", person(35, 1, 1)},
               {"SpousePersonalInfo", person(33, 2, 1)},
               {"PrimaryProductInfo", Value::array({product(220, 150), product(210, 100)})},
               {"SpouseProductInfo", Value::array({product(215, 100)})}};
}

Value premiumTable(Value request) {
  return Value{{"rateEnginePremiumTableInputControlRecord",
                Value{{"Increment_Amount", 10}, {"Primary_Increment_Product_ID", 220}, {"Spouse_Increment_Product_ID", 215}}},
               {"rateEngineInputRecord", std::move(request)}};
}

void BM_Quote_SinglePerson(benchmark::State& state) {
  const Value request = singleQuote();
  for (auto _ : state) benchmark::DoNotOptimize(qv::RateEngine().getQuote(request));
}

void BM_Quote_Household(benchmark::State& state) {
  const Value request = householdQuote();
  for (auto _ : state) benchmark::DoNotOptimize(qv::RateEngine().getQuote(request));
}

void BM_PremiumTable_SinglePerson(benchmark::State& state) {
  const Value request = premiumTable(singleQuote());
  for (auto _ : state) benchmark::DoNotOptimize(qv::RateEngine().getPremiumTable(request));
}

void BM_PremiumTable_Household(benchmark::State& state) {
  Value household = householdQuote();
  household["SpouseProductInfo"] = Value::array({product(215, 100)});
  const Value request = premiumTable(household);
  for (auto _ : state) benchmark::DoNotOptimize(qv::RateEngine().getPremiumTable(request));
}

// ---- the bare reads of one quote, on the same connection setup ----

constexpr const char* kStates =
    "select State, StartDate, EndDate, Revision, AllowSameSex, CountryCode from QQ_State where "
    "StartDate <= ? and EndDate >= ? order by state;";
constexpr const char* kRates =
    "select B.Description,B.CommissionRate, A.PrefPlusRate, A.PrefPlusWPRate, A.PrefRate, A.PrefWPRate, "
    "A.NonTobaccoRate, A.NonTobaccoWPRate, A.TobaccoRate, A.TobaccoWPRate, A.SelectRate, A.SelectWPRate "
    "from qq_Rates A, qq_products B where B.productid = ? and B.Revision = ? and ? between B.minage and "
    "B.maxage and ? = A.issueage and B.RateId = A.Rateid and ? between minimumUnits and MaximumUnits;";
constexpr const char* kOtherRates =
    "select A.PrefPlusWPRate, A.PrefWPRate, A.NonTobaccoWPRate, A.TobaccoWPRate, A.SelectWPRate from "
    "qq_Rates A, qq_products B where B.productid = ? and B.Revision = ? and ? = A.issueage and "
    "B.RateId = A.Rateid and ? between minimumUnits and MaximumUnits;";
constexpr const char* kPercents =
    "select TitleID, CompensationPercent from QQ_Commission_Schedule where RateFile = ? and ? between "
    "MinimumAge and MaximumAge and ? between MinimumUnits and MaximumUnits and startDate <= ? and "
    "endDate >= ?;";

class BareReads {
 public:
  BareReads() : uri_(qv::QQDatabase::connectionURI(qv::Bundle::main().pathForResource("QQ", "sqlite").value_or(""))) {
    qv::Sqlite::initialize();  // the same process set-up as the engine's own connections
  }

  // Opens the file read-only, runs `body`, closes: what every query of the engine does.
  template <typename Body>
  void withConnection(Body body) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(uri_.c_str(), &db, qv::QQDatabase::kOpenFlags, nullptr) == SQLITE_OK) body(db);
    sqlite3_close(db);
  }

  static void run(sqlite3* db, const char* sql, const std::vector<std::int64_t>& integers,
                  const std::vector<std::pair<int, std::string>>& texts) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    int index = 1;
    for (std::int64_t value : integers) sqlite3_bind_int64(statement, index++, value);
    for (const auto& [position, text] : texts) {
      sqlite3_bind_text(statement, position, text.c_str(), -1, SQLITE_TRANSIENT);
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) benchmark::DoNotOptimize(sqlite3_column_double(statement, i));
    }
    sqlite3_finalize(statement);
  }

  void stateLookup(const std::string& today) {
    withConnection([&](sqlite3* db) { run(db, kStates, {}, {{1, today}, {2, today}}); });
  }
  void productRates(int productID, int age, int otherAge, int band) {
    withConnection([&](sqlite3* db) {
      run(db, kRates, {productID, 3, age, age, band}, {});
      run(db, kOtherRates, {productID, 3, otherAge, band}, {});
    });
  }
  void percents(const std::string& rateFile, int band, int age, const std::string& today) {
    withConnection([&](sqlite3* db) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, kPercents, -1, &statement, nullptr);
      sqlite3_bind_text(statement, 1, rateFile.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(statement, 2, age);
      sqlite3_bind_int64(statement, 3, band);
      sqlite3_bind_text(statement, 4, today.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(statement, 5, today.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(statement) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_double(statement, 1));
      sqlite3_finalize(statement);
    });
  }

 private:
  std::string uri_;
};

void BM_BareReads_SinglePerson(benchmark::State& state) {
  BareReads reads;
  for (auto _ : state) {
    const std::string today = qv::QQDatabase::todayText();
    reads.stateLookup(today);
    reads.productRates(220, 35, 0, 100);
    reads.percents("B", 100, 35, today);
    reads.percents("E", 100, 30, today);  // the child rider's percents
  }
}

void BM_BareReads_Household(benchmark::State& state) {
  BareReads reads;
  for (auto _ : state) {
    const std::string today = qv::QQDatabase::todayText();
    reads.stateLookup(today);
    reads.productRates(220, 35, 33, 350);
    reads.percents("B", 350, 35, today);
    reads.productRates(210, 35, 33, 350);
    reads.percents("B", 350, 35, today);
    reads.productRates(215, 33, 35, 350);
    reads.percents("B", 350, 33, today);
    reads.percents("E", 350, 30, today);
  }
}

// Each quote beside its bare reads, then the tables.
BENCHMARK(BM_Quote_SinglePerson);
BENCHMARK(BM_BareReads_SinglePerson);
BENCHMARK(BM_Quote_Household);
BENCHMARK(BM_BareReads_Household);
BENCHMARK(BM_PremiumTable_SinglePerson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PremiumTable_Household)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The rate engine's cost per operation, and the cost of the SQL reads alone.
//
// A quote runs one query per state lookup, per product's rates, per product's and the child rider's
// commission percents, each on a kept connection to the read-only rate database after looking at the
// file. The BareReads benchmarks run exactly those statements on one connection kept open for the
// whole run, with the same connection setup and nothing else: BareReads prepares each statement per
// query, BareReadsPrepared keeps them prepared too. The engine's own overhead (looking at the file,
// records, arithmetic, dictionaries) is the difference between a quote and its bare reads.
//
// Run from the build tree (the build's bundle holds QQ.sqlite) or with QUORVEX_BUNDLE set.

#include "bench/rate_engine/QuoteRequests.h"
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

using qv::bench::householdQuote;
using qv::bench::product;
using qv::bench::singleQuote;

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

// The bare reads of a quote on one connection kept open for the whole run.
class BareReads {
 public:
  explicit BareReads(bool keepStatements) : keepStatements_(keepStatements) {
    qv::Sqlite::initialize();  // the same process set-up as the engine's own connections
    const std::string uri =
        qv::QQDatabase::connectionURI(qv::Bundle::main().pathForResource("QQ", "sqlite").value_or(""));
    if (sqlite3_open_v2(uri.c_str(), &db_, qv::QQDatabase::kOpenFlags, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~BareReads() {
    for (const auto& [sql, statement] : kept_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }
  BareReads(const BareReads&) = delete;
  BareReads& operator=(const BareReads&) = delete;

  bool isOpen() const { return db_ != nullptr; }

  void stateLookup(const std::string& today) { run(kStates, {}, {{1, today}, {2, today}}); }
  void productRates(int productID, int age, int otherAge, int band) {
    run(kRates, {productID, 3, age, age, band}, {});
    run(kOtherRates, {productID, 3, otherAge, band}, {});
  }
  void percents(const std::string& rateFile, int band, int age, const std::string& today) {
    sqlite3_stmt* statement = take(kPercents);
    sqlite3_bind_text(statement, 1, rateFile.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 2, age);
    sqlite3_bind_int64(statement, 3, band);
    sqlite3_bind_text(statement, 4, today.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 5, today.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_double(statement, 1));
    done(statement);
  }

 private:
  sqlite3_stmt* take(const char* sql) {
    if (keepStatements_) {
      for (const auto& [text, statement] : kept_) {
        if (text == sql) return statement;
      }
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    if (keepStatements_) kept_.emplace_back(sql, statement);
    return statement;
  }
  void done(sqlite3_stmt* statement) {
    if (!keepStatements_) {
      sqlite3_finalize(statement);
      return;
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }

  void run(const char* sql, const std::vector<std::int64_t>& integers,
           const std::vector<std::pair<int, std::string>>& texts) {
    sqlite3_stmt* statement = take(sql);
    int index = 1;
    for (std::int64_t value : integers) sqlite3_bind_int64(statement, index++, value);
    for (const auto& [position, text] : texts) {
      sqlite3_bind_text(statement, position, text.c_str(), -1, SQLITE_TRANSIENT);
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) benchmark::DoNotOptimize(sqlite3_column_double(statement, i));
    }
    done(statement);
  }

  bool keepStatements_;
  sqlite3* db_ = nullptr;
  std::vector<std::pair<const char*, sqlite3_stmt*>> kept_;
};

void singlePersonReads(BareReads& reads) {
  const std::string today = qv::QQDatabase::todayText();
  reads.stateLookup(today);
  reads.productRates(220, 35, 0, 100);
  reads.percents("B", 100, 35, today);
  reads.percents("E", 100, 30, today);  // the child rider's percents
}

void householdReads(BareReads& reads) {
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

void BM_BareReads(benchmark::State& state, void (*reads)(BareReads&), bool keepStatements) {
  BareReads bare(keepStatements);
  if (!bare.isOpen()) {
    state.SkipWithError("the rate database cannot be opened");
    return;
  }
  for (auto _ : state) reads(bare);
}

// A quote of 20,000 products for one person: the cost of many queries in one call.
void BM_Quote_20000Products(benchmark::State& state) {
  Value request = singleQuote();
  Value products = Value::array();
  for (int i = 0; i < 20000; ++i) products.push_back(product(220, 1));
  request["PrimaryProductInfo"] = std::move(products);
  for (auto _ : state) benchmark::DoNotOptimize(qv::RateEngine().getQuote(request));
}

// Each quote beside its bare reads, then the tables.
BENCHMARK(BM_Quote_SinglePerson);
BENCHMARK_CAPTURE(BM_BareReads, SinglePerson, singlePersonReads, false);
BENCHMARK_CAPTURE(BM_BareReads, SinglePersonPrepared, singlePersonReads, true);
BENCHMARK(BM_Quote_Household);
BENCHMARK_CAPTURE(BM_BareReads, Household, householdReads, false);
BENCHMARK_CAPTURE(BM_BareReads, HouseholdPrepared, householdReads, true);
BENCHMARK(BM_PremiumTable_SinglePerson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PremiumTable_Household)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quote_20000Products)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

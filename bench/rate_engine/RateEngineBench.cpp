// The rate engine's cost per operation, and the cost of the SQL reads alone.
//
// A quote runs one query for its state's row, per product's rates, per product's and the child rider's
// commission percents, each on a kept connection to the read-only rate database after looking at the
// file. The BareReads benchmarks run exactly those statements (the engine's own texts) on one
// connection kept open for the whole run, with the same connection setup and nothing else: BareReads
// prepares each statement per query, BareReadsPrepared keeps them prepared too. The engine's own
// overhead (looking at the file, records, arithmetic, dictionaries) is the difference between a quote
// and its bare reads; QuoteAnswer times the answer dictionary of that overhead alone.
//
// Run from the build tree (the build's bundle holds QQ.sqlite) or with QUORVEX_BUNDLE set.

#include "bench/rate_engine/QuoteRequests.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/Sqlite.h"
#include "rateengine/QQDatabase.h"
#include "rateengine/QQState.h"
#include "rateengine/RateEngine.h"
#include "rateengine/RateEngineCalculator.h"
#include "rateengine/RateEngineInput.h"
#include "rateengine/RateEngineOutputCommissionDetail.h"
#include "rateengine/RateEngineOutputProductDetail.h"

#include <benchmark/benchmark.h>

#include <deque>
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

// Building and dropping the answer dictionary of a quote whose figures were made once: the part of a
// quote's own overhead that is its answer.
void BM_QuoteAnswer(benchmark::State& state, Value (*request)()) {
  qv::QQDatabase::Operation operation;
  const qv::RateEngineOutput figures =
      qv::RateEngineCalculator().CalculatePremium(qv::RateEngineInput::initWithJSONDictionary(request()));
  if (operation.failure()) {
    state.SkipWithError("the rate database cannot be read");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(figures.JSONDictionaryValue());
}

// ---- the bare reads of one quote, on the same connection setup ----

// The engine's own statement texts, run bare.
const char* const kState = qv::QQState::activeStateStatement();
const char* const kRates = qv::RateEngineOutputProductDetail::ratesStatement();
const char* const kOtherRates = qv::RateEngineOutputProductDetail::otherPersonWaiverRatesStatement();
const char* const kPercents = qv::RateEngineOutputCommissionDetail::percentsStatement();

// The bare reads of a quote on one connection kept open for the whole run.
class BareReads {
 public:
  explicit BareReads(bool keepStatements) : keepStatements_(keepStatements) {
    // The engine's own connection set-up: the same URI and open flags, through the same SQL layer.
    const std::string uri =
        qv::QQDatabase::connectionURI(qv::Bundle::main().pathForResource("QQ", "sqlite").value_or(""));
    db_.open(uri, qv::QQDatabase::kOpenFlags);
  }
  BareReads(const BareReads&) = delete;
  BareReads& operator=(const BareReads&) = delete;

  bool isOpen() const { return db_.isOpen(); }

  void stateLookup(const std::string& code, const std::string& today) {
    run(kState, {}, {{1, code}, {2, today}, {3, today}});
  }
  void productRates(int productID, int age, int otherAge, int band) {
    run(kRates, {productID, 3, age, age, band}, {});
    run(kOtherRates, {productID, 3, otherAge, band}, {});
  }
  void percents(const std::string& rateFile, int band, int age, const std::string& today) {
    qv::SqliteStatement& statement = take(kPercents);
    statement.bindText(1, rateFile);
    statement.bindInt64(2, age);
    statement.bindInt64(3, band);
    statement.bindText(4, today);
    statement.bindText(5, today);
    while (statement.step() == SQLITE_ROW) benchmark::DoNotOptimize(statement.columnDouble(1));
    done(statement);
  }

 private:
  qv::SqliteStatement& take(const char* sql) {
    if (keepStatements_) {
      for (auto& [text, statement] : kept_) {
        if (text == sql) return statement;
      }
      kept_.emplace_back(sql, qv::SqliteStatement());
      kept_.back().second.prepare(db_, sql);
      return kept_.back().second;
    }
    once_.prepare(db_, sql);
    return once_;
  }
  void done(qv::SqliteStatement& statement) {
    if (!keepStatements_) {
      statement.finalize();
      return;
    }
    statement.reset();
    statement.clearBindings();
  }

  void run(const char* sql, const std::vector<std::int64_t>& integers,
           const std::vector<std::pair<int, std::string>>& texts) {
    qv::SqliteStatement& statement = take(sql);
    int index = 1;
    for (std::int64_t value : integers) statement.bindInt64(index++, value);
    for (const auto& [position, text] : texts) statement.bindText(position, text);
    while (statement.step() == SQLITE_ROW) {
      for (int i = 0; i < statement.columnCount(); ++i) benchmark::DoNotOptimize(statement.columnDouble(i));
    }
    done(statement);
  }

  bool keepStatements_;
  // Declared before the statements, so that it closes after every statement prepared on it is gone.
  qv::SqliteConnection db_;
  // Kept statements by text (stable addresses as the list grows), and the one prepared per query.
  std::deque<std::pair<const char*, qv::SqliteStatement>> kept_;
  qv::SqliteStatement once_;
};

void singlePersonReads(BareReads& reads) {
  const std::string today = qv::QQDatabase::todayText();
  reads.stateLookup("PA", today);
  reads.productRates(220, 35, 0, 100);
  reads.percents("B", 100, 35, today);
  reads.percents("E", 100, 30, today);  // the child rider's percents
}

void householdReads(BareReads& reads) {
  const std::string today = qv::QQDatabase::todayText();
  reads.stateLookup("PA", today);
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

// Each quote beside its bare reads and its answer, then the tables.
BENCHMARK(BM_Quote_SinglePerson);
BENCHMARK_CAPTURE(BM_BareReads, SinglePerson, singlePersonReads, false);
BENCHMARK_CAPTURE(BM_BareReads, SinglePersonPrepared, singlePersonReads, true);
BENCHMARK_CAPTURE(BM_QuoteAnswer, SinglePerson, singleQuote);
BENCHMARK(BM_Quote_Household);
BENCHMARK_CAPTURE(BM_BareReads, Household, householdReads, false);
BENCHMARK_CAPTURE(BM_BareReads, HouseholdPrepared, householdReads, true);
BENCHMARK_CAPTURE(BM_QuoteAnswer, Household, householdQuote);
BENCHMARK(BM_PremiumTable_SinglePerson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PremiumTable_Household)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quote_20000Products)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

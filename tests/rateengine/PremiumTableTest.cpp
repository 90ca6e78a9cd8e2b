// Premium tables: starting points, cells, headers, notes and failures.

#include "platform/foundation/Error.h"
#include "rateengine/RENumberFormatter.h"
#include "rateengine/REPremiumTableInputControl.h"
#include "rateengine/RateEngine.h"
#include "rateengine/RateEngineCalculator.h"
#include "rateengine/RateEngineInput.h"
#include "tests/rateengine/RateDatabaseFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {


// Fixture for the premium-table tests: it pins LC_ALL to en_US.UTF-8 for each test, so the fee
// texts and unit headers use US separators, and it restores the caller's value afterwards.
class PremiumTableTest : public RateDatabaseFixture {
 protected:
  // Runs the base fixture's set-up first, then saves LC_ALL before overwriting it.
  void SetUp() override {
    RateDatabaseFixture::SetUp();
    // LC_ALL is saved only when set, so TearDown can tell an unset variable from an empty one.
    const char* locale = std::getenv("LC_ALL");
    if (locale != nullptr) savedLocale_ = locale;
    setenv("LC_ALL", "en_US.UTF-8", 1);
  }
  // Undoes the steps in the reverse order of SetUp: the locale first, the base fixture last.
  void TearDown() override {
    if (savedLocale_) {
      setenv("LC_ALL", savedLocale_->c_str(), 1);
    } else {
      // LC_ALL was absent before the test, so it is removed rather than left as en_US.UTF-8 for
      // later tests.
      unsetenv("LC_ALL");
    }
    RateDatabaseFixture::TearDown();
  }

  // The calculator's total of `request` and its premium table of `input`, each computed as the rate
  // engine computes it (one operation on the test's bundle); `calculator` null: one of its own.
  float quotedTotal(const Value& request) const {
    // The total is narrowed to float so that it can be compared exactly with a table cell's
    // premium, which the tests check with EXPECT_EQ.
    return inOperation([&] {
      return static_cast<float>(
          RateEngineCalculator().CalculatePremium(RateEngineInput::initWithJSONDictionary(request)).TotalPremium);
    });
  }
  REPremiumTableOutput premiumTable(RateEngineInput& input, const REPremiumTableInputControl& controls,
                                    RateEngineCalculator* calculator = nullptr) const {
    return inOperation([&] {
      // A calculator is always built here but used only when the caller passed none. Passing one
      // lets the caller read its premiumTableCalculationError after the call.
      RateEngineCalculator own;
      return (calculator ? *calculator : own).calculatePremiumTableWithInput(input, controls);
    });
  }

 private:
  // Empty when LC_ALL was unset at SetUp.
  std::optional<std::string> savedLocale_;
};

// Builds a JSON array of {ProductID, Units} objects in the given order. For example, {{215, 210},
// {210, 30}} puts product 210 at index 1, the index the household test expects as
// spouseProductToIncrementIndex.
Value productList(std::initializer_list<std::pair<int, int>> list) {
  Value array = Value::array();
  for (const auto& [id, units] : list) array.push_back(Value{{"ProductID", id}, {"Units", units}});
  return array;
}

// PA (revision 3), monthly, primary 35 Pref in group 2 with product 220 x 100.
Value singleRequest() {
  // The spouse's details are filled in, but IncludeSpouse is 0, so the spouse takes part only when
  // a test sets it to 1.
  return Value{{"StateOfSale", "PA"},
               {"CountryCode", 1},
               {"PremiumMode", 12},
               {"ChildRiderUnits", 0},
               {"IncludeSpouse", 0},
               {"PrimaryPersonalInfo", {{"Age", 35}, {"InsuranceClass", 1}, {"WaiverOfPremium", 0}, {"ProductGroup", 2}}},
               {"SpousePersonalInfo", {{"Age", 33}, {"InsuranceClass", 2}, {"WaiverOfPremium", 0}, {"ProductGroup", 2}}},
               {"PrimaryProductInfo", productList({{220, 100}})},
               {"SpouseProductInfo", Value::array()}};
}

// Builds the table controls directly, without JSON parsing. spouseProduct defaults to 0 for tables
// where no spouse product is stepped.
REPremiumTableInputControl control(std::int64_t increment, std::int64_t primaryProduct, std::int64_t spouseProduct = 0) {
  REPremiumTableInputControl c;
  c.incrementAmount = increment;
  c.primaryIncrementProductID = primaryProduct;
  c.spouseIncrementProductID = spouseProduct;
  return c;
}

// expected is the offset, in increments from the quoted units, of the table's first column. For
// example, -2 with 100 units and an increment of 10 gives columns 80 to 120, with the quote in
// column 2.
struct StartCase {
  const char* name;
  std::int32_t increment;
  std::int32_t units;
  std::int32_t total;
  std::int64_t expected;
};

// Each case calls FindStartingPoint with units and a total checked against the limits that the
// comment below states. Only the returned offset is compared.
TEST_F(PremiumTableTest, StartingPointPlacesTheQuoteAsNearTheMiddleAsTheLimitsAllow) {
  // Group 2, revision 3, age 35: totals from 15 to 250 units pass.
  const StartCase cases[] = {
      {"two down, two up", 10, 100, 100, -2},
      {"four down, none up", 10, 250, 250, -4},
      {"four down, one up", 10, 240, 240, -2},
      {"three down, one up", 10, 30, 240, -1},
      {"20 units give at most two steps down", 10, 20, 250, -2},
      {"one down, four up", 10, 30, 30, -1},
      {"none down, four up", 10, 20, 20, 0},
      {"three down, none up", 10, 30, 250, -3},
      {"none down, three up", 10, 5, 220, -1},
      {"increment 0", 0, 100, 100, 0},
      {"a gap below still counts its largest step", 10, 100, 50, -2},
  };
  for (const StartCase& c : cases) {
    EXPECT_EQ(RateEngineCalculator().FindStartingPoint(c.increment, c.units, c.total, 2, 35, "Primary", 1, 1, 3),
              c.expected)
        << c.name;
  }
  // No signed overflow with extreme increments and totals.
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  // With every value at the int32 extremes, the results must still be the ordinary offsets -1 and
  // 0.
  EXPECT_EQ(RateEngineCalculator().FindStartingPoint(max, max, max, 0, 35, "Primary", 1, 1, 3), -1);
  EXPECT_EQ(RateEngineCalculator().FindStartingPoint(min, 1, min, 0, 35, "Primary", 1, 1, 3), 0);
}

// The table has 25 cells in row-major order: cell i has primary column i % 5 and spouse row i / 5,
// so cell 7 is column 2 of row 1. Without a spouse, only row 0 is filled.
TEST_F(PremiumTableTest, SinglePersonTableFillsTheFirstRowAroundTheQuote) {
  RateEngineInput input = RateEngineInput::initWithJSONDictionary(singleRequest());
  RateEngineCalculator calculator;
  // The test's own calculator is passed in so that its error field can be checked afterwards.
  const REPremiumTableOutput table = premiumTable(input, control(10, 220), &calculator);
  EXPECT_FALSE(calculator.premiumTableCalculationError.has_value());
  // The quote's 100 units fall in column 2, because the start offset -2 gives 80, 90, 100.
  EXPECT_EQ(table.highlightedRow, 2);
  EXPECT_EQ(table.primaryProductToIncrementIndex, 0);
  EXPECT_EQ(table.spouseProductToIncrementIndex, -1);
  EXPECT_EQ(table.primaryUnitHeaderUnits, (std::vector<std::string>{"80K", "90K", "100K", "110K", "120K"}));
  // Without a spouse, every spouse header reads N/A.
  EXPECT_EQ(table.spouseUnitHeaderUnits, std::vector<std::string>(5, "N/A"));
  EXPECT_EQ(table.childRiderText, "");
  EXPECT_EQ(table.waiverOfPremiumText, "");
  EXPECT_EQ(table.policyFeeText, "Annual Policy Fee included = $75.00.");
  ASSERT_EQ(table.premiumRows.size(), 25u);
  for (int p = 0; p < 5; ++p) {
    const REPremiumTableData& cell = table.premiumRows[static_cast<std::size_t>(p)];
    Value request = singleRequest();
    // Column p holds 80 + 10·p units: p = 0 gives 80, and p = 2 gives the quoted 100.
    request["PrimaryProductInfo"][0]["Units"] = 80 + 10 * p;
    // Each cell must equal a separate quote of the same request with only the units changed.
    EXPECT_EQ(cell.premium, quotedTotal(request)) << p;
    EXPECT_EQ(cell.primaryUnits, 80 + 10 * p);
    EXPECT_EQ(cell.spouseUnits, 0);
    EXPECT_EQ(cell.primaryIndex, p);
    EXPECT_EQ(cell.spouseIndex, 0);
  }
  // Cells outside the used row have -1 for premium and units but keep their grid indices.
  for (std::size_t i = 5; i < 25; ++i) {
    const REPremiumTableData& cell = table.premiumRows[i];
    EXPECT_EQ(cell.premium, -1.0f);
    EXPECT_EQ(cell.primaryUnits, -1);
    EXPECT_EQ(cell.spouseUnits, -1);
    EXPECT_EQ(cell.primaryIndex, static_cast<std::int64_t>(i % 5));
    EXPECT_EQ(cell.spouseIndex, static_cast<std::int64_t>(i / 5));
  }
  // The request keeps the units of the last cell computed.
  EXPECT_EQ(input.PrimaryProductInfo[0].Units, 120);
}

// With the spouse included, the spouse's row offset moves the highlighted cell: row 1 times 5 plus
// primary column 2 gives 7.
TEST_F(PremiumTableTest, HouseholdTableMarksCellsOverTheSpouseLimit) {
  Value request = singleRequest();
  request["IncludeSpouse"] = 1;
  request["SpouseProductInfo"] = productList({{215, 210}, {210, 30}});
  RateEngineInput input = RateEngineInput::initWithJSONDictionary(request);
  const REPremiumTableOutput table = premiumTable(input, control(10, 220, 210));
  // Primary start -2; spouse: three steps down (30 units of 210), one up (250 at most) -> -1.
  EXPECT_EQ(table.highlightedRow, 7);
  EXPECT_EQ(table.spouseProductToIncrementIndex, 1);
  // The spouse headers count the spouse's total units, 210 of product 215 plus 30 of product 210,
  // which is 240. Start -1 gives 230, 240, 250, and 260 and 270 exceed the 250 limit, so they read
  // N/A.
  EXPECT_EQ(table.spouseUnitHeaderUnits, (std::vector<std::string>{"230K", "240K", "250K", "N/A", "N/A"}));
  // The highlighted cell holds the unchanged request's quote.
  EXPECT_EQ(table.premiumRows[7].premium, quotedTotal(request));  // the current quote
  EXPECT_EQ(table.premiumRows[7].spouseUnits, 30);
  EXPECT_EQ(table.premiumRows[7].primaryUnits, 100);
  // Spouse rows 3 and 4 (cells 15 to 24) lie wholly over the limit, so every cell in them is
  // marked.
  for (std::size_t i = 15; i < 25; ++i) EXPECT_EQ(table.premiumRows[i].premium, -1.0f) << i;
  // Within row 2, cell 14 has 120 primary units and cell 10 has 80, so its premium must be higher.
  EXPECT_GT(table.premiumRows[14].premium, table.premiumRows[10].premium);
}

TEST_F(PremiumTableTest, CellsBelowTheModesMinimumPremiumAreMarked) {
  // Product 901 (Canada revision 4, group 0: no unit limits) at 0.05 a unit. Monthly totals:
  // 1654 and 1655 units give 14.99, 1656 and 1657 give 15.00, 1658 gives 15.01.
  execute(
      "INSERT INTO QQ_Products VALUES (901, 'Nickel Term', 18, 70, 901, 10, 0, 4, 'B');"
      "WITH RECURSIVE ages(a) AS (SELECT 18 UNION ALL SELECT a + 1 FROM ages WHERE a < 70) "
      "INSERT INTO qq_Rates SELECT 901, a, 1, 9999, 0.05, 0, 0.05, 0, 0.05, 0, 0.05, 0, 0.05, 0 FROM ages;");
  Value request = singleRequest();
  request["StateOfSale"] = "ON";
  request["PrimaryPersonalInfo"]["ProductGroup"] = 0;
  request["PrimaryProductInfo"] = productList({{901, 1656}});
  RateEngineInput input = RateEngineInput::initWithJSONDictionary(request);
  // An increment of 1 gives columns 1654 to 1658. The first two are under 15.00, so their headers
  // read N/A and their cells are marked.
  const REPremiumTableOutput table = premiumTable(input, control(1, 901));
  EXPECT_EQ(table.primaryUnitHeaderUnits, (std::vector<std::string>{"N/A", "N/A", "1656K", "1657K", "1658K"}));
  EXPECT_EQ(table.premiumRows[0].premium, -1.0f);
  EXPECT_EQ(table.premiumRows[1].premium, -1.0f);
  EXPECT_EQ(table.premiumRows[1].primaryUnits, -1);
  // 1656 units give exactly 15.00 and are kept, so a total equal to the minimum still counts.
  EXPECT_EQ(table.premiumRows[2].premium, 15.0f);
  EXPECT_EQ(table.premiumRows[3].premium, 15.0f);
  EXPECT_EQ(table.premiumRows[4].premium, 15.01f);
}

TEST_F(PremiumTableTest, NegativeUnitsAndZeroIncrement) {
  // Tobacco at 65 on product 110 (revision 1, group 0), stepping down by 10 from 30 units.
  Value request = singleRequest();
  request["StateOfSale"] = "OH";
  request["PrimaryPersonalInfo"] = Value{{"Age", 65}, {"InsuranceClass", 3}, {"WaiverOfPremium", 0}, {"ProductGroup", 0}};
  request["PrimaryProductInfo"] = productList({{110, 10}});
  RateEngineInput input = RateEngineInput::initWithJSONDictionary(request);
  // A negative increment makes the columns count down: 10 units minus -2 steps of -10 gives 30,
  // then 20, 10, 0 and -10.
  const REPremiumTableOutput down = premiumTable(input, control(-10, 110));
  EXPECT_EQ(down.primaryUnitHeaderUnits, (std::vector<std::string>{"30K", "20K", "10K", "N/A", "N/A"}));
  EXPECT_GT(down.premiumRows[2].premium, 15.0f);
  EXPECT_EQ(down.premiumRows[3].premium, -1.0f);  // 0 units: the fee alone is under the minimum
  EXPECT_EQ(down.premiumRows[4].premium, -1.0f);  // -10 units
  EXPECT_EQ(down.premiumRows[4].primaryUnits, -1);

  // An increment of 0 makes every column repeat the quoted 100 units, so the start offset is 0 and
  // the quote sits in column 0.
  RateEngineInput same = RateEngineInput::initWithJSONDictionary(singleRequest());
  const REPremiumTableOutput flat = premiumTable(same, control(0, 220));
  EXPECT_EQ(flat.highlightedRow, 0);
  EXPECT_EQ(flat.primaryUnitHeaderUnits, std::vector<std::string>(5, "100K"));
  for (int p = 1; p < 5; ++p) EXPECT_EQ(flat.premiumRows[static_cast<std::size_t>(p)].premium, flat.premiumRows[0].premium);
}

// Each case sets the child rider units, both waivers and the country code, and gives the three
// note texts the table must carry. The cases show 10 child rider units shown as $10,000, and
// country code 2 giving an $85.00 fee instead of $75.00.
struct NoteCase {
  int childUnits;
  int primaryWaiver;
  int spouseWaiver;
  int countryCode;
  const char* child;
  const char* waiver;
  const char* fee;
};

TEST_F(PremiumTableTest, Notes) {
  const NoteCase cases[] = {
      {10, 1, 1, 1, "Premiums include $10,000 Child Rider.", "Waiver of Premium included for client and spouse.",
       "Annual Policy Fee included = $75.00."},
      {1, 1, 0, 1, "Premiums include $1,000 Child Rider.", "Waiver of Premium included for client.",
       "Annual Policy Fee included = $75.00."},
      // The spouse is not included, yet the spouse's waiver still shows in the note.
      {0, 0, 1, 2, "", "Waiver of Premium included for spouse.", "Annual Policy Fee included = $85.00."},
      {0, 0, 0, 1, "", "", "Annual Policy Fee included = $75.00."},
  };
  for (const NoteCase& c : cases) {
    Value request = singleRequest();
    request["ChildRiderUnits"] = c.childUnits;
    request["CountryCode"] = c.countryCode;
    request["PrimaryPersonalInfo"]["WaiverOfPremium"] = c.primaryWaiver;
    request["SpousePersonalInfo"]["WaiverOfPremium"] = c.spouseWaiver;
    RateEngineInput input = RateEngineInput::initWithJSONDictionary(request);
    const REPremiumTableOutput table = premiumTable(input, control(10, 220));
    EXPECT_EQ(table.childRiderText, c.child);
    EXPECT_EQ(table.waiverOfPremiumText, c.waiver);
    EXPECT_EQ(table.policyFeeText, c.fee);
  }
  // Switched after the cases; TearDown restores LC_ALL. The German fee text must use a decimal
  // comma.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  RateEngineInput input = RateEngineInput::initWithJSONDictionary(singleRequest());
  const std::string german = premiumTable(input, control(10, 220)).policyFeeText;
  EXPECT_NE(german.find("75,00"), std::string::npos) << german;
}

// The cases show the precedence LC_ALL, then LC_MONETARY, then LANG, with any encoding or @ suffix
// dropped. C, POSIX or no variable at all give en_US.
TEST_F(PremiumTableTest, NumberTextsFollowTheDeviceLocale) {
  struct Case {
    const char* lcAll;
    const char* lcMonetary;
    const char* lang;
    const char* locale;
  } const cases[] = {
      {"de_DE.UTF-8", "fr_FR.UTF-8", "it_IT.UTF-8", "de_DE"},
      {nullptr, "fr_FR.UTF-8@euro", "it_IT.UTF-8", "fr_FR"},
      {nullptr, nullptr, "it_IT", "it_IT"},
      {nullptr, nullptr, "C.UTF-8", "en_US"},
      {"POSIX", nullptr, nullptr, "en_US"},
      {nullptr, nullptr, nullptr, "en_US"},
  };
  const char* const names[] = {"LC_ALL", "LC_MONETARY", "LANG"};
  std::optional<std::string> saved[3];
  // The loop starts at 1 because TearDown already restores LC_ALL, so saved[0] stays empty.
  for (int i = 1; i < 3; ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
  }
  for (const Case& c : cases) {
    const char* values[] = {c.lcAll, c.lcMonetary, c.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i] != nullptr) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    EXPECT_EQ(RENumberFormatter::deviceLocaleName(), c.locale);
  }
  // Puts back LC_MONETARY and LANG, which the fixture does not restore, and removes them when they
  // were unset before.
  for (int i = 1; i < 3; ++i) {
    if (saved[i]) {
      setenv(names[i], saved[i]->c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
  // The last case leaves LC_ALL unset, so it is pinned again before the formatting checks.
  setenv("LC_ALL", "en_US.UTF-8", 1);
  // In the pattern, "#,##0" groups thousands, and "0000" pads to four digits.
  EXPECT_EQ(RateEngineCalculator()._ptFormatInt(1234567, "#,##0"), "1,234,567");
  EXPECT_EQ(RateEngineCalculator()._ptFormatInt(42, "0000"), "0042");
  EXPECT_EQ(RENumberFormatter::currencyText(1234.5), "$1,234.50");
}

// A stepped product that the person does not hold makes the table call throw RangeException
// instead of returning a table.
TEST_F(PremiumTableTest, IncrementProductOutsideThePersonsProductsEndsTheTable) {
  RateEngineInput primary = RateEngineInput::initWithJSONDictionary(singleRequest());
  EXPECT_THROW(premiumTable(primary, control(10, 999)), RangeException);

  Value household = singleRequest();
  household["IncludeSpouse"] = 1;
  household["SpouseProductInfo"] = productList({{215, 100}});
  RateEngineInput spouse = RateEngineInput::initWithJSONDictionary(household);
  EXPECT_THROW(premiumTable(spouse, control(10, 220, 999)), RangeException);

  household["IncludeSpouse"] = 0;  // the spouse's increment product only matters with the spouse
  RateEngineInput alone = RateEngineInput::initWithJSONDictionary(household);
  EXPECT_EQ(premiumTable(alone, control(10, 220, 999)).spouseProductToIncrementIndex,
            -1);
}

// Keys must match in case: "increment_Amount" is ignored, so the amount stays 0. The two product
// IDs are read from a numeric string ("220") and from 215.7, which is cut to 215.
TEST_F(PremiumTableTest, ControlKeysAreExact) {
  const auto parsed = REPremiumTableInputControl::initWithJSONDictionary(
      Value{{"increment_Amount", 10}, {"Primary_Increment_Product_ID", "220"}, {"Spouse_Increment_Product_ID", 215.7}});
  EXPECT_EQ(parsed.incrementAmount, 0);
  EXPECT_EQ(parsed.primaryIncrementProductID, 220);
  EXPECT_EQ(parsed.spouseIncrementProductID, 215);
  // An amount beyond the int32 range is clamped to its maximum.
  EXPECT_EQ(REPremiumTableInputControl::initWithJSONDictionary(Value{{"Increment_Amount", 1e30}}).incrementAmount,
            std::numeric_limits<std::int32_t>::max());
  // A non-object input, or a field holding an object, throws InvalidArgumentException.
  EXPECT_THROW(REPremiumTableInputControl::initWithJSONDictionary(Value::array()), InvalidArgumentException);
  EXPECT_THROW(REPremiumTableInputControl::initWithJSONDictionary(Value{{"Increment_Amount", Value::object()}}),
               InvalidArgumentException);
}

// The dictionary must keep the keys in exactly this order.
TEST_F(PremiumTableTest, TableDictionary) {
  RateEngineInput input = RateEngineInput::initWithJSONDictionary(singleRequest());
  const Value table = premiumTable(input, control(10, 220)).JSONDictionaryValue();
  std::vector<std::string> keys;
  for (const auto& item : table.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"primaryUnitHeader", "spouseUnitHeader", "highlightedRow", "childRiderText",
                                            "waiverOfPremiumText", "policyFeeText", "primaryProductToIncrementIndex",
                                            "spouseProductToIncrementIndex", "rateEnginePremiumTableData"}));
  ASSERT_EQ(table["rateEnginePremiumTableData"].size(), 25u);
  // Cell 24 is the last unused cell: both indices are 4 and every value is -1.
  EXPECT_EQ(table["rateEnginePremiumTableData"][24],
            (Value{{"primaryIndex", 4}, {"spouseIndex", 4}, {"primaryUnits", -1}, {"spouseUnits", -1}, {"premium", -1.0}}));
  // Cell 2 is the quote's cell, so its premium matches a separate quote of the same request.
  EXPECT_EQ(table["rateEnginePremiumTableData"][2]["premium"], floatValue(static_cast<float>(quotedTotal(singleRequest()))));
}

}  // namespace
}  // namespace qv::test

// Quote records: reading requests, loading rates and percents, and the dictionary forms.

#include "platform/foundation/Error.h"
#include "rateengine/RateEngineInput.h"
#include "rateengine/RateEngineOutput.h"
#include "rateengine/RateEngineOutputCommissionDetail.h"
#include "rateengine/RateEngineOutputCommissionDetail2.h"
#include "rateengine/RateEngineOutputProductDetail.h"
#include "rateengine/RateEngineResultGetters.h"
#include "tests/rateengine/RateDatabaseFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qv::test {
namespace {


// Fixture that adds a direct SQLite reader. The rate tests compare loader results with the values
// stored in the fixture database rather than with hard-coded numbers, so they keep passing if the
// fixture rows change.
class RateRecordsTest : public RateDatabaseFixture {
 protected:
  // The named columns of one qq_Rates row, read straight from the fixture.
  std::vector<double> rateRow(int rateID, int age, int band, const std::vector<std::string>& columns) {
    // Joins the requested column names into one select. For example, {"PrefRate", "PrefWPRate"}
    // gives "select PrefRate, PrefWPRate from qq_Rates where ...". Only the first name goes
    // without a leading ", ".
    std::string sql = "select ";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i];
    // The band placeholder matches any row whose minimumUnits..MaximumUnits range encloses it, the
    // same way a band finds its row for pricing.
    sql += " from qq_Rates where Rateid = ? and issueage = ? and ? between minimumUnits and MaximumUnits";
    sqlite3* db = nullptr;
    // Opens its own read-only connection to the fixture's database file, so reading expected
    // values cannot change the rows the code under test reads.
    sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    // Placeholder order follows the SQL text: 1 is Rateid, 2 is issueage, 3 is the band of units.
    sqlite3_bind_int(statement, 1, rateID);
    sqlite3_bind_int(statement, 2, age);
    sqlite3_bind_int(statement, 3, band);
    std::vector<double> values;
    // Only the first matching row is read. With no match the vector stays empty, which the size
    // assertions in EachInsuranceClassReadsItsOwnRateColumns report.
    if (sqlite3_step(statement) == SQLITE_ROW) {
      // Position i in the result matches columns[i]. sqlite3_column_double converts each stored
      // value to double.
      for (int i = 0; i < static_cast<int>(columns.size()); ++i) values.push_back(sqlite3_column_double(statement, i));
    }
    // The statement is finalized before its connection is closed.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
  }
};

// Rounds a double through float and back to give the value a single-precision loader holds. For
// example, 1.49 becomes 1.4900000095367432, so exact equality with loaded rates holds only after
// the same rounding.
double single(double value) { return static_cast<double>(static_cast<float>(value)); }

// ---- reading a request ----

TEST_F(RateRecordsTest, RequestKeysAreCaseTolerantOnTheFirstLetterOnly) {
  // Keys mix spellings: lower-case first letter (stateOfSale, primaryPersonalInfo), capitalized
  // (PremiumMode) and all capitals (PRIMARYPRODUCTINFO). Values mix text, a fractional double and
  // a boolean, so the expectations below cover both key matching and number conversion.
  const Value request{{"stateOfSale", "PA"},
                      {"countryCode", "2"},
                      {"PremiumMode", 12.9},
                      {"childRiderUnits", true},
                      {"IncludeSpouse", "1 spouse"},
                      {"primaryPersonalInfo", {{"age", "35"}, {"InsuranceClass", 2}}},
                      {"PRIMARYPRODUCTINFO", Value::array({Value{{"ProductID", 1}, {"Units", 1}}})}};
  const RateEngineInput input = RateEngineInput::initWithJSONDictionary(request);
  EXPECT_EQ(input.LocationOfTransaction, "PA");
  EXPECT_EQ(input.CountryCode, 2);
  // 12.9 becomes 12: the fraction is dropped, not rounded up to 13.
  EXPECT_EQ(input.PremiumMode, 12);
  // The boolean true reads as 1, and the text "1 spouse" below also reads as 1.
  EXPECT_EQ(input.ChildRiderUnits, 1);
  EXPECT_EQ(input.IncludeSpouse, 1);
  EXPECT_EQ(input.PrimaryPersonalInfo.Age, 35);
  EXPECT_EQ(input.PrimaryPersonalInfo.InsuranceClass, 2);
  // WaiverOfPremium, absent from the nested dictionary, defaults to 0.
  EXPECT_EQ(input.PrimaryPersonalInfo.WaiverOfPremium, 0);
  EXPECT_TRUE(input.PrimaryProductInfo.empty());  // written in capitals: not found

  // Even a top-level key written all in capitals is not matched, so the state stays unset rather
  // than becoming "PA".
  const RateEngineInput capitals = RateEngineInput::initWithJSONDictionary(Value{{"STATEOFSALE", "PA"}});
  EXPECT_FALSE(capitals.LocationOfTransaction.has_value());
  // For an empty object, optional fields stay unset, numeric fields default to 0 and unit totals
  // over the empty product lists add up to 0.
  const RateEngineInput empty = RateEngineInput::initWithJSONDictionary(Value::object());
  EXPECT_FALSE(empty.LocationOfTransaction.has_value());
  EXPECT_EQ(empty.SpousePersonalInfo.Age, 0);
  EXPECT_EQ(empty.primaryTotalUnits(), 0);
}

TEST_F(RateRecordsTest, ProductEntriesWithoutPositiveIdAndUnitsAreDroppedInOrder) {
  // One entry for each drop rule: zero units, a negative id and a missing id. The lower-case keyed
  // entry with text values "215" and "25" survives after conversion, and the survivors keep their
  // request order.
  const Value list = Value::array({Value{{"ProductID", 220}, {"Units", 50}},
                                   Value{{"ProductID", 210}, {"Units", 0}},
                                   Value{{"ProductID", -4}, {"Units", 10}},
                                   Value{{"Units", 10}},
                                   Value{{"productID", "215"}, {"units", "25"}},
                                   Value{{"ProductID", 230}, {"Units", 30}}});
  // The same list is given to both persons to show that spouse products are filtered the same way
  // as primary ones.
  const RateEngineInput input =
      RateEngineInput::initWithJSONDictionary(Value{{"PrimaryProductInfo", list}, {"SpouseProductInfo", list}});
  ASSERT_EQ(input.PrimaryProductInfo.size(), 3u);
  EXPECT_EQ(input.PrimaryProductInfo[0].ProductID, 220);
  EXPECT_EQ(input.PrimaryProductInfo[1].ProductID, 215);
  EXPECT_EQ(input.PrimaryProductInfo[1].Units, 25);
  EXPECT_EQ(input.PrimaryProductInfo[2].ProductID, 230);
  // The surviving units are 50 + 25 + 30 = 105.
  EXPECT_EQ(input.primaryTotalUnits(), 105);
  EXPECT_EQ(input.spouseTotalUnits(), 105);
}

TEST_F(RateRecordsTest, OutOfRangeNumbersAreClampedToThirtyTwoBits) {
  // The int32 limits serve as the clamp bounds. They are held as int64 so they compare with the
  // wider fields and totals.
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  // Each value overflows 32 bits in a different way: a huge double, an oversized negative text
  // number, exactly 2^32 as an integer, a huge negative double and the int64 maximum as text. Each
  // one is expected at the nearer bound, not wrapped.
  const Value request{{"CountryCode", 1e300},
                      {"PremiumMode", "-99999999999999999999"},
                      {"ChildRiderUnits", 4294967296LL},
                      {"PrimaryPersonalInfo", {{"Age", -1e20}}},
                      {"PrimaryProductInfo", Value::array({Value{{"ProductID", 4294967296LL}, {"Units", 4294967297LL}},
                                                           Value{{"ProductID", 7}, {"Units", "9223372036854775807"}}})}};
  const RateEngineInput input = RateEngineInput::initWithJSONDictionary(request);
  EXPECT_EQ(input.CountryCode, kMax);
  EXPECT_EQ(input.PremiumMode, kMin);
  EXPECT_EQ(input.ChildRiderUnits, kMax);
  EXPECT_EQ(input.PrimaryPersonalInfo.Age, kMin);
  ASSERT_EQ(input.PrimaryProductInfo.size(), 2u);
  EXPECT_EQ(input.PrimaryProductInfo[0].ProductID, kMax);  // 2^32 wraps to 0 in 32 bits; we keep it positive
  EXPECT_EQ(input.PrimaryProductInfo[0].Units, kMax);
  // Two clamped unit counts of kMax add up to 4294967294, which is beyond int32. This holds only
  // if primaryTotalUnits sums in a wider type.
  EXPECT_EQ(input.primaryTotalUnits(), 2 * kMax);
}

TEST_F(RateRecordsTest, UnreadableRequestValuesThrow) {
  // Each entry puts a wrong JSON type in exactly one position, at the top, in a person dictionary,
  // in a product list or inside a product entry. Every one must throw InvalidArgumentException.
  const Value bad[] = {
      Value::array(),                                                   // not a dictionary
      Value{{"CountryCode", Value::array()}},                           // array where a number goes
      Value{{"PremiumMode", nullptr}},                                  // null where a number goes
      Value{{"PrimaryPersonalInfo", "35"}},                             // text where a dictionary goes
      Value{{"PrimaryProductInfo", Value{{"ProductID", 1}}}},           // dictionary where an array goes
      Value{{"SpouseProductInfo", Value::array({"220"})}},              // entry that is no dictionary
      Value{{"PrimaryProductInfo", Value::array({Value{{"ProductID", Value::object()}}})}},
  };
  for (const Value& request : bad) {
    // Dumping the request into the failure message shows which entry failed to throw.
    EXPECT_THROW(RateEngineInput::initWithJSONDictionary(request), InvalidArgumentException) << request.dump();
  }
  // A null state code counts as no state code.
  EXPECT_FALSE(RateEngineInput::initWithJSONDictionary(Value{{"StateOfSale", nullptr}}).LocationOfTransaction);
  // A numeric state code is accepted and turned into its text, unlike the type mismatches above,
  // which throw.
  EXPECT_EQ(RateEngineInput::initWithJSONDictionary(Value{{"StateOfSale", 12}}).LocationOfTransaction, "12");
}

// ---- loading rates ----

TEST_F(RateRecordsTest, EachInsuranceClassReadsItsOwnRateColumns) {
  // Maps each insurance class from 1 to 5 to the pair of qq_Rates columns it should read: the rate
  // and the waiver-of-premium rate.
  struct Case {
    int insuranceClass;
    const char* rate;
    const char* waiverRate;
  } const cases[] = {
      {1, "PrefRate", "PrefWPRate"},
      {2, "NonTobaccoRate", "NonTobaccoWPRate"},
      {3, "TobaccoRate", "TobaccoWPRate"},
      {4, "PrefPlusRate", "PrefPlusWPRate"},
      {5, "SelectRate", "SelectWPRate"},
  };
  for (const Case& c : cases) {
    // Product 220 of revision 3 is rate table 12; the person is 47, the other person 29.
    const auto own = rateRow(12, 47, 350, {c.rate, c.waiverRate});
    const auto other = rateRow(12, 29, 350, {c.waiverRate});
    ASSERT_EQ(own.size(), 2u);
    ASSERT_EQ(other.size(), 1u);
    // A fresh detail for each class, so values loaded for one class cannot mask a missing load for
    // the next.
    RateEngineOutputProductDetail detail(bundle());
    detail.ProductID = 220;
    // The arguments are band units 350, own age 47, the class, the other person's age 29 and
    // revision 3. A true result means the lookup ran.
    EXPECT_TRUE(detail.updateRateInfoGivenBandUnits(350, 47, c.insuranceClass, 29, 3));
    EXPECT_EQ(detail.ProductDescription, "Family Term 20");
    EXPECT_EQ(detail.CommissionRateFile, "B");
    // Compared after single(), because the loader keeps rates in single precision.
    EXPECT_EQ(detail.Rate, single(own[0])) << c.rate;
    EXPECT_EQ(detail.WPRate, single(own[1])) << c.waiverRate;
    EXPECT_EQ(detail.AgeOtherPersonWPRate, single(other[0])) << c.waiverRate;
  }
}

TEST_F(RateRecordsTest, RateLoaderEdgeCases) {
  {  // class 6: description and rate file, but no rates
    RateEngineOutputProductDetail detail(bundle());
    detail.ProductID = 220;
    // Class 6 matches none of the five column pairs. The product row still supplies the
    // description while all three rates stay 0.
    detail.updateRateInfoGivenBandUnits(100, 40, 6, 40, 3);
    EXPECT_EQ(detail.ProductDescription, "Family Term 20");
    EXPECT_EQ(detail.Rate, 0.0);
    EXPECT_EQ(detail.WPRate, 0.0);
    EXPECT_EQ(detail.AgeOtherPersonWPRate, 0.0);
  }
  {  // the same product id in revision 5 is another product on another rate table
    RateEngineOutputProductDetail detail(bundle());
    detail.ProductID = 220;
    // The revision argument picks the product row, so the same ProductID 220 gives a different
    // description and reads rate table 25 instead of 12.
    detail.updateRateInfoGivenBandUnits(100, 40, 1, 40, 5);
    EXPECT_EQ(detail.ProductDescription, "Select Family Term 20");
    EXPECT_EQ(detail.Rate, single(rateRow(25, 40, 100, {"PrefRate"})[0]));
  }
  {  // bands above 9999 units are priced as 9999
    RateEngineOutputProductDetail detail(bundle());
    detail.ProductID = 220;
    // A band of 12000 is expected to price from the row that 9999 falls in.
    detail.updateRateInfoGivenBandUnits(12000, 40, 1, 40, 3);
    EXPECT_EQ(detail.Rate, single(rateRow(12, 40, 9999, {"PrefRate"})[0]));
  }
  {  // a product without a rate table keeps its defaults; the statement still ran
    RateEngineOutputProductDetail detail(bundle());
    detail.ProductID = 199;
    // The result is true even though nothing was loaded, so true reports that the lookup ran, not
    // that a row was found.
    EXPECT_TRUE(detail.updateRateInfoGivenBandUnits(100, 40, 1, 40, 3));
    EXPECT_EQ(detail.ProductDescription, "");
    EXPECT_EQ(detail.Rate, 0.0);
  }
  {  // outside the product's ages: no row
    RateEngineOutputProductDetail detail(bundle());
    detail.ProductID = 202;
    // At revision 3, age 46 finds no rate row for product 202, so the rate stays at its default 0.
    detail.updateRateInfoGivenBandUnits(100, 46, 1, 40, 3);
    EXPECT_EQ(detail.Rate, 0.0);
  }
}

TEST_F(RateRecordsTest, RatesBeyondSinglePrecisionBecomeInfinite) {
  // Stores values far beyond float range in table 12 at age 40. Single-precision storage turns
  // them into infinities that keep their sign.
  execute("UPDATE qq_Rates SET PrefRate = 1e300, PrefWPRate = -1e300 WHERE Rateid = 12 AND issueage = 40;");
  RateEngineOutputProductDetail detail(bundle());
  detail.ProductID = 220;
  detail.updateRateInfoGivenBandUnits(100, 40, 1, 40, 3);
  EXPECT_EQ(detail.Rate, std::numeric_limits<double>::infinity());
  EXPECT_EQ(detail.WPRate, -std::numeric_limits<double>::infinity());
}

TEST_F(RateRecordsTest, LoadersChangeNothingWithoutADatabase) {
  // With the database file gone, both loaders return false and change nothing: the preset Rate of
  // 1.5 survives, RepPercent keeps its 0 and SrpPercent stays unset.
  removeDatabase();
  RateEngineOutputProductDetail detail(bundle());
  detail.ProductID = 220;
  detail.Rate = 1.5;
  EXPECT_FALSE(detail.updateRateInfoGivenBandUnits(100, 40, 1, 40, 3));
  EXPECT_EQ(detail.Rate, 1.5);
  RateEngineOutputCommissionDetail commission(bundle());
  EXPECT_FALSE(commission.updateCommissionRateInfoGivenRateFile("A", 100, 40));
  EXPECT_EQ(commission.RepPercent, 0.0f);
  EXPECT_FALSE(commission.SrpPercent.has_value());
}

// ---- loading percents ----

struct PercentCase {
  const char* name;
  const char* rateFile;
  std::int64_t band;
  std::int64_t age;
  // Same order as percents() below. std::nullopt means that title received no value, which differs
  // from a loaded or defaulted 0.
  std::vector<std::optional<float>> expected;  // Rep, Srp, Dis, Div, Reg, Rvp
};

// Collects the six percents in the order of PercentCase::expected, so one EXPECT_EQ compares a
// whole schedule.
std::vector<std::optional<float>> percents(const RateEngineOutputCommissionDetail& c) {
  return {c.RepPercent, c.SrpPercent, c.DisPercent, c.DivPercent, c.RegPercent, c.RvpPercent};
}

TEST_F(RateRecordsTest, PercentsFollowTitlesAgesBandsAndToday) {
  // The cases show the rules: file B changes between ages 50 and 51, a band of 12000 is not capped
  // at 9999 as rates are, and C lacks two titles. When no row applies (file E at age 40, or an
  // empty file name), Rep, Reg and Rvp become 0 while Srp, Dis and Div stay unset.
  const PercentCase cases[] = {
      {"today's schedule A", "A", 100, 40, {25.0f, 35.0f, 45.0f, 55.0f, 65.0f, 75.0f}},
      {"B up to age 50", "B", 350, 50, {30.0f, 40.0f, 47.5f, 57.5f, 67.5f, 80.0f}},
      {"B from age 51", "B", 350, 51, {20.0f, 30.0f, 37.5f, 47.5f, 57.5f, 70.0f}},
      {"B above 9999 units (not capped)", "B", 12000, 40, {15.0f, 25.0f, 32.5f, 42.5f, 52.5f, 62.5f}},
      {"C has no Srp or Dis", "C", 100, 40, {32.3f, std::nullopt, std::nullopt, 52.3f, 61.7f, 72.9f}},
      {"E only for ages 25 to 35", "E", 100, 40, {0.0f, std::nullopt, std::nullopt, std::nullopt, 0.0f, 0.0f}},
      {"unknown rate file", "", 100, 40, {0.0f, std::nullopt, std::nullopt, std::nullopt, 0.0f, 0.0f}},
  };
  for (const PercentCase& c : cases) {
    RateEngineOutputCommissionDetail commission(bundle());
    // True for every case, including those with no matching rows, since true only reports that the
    // database could be read.
    EXPECT_TRUE(commission.updateCommissionRateInfoGivenRateFile(c.rateFile, c.band, c.age));
    EXPECT_EQ(percents(commission), c.expected) << c.name;
  }
}

TEST_F(RateRecordsTest, PercentsOfOtherDaysFollowTheClock) {
  // Fixing the zone at UTC keeps the calendar date of each manual timestamp the same on any
  // machine running the test.
  useTimeZone("UTC0");
  RateEngineOutputCommissionDetail before(bundle());
  useManualClock(1277985600.0);  // 2010-07-01: the 2005-2011 schedule
  // The loads run inside inOperation after useManualClock. The schedule chosen is expected to
  // follow the set date rather than the real one.
  inOperation([&] { before.updateCommissionRateInfoGivenRateFile("A", 100, 40); });
  EXPECT_EQ(before.RepPercent, 20.0f);
  EXPECT_EQ(before.RvpPercent, 70.0f);
  RateEngineOutputCommissionDetail later(bundle());
  useManualClock(4086000000.0);  // 2099-06-25: the schedule that starts in 2099
  inOperation([&] { later.updateCommissionRateInfoGivenRateFile("A", 100, 40); });
  EXPECT_EQ(later.RepPercent, 30.0f);
}

TEST_F(RateRecordsTest, ScheduleRowsOnTodaysBoundary) {
  // Four rows for file T placed around today's local date. A row that starts today applies (Rep
  // 11), and so does one that ends today (Reg 44). A row that ended yesterday does not, so Rvp
  // falls back to 0. A row that starts tomorrow does not, so Div stays unset.
  execute("INSERT INTO QQ_Commission_Schedule VALUES (1, 11.0, 'T', 18, 70, 1, 99999, '" + localDate(0) +
          "', '9999-12-31'), (4, 44.0, 'T', 18, 70, 1, 99999, '2000-01-01', '" + localDate(0) +
          "'), (7, 77.0, 'T', 18, 70, 1, 99999, '2000-01-01', '" + localDate(-1) +
          "'), (3, 33.0, 'T', 18, 70, 1, 99999, '" + localDate(1) + "', '9999-12-31');");
  RateEngineOutputCommissionDetail commission(bundle());
  commission.updateCommissionRateInfoGivenRateFile("T", 100, 40);
  EXPECT_EQ(commission.RepPercent, 11.0f);
  EXPECT_EQ(commission.RegPercent, 44.0f);
  EXPECT_EQ(commission.RvpPercent, 0.0f);
  EXPECT_FALSE(commission.DivPercent.has_value());
}

// ---- dictionary forms ----

TEST_F(RateRecordsTest, ProductDetailDictionaryAddsPremiumsInSinglePrecision) {
  RateEngineOutputProductDetail detail(bundle());
  detail.ProductID = 220;
  detail.Units = 50;
  detail.Premium = 10.1;
  detail.WPPremium = 0.55;
  detail.Rate = single(1.49);
  // Gives CommissionAmounts a value, so it appears as a nested object among the 11 keys.
  detail.CommissionAmounts.emplace();
  const Value d = detail.JSONDictionaryValue();
  EXPECT_EQ(d.size(), 11u);
  // _Premium carries Premium unchanged, while the Premium key carries Premium plus WPPremium.
  EXPECT_EQ(d["_Premium"], 10.1);
  EXPECT_EQ(d["Premium"], 10.650001);  // 10.1f + 0.55f added in single precision, shortest text
  EXPECT_EQ(d["WPPremium"], 0.55);
  EXPECT_EQ(d["Rate"], 1.49);  // the float 1.49, not 1.4900000095367432
  // No rate load ran, so the description is the empty string, and the key is still written.
  EXPECT_EQ(d["ProductDescription"], "");
  EXPECT_TRUE(d["CommissionAmounts"].is_object());
}

TEST_F(RateRecordsTest, CommissionDictionaryHasItsThirtyThreeKeysInOrder) {
  // Both the commission detail and RateEngineOutputCommissionDetail2 must emit exactly these 33
  // keys in this order, ending with testnumber.
  const std::vector<std::string> keys = {
      "RepPercent", "RepCommission75", "RepCommission100", "SrpCommission75", "SrpCommission100",
      "DisCommission75", "DisCommission100", "DivCommission75", "DivCommission100", "RegPercent",
      "RegCommission75", "RegCommission100", "RvpPercent", "RvpCommission75", "RvpCommission100",
      "TotalPercent", "TotalCommission75", "TotalCommission100", "RepPersonalCommission75",
      "RepPersonalCommission100", "SrpPersonalCommission75", "SrpPersonalCommission100",
      "DisPersonalCommission75", "DisPersonalCommission100", "DivPersonalCommission75",
      "DivPersonalCommission100", "RegPersonalCommission75", "RegPersonalCommission100",
      "RvpPersonalCommission75", "RvpPersonalCommission100", "TotalPersonalCommission75",
      "TotalPersonalCommission100", "testnumber"};
  RateEngineOutputCommissionDetail commission(bundle());
  // Rate file C leaves Srp and Dis unset. The key list is unchanged, so unset percents do not drop
  // keys.
  commission.updateCommissionRateInfoGivenRateFile("C", 100, 40);
  // Set directly to check that the amount reaches the dictionary unchanged.
  commission.RepCommission100 = 12.34;
  RateEngineOutputCommissionDetail2 totals;
  // Both dictionaries get the same checks. TotalPercent and testnumber are 0 in each, even after
  // C's percents are loaded.
  for (const Value& d : {commission.JSONDictionaryValue(), totals.JSONDictionaryValue()}) {
    std::vector<std::string> actual;
    for (const auto& item : d.items()) actual.push_back(item.key());
    EXPECT_EQ(actual, keys);
    EXPECT_EQ(d["testnumber"], 0.0);
    EXPECT_EQ(d["TotalPercent"], 0.0);
  }
  const Value d = commission.JSONDictionaryValue();
  EXPECT_EQ(d["RepPercent"], 32.3);  // single precision, shortest text
  EXPECT_EQ(d["RvpPercent"], 72.9);
  EXPECT_EQ(d["RepCommission100"], 12.34);
}

// Key names in iteration order. The order checks pass only if Value keeps keys in insertion order.
std::vector<std::string> keysOf(const Value& dictionary) {
  std::vector<std::string> keys;
  for (const auto& item : dictionary.items()) keys.push_back(item.key());
  return keys;
}

TEST_F(RateRecordsTest, QuoteAndProductDictionariesKeepTheirKeyOrder) {
  RateEngineOutput output;
  // TotalCommissions and the detail's CommissionAmounts are filled, so the nested dictionaries are
  // present when the key order is checked.
  output.TotalCommissions.emplace();
  RateEngineOutputProductDetail detail(bundle());
  detail.CommissionAmounts.emplace();
  // One primary detail, so the nested key list can be read at index 0.
  output.PrimaryProductDetail.push_back(detail);
  const Value d = output.JSONDictionaryValue();
  EXPECT_EQ(keysOf(d), (std::vector<std::string>{"PrimaryAge", "SpouseAge", "PremiumMode", "TotalUnits", "IsJumbo",
                                                 "PolicyFee", "TotalPremium", "TotalPremiumWithoutPolicyFee",
                                                 "TotalCommissions", "TotalACPAmount", "PrimaryProductDetail",
                                                 "SpouseProductDetail", "ChildProductDetail"}));
  EXPECT_EQ(keysOf(d["PrimaryProductDetail"][0]),
            (std::vector<std::string>{"ProductID", "Units", "ProductDescription", "_Premium", "Premium", "WPPremium",
                                      "Rate", "WPRate", "AgeOtherPersonWPRate", "CommissionRateFile",
                                      "CommissionAmounts"}));
}

TEST_F(RateRecordsTest, OutputLookupsFindTheFirstDetailOrMinusOne) {
  RateEngineOutput output;
  // With empty lists, the index lookup gives -1 and the pointer lookup gives nullptr.
  EXPECT_EQ(output.spouseProductIndexWithProductID(220), -1);
  EXPECT_EQ(output.spouseProductDetailWithProductID(220), nullptr);
  // Id 220 appears twice. Units records each detail's position (0, 1, 2) to show which duplicate a
  // lookup found.
  for (std::int64_t id : {210, 220, 220}) {
    RateEngineOutputProductDetail detail(bundle());
    detail.ProductID = id;
    detail.Units = static_cast<std::int64_t>(output.PrimaryProductDetail.size());
    output.PrimaryProductDetail.push_back(detail);
  }
  // The first match wins: index 1, whose Units is 1, not the second 220 at index 2.
  EXPECT_EQ(output.primaryProductIndexWithProductID(220), 1);
  EXPECT_EQ(output.primaryProductDetailWithProductID(220)->Units, 1);
  EXPECT_EQ(output.primaryProductIndexWithProductID(999), -1);
  const Value d = output.JSONDictionaryValue();
  EXPECT_EQ(d["PrimaryProductDetail"].size(), 3u);
  // An empty spouse list is still written, as an empty array.
  EXPECT_TRUE(d["SpouseProductDetail"].is_array());
  EXPECT_TRUE(d["SpouseProductDetail"].empty());
}

TEST_F(RateRecordsTest, ResultGettersReadQuoteDictionaries) {
  // The getters are given a lower-case isJumbo key, a text total and a lower-case productID in the
  // second entry. They must tolerate the first-letter case of keys and read numbers written as
  // text.
  const Value quote{{"isJumbo", 1},
                    {"TotalPremium", "68.06"},
                    {"PrimaryProductDetail", Value::array({Value{{"ProductID", 210}, {"Premium", 12.55}},
                                                           Value{{"productID", 220}, {"WPPremium", 3.86}}})},
                    {"ChildProductDetail", Value::array()}};
  EXPECT_TRUE(getIsJumbo(quote));
  // The text "68.06" is read as the float 68.06f.
  EXPECT_EQ(getTotalPremium(quote), 68.06f);
  ASSERT_NE(getPrimaryProductDetail(quote, 220), nullptr);
  EXPECT_EQ(getWPPremium(*getPrimaryProductDetail(quote, 220)), 3.86f);
  EXPECT_EQ(getPremium(*getPrimaryProductDetail(quote, 210)), 12.55f);
  // A missing SpouseProductDetail key and an empty child list both give nullptr.
  EXPECT_EQ(getSpouseProductDetail(quote, 220), nullptr);
  EXPECT_EQ(getChildProductDetail(quote), nullptr);
  // A non-array under the product key throws, instead of being treated as no products.
  EXPECT_THROW(getPrimaryProductDetail(Value{{"PrimaryProductDetail", "x"}}, 1), InvalidArgumentException);
}

}  // namespace
}  // namespace qv::test

// Premium and commission arithmetic of a quote.

#include "platform/foundation/Value.h"
#include "rateengine/RateEngine.h"
#include "rateengine/RateEngineCalculator.h"
#include "rateengine/RateEngineInput.h"
#include "tests/rateengine/RateDatabaseFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {


class QuoteTest : public RateDatabaseFixture {
 protected:
  // Product 902 (revision 3, group 2, schedule B) rates every class at 0.25 a unit, waiver 0.05.
  void addQuarterRateProduct() {
    execute(
        "INSERT INTO QQ_Products VALUES (902, 'Quarter Term', 18, 70, 902, 5, 2, 3, 'B');"
        "WITH RECURSIVE ages(a) AS (SELECT 18 UNION ALL SELECT a + 1 FROM ages WHERE a < 70) "
        "INSERT INTO qq_Rates SELECT 902, a, 1, 9999, 0.25, 0.05, 0.25, 0.05, 0.25, 0.05, 0.25, 0.05, 0.25, 0.05 "
        "FROM ages;");
  }

  // The calculator's quote of `dictionary`, computed as the rate engine computes it.
  RateEngineOutput quote(const Value& dictionary) const {
    return inOperation(
        [&] { return RateEngineCalculator().CalculatePremium(RateEngineInput::initWithJSONDictionary(dictionary)); });
  }
};

Value person(int age, int insuranceClass, int waiver, int group) {
  return Value{{"Age", age}, {"InsuranceClass", insuranceClass}, {"WaiverOfPremium", waiver}, {"ProductGroup", group}};
}

Value products(const std::vector<std::pair<int, int>>& list) {
  Value array = Value::array();
  for (const auto& [id, units] : list) array.push_back(Value{{"ProductID", id}, {"Units", units}});
  return array;
}

// The golden household quote, worked out by hand from the quote rules and the fixture's rates.
//
// Request: PA (revision 3), monthly (MF 0.095, MM 12), country 1 (fee 75.0), child rider 10 units,
// spouse included. Primary 35, Pref (class 1), waiver, group 2: product 220 x 150 units, 210 x 100.
// Spouse 33, NonTobacco (class 2), waiver: product 215 x 100. Band B = 150 + 100 + 100 = 350, the
// 250-499 rows. Rates (qq_Rates, narrowed to float):
//   220 (RateID 12) age 35 Pref 1.49 / WP 0.14; other person (age 33) Pref WP 0.13
//   210 (RateID 10) age 35 Pref 1.09 / WP 0.12; other person (age 33) Pref WP 0.11
//   215 (RateID 11) age 33 NonTobacco 1.45 / WP 0.14; other person (age 35) NonTobacco WP 0.15
// Percents: rate file B, ages 18-50: 30, 40, 47.5, 57.5, 67.5, 80; child: file E at age 30:
// 20, 30, 40, 50, 55, 60. r() rounds to cents, halves away from zero; "+b" adds 0.0045 first.
//
// 220: Premium = r(0.095 * (75 + 1.49f * 150) + b) = r(0.095 * 298.5000014 + 0.0045)
//              = r(28.3620001) = 28.36; without fee r(0.095 * 223.5000014 + b) = r(21.2370001) = 21.24.
//      WPPremium = r(0.095 * 0.14f * 150 + b) + r(0.095 * 0.13f * 150 + b) = r(1.9995) + r(1.8570)
//                = 2.00 + 1.86 = 3.86; dictionary "Premium" = float(28.36) + float(3.86) -> 32.22.
//      Rep100 = r(0.30 * 223.5 * 1.14 + b + 0.30 * 21.0 * 1.14 + b + 0.30 * 19.5 * 1.14 + b)
//             = r(76.4415 + 7.1865 + 6.6735) = 90.30; Rep75 = r(0.75 * 90.3015) = 67.73.
//      Srp (D 0.10) 100/75: 30.11 / 22.58; Dis (D 0.075): 22.59 / 16.94; Div, Reg (D 0.10):
//      30.11 / 22.58; Rvp (D 0.125): 37.63 / 28.23.
// 210: Premium = r(0.095 * 109.0000048 + b) = r(10.3595) = 10.36 (no fee: charged once);
//      WPPremium = r(1.1445) + r(1.0495) = 1.14 + 1.05 = 2.19; "Premium" is the float sum
//      10.36f + 2.19f = 12.549999 (single precision, shortest text).
//      Rep 45.16 / 33.87; Srp 15.06 / 11.30; Dis 11.30 / 8.47; Div, Reg 15.06 / 11.30; Rvp 18.82 / 14.12.
// 215: Premium = r(0.095 * 145.0000048 + b) = r(13.7795) = 13.78;
//      WPPremium = r(0.095 * 15 + b) + r(0.095 * 14 + b) = 1.43 + 1.33 = 2.76 (primary's waiver on the
//      other-person rate first). Rep 59.52 / 44.64; Srp 19.85 / 14.89; Dis 14.89 / 11.17;
//      Div, Reg 19.85 / 14.89; Rvp 24.81 / 18.61.
// Child: Premium = r(0.095 * 65 + b) = r(6.1795) = 6.18; WPRate 0.3 + 0.3 = 0.6,
//      WPPremium = r(0.095 * 6 + b) = r(0.5745) = 0.57. Commissions (own waiver): Rep D 0.20:
//      r(0.2 * 65 * 1.14 + b + 0.2 * 6 * 1.14 + b) = r(16.197) = 16.20; 75: r(0.75 * 16.197) = 12.15.
// TotalPremium = 28.36 + 3.86 + 10.36 + 2.19 + 13.78 + 2.76 + 6.18 + 0.57 = 68.06
// TotalPremiumWithoutPolicyFee = 21.24 + 3.86 + 10.36 + 2.19 + 13.78 + 2.76 + 6.18 + 0.57 = 60.94
// TotalACPAmount = r(60.94 * 12) = 731.28
// Totals (primary, child, spouse): Rep100 = 90.30 + 45.16 + 16.20 + 59.52 = 211.18,
//   Rep75 = 67.73 + 33.87 + 12.15 + 44.64 = 158.39, RvpPersonal100 = 240.85 + 120.46 + 48.62 + 158.77
//   = 568.70, RvpPersonal75 = 180.64 + 90.36 + 36.47 + 119.09 = 426.56 (under every cap).
TEST_F(QuoteTest, GoldenHouseholdQuote) {
  const Value request{{"StateOfSale", "PA"},
                      {"CountryCode", 1},
                      {"PremiumMode", 12},
                      {"ChildRiderUnits", 10},
                      {"IncludeSpouse", 1},
                      {"PrimaryPersonalInfo", person(35, 1, 1, 2)},
                      {"SpousePersonalInfo", person(33, 2, 1, 2)},
                      {"PrimaryProductInfo", products({{220, 150}, {210, 100}})},
                      {"SpouseProductInfo", products({{215, 100}})}};
  const Value quote = engine().getQuote(request);

  EXPECT_EQ(quote["PrimaryAge"], 35);
  EXPECT_EQ(quote["SpouseAge"], 33);
  EXPECT_EQ(quote["PremiumMode"], 12);
  EXPECT_EQ(quote["TotalUnits"], 360);
  EXPECT_EQ(quote["IsJumbo"], 0);
  EXPECT_EQ(quote["PolicyFee"], 75.0);
  EXPECT_NEAR(quote["TotalPremium"].get<double>(), 68.06, 1e-9);
  EXPECT_NEAR(quote["TotalPremiumWithoutPolicyFee"].get<double>(), 60.94, 1e-9);
  EXPECT_EQ(quote["TotalACPAmount"], 731.28);

  const Value& p220 = quote["PrimaryProductDetail"][0];
  EXPECT_EQ(p220["ProductID"], 220);
  EXPECT_EQ(p220["ProductDescription"], "Family Term 20");
  EXPECT_EQ(p220["CommissionRateFile"], "B");
  EXPECT_EQ(p220["Rate"], 1.49);
  EXPECT_EQ(p220["WPRate"], 0.14);
  EXPECT_EQ(p220["AgeOtherPersonWPRate"], 0.13);
  EXPECT_EQ(p220["_Premium"], 28.36);
  EXPECT_NEAR(p220["WPPremium"].get<double>(), 3.86, 1e-12);
  EXPECT_EQ(p220["Premium"], 32.22);
  const Value& c220 = p220["CommissionAmounts"];
  EXPECT_EQ(c220["RepPercent"], 30.0);
  EXPECT_EQ(c220["RepCommission100"], 90.30);
  EXPECT_EQ(c220["RepCommission75"], 67.73);
  EXPECT_EQ(c220["SrpCommission100"], 30.11);
  EXPECT_EQ(c220["DisCommission100"], 22.59);
  EXPECT_EQ(c220["DisCommission75"], 16.94);
  EXPECT_EQ(c220["RvpCommission100"], 37.63);
  EXPECT_EQ(c220["RvpCommission75"], 28.23);
  EXPECT_EQ(c220["TotalCommission100"], 37.63);
  EXPECT_NEAR(c220["RvpPersonalCommission100"].get<double>(), 240.85, 1e-9);
  EXPECT_NEAR(c220["TotalPersonalCommission75"].get<double>(), 180.64, 1e-9);

  const Value& p210 = quote["PrimaryProductDetail"][1];
  EXPECT_EQ(p210["_Premium"], 10.36);
  EXPECT_EQ(p210["WPPremium"], 2.19);
  EXPECT_EQ(p210["Premium"], 12.549999);
  EXPECT_EQ(p210["CommissionAmounts"]["RepCommission100"], 45.16);
  EXPECT_EQ(p210["CommissionAmounts"]["RvpCommission75"], 14.12);

  const Value& s215 = quote["SpouseProductDetail"][0];
  EXPECT_EQ(s215["Rate"], 1.45);
  EXPECT_EQ(s215["AgeOtherPersonWPRate"], 0.15);
  EXPECT_EQ(s215["_Premium"], 13.78);
  EXPECT_EQ(s215["WPPremium"], 2.76);
  EXPECT_EQ(s215["CommissionAmounts"]["RepCommission100"], 59.52);
  EXPECT_EQ(s215["CommissionAmounts"]["RvpCommission100"], 24.81);

  ASSERT_EQ(quote["ChildProductDetail"].size(), 1u);
  const Value& child = quote["ChildProductDetail"][0];
  EXPECT_EQ(child["ProductID"], 0);
  EXPECT_EQ(child["Units"], 10);
  EXPECT_EQ(child["ProductDescription"], "Child Rider");
  EXPECT_EQ(child["CommissionRateFile"], "E");
  EXPECT_EQ(child["Rate"], 6.5);
  EXPECT_EQ(child["WPRate"], 0.6);
  EXPECT_EQ(child["_Premium"], 6.18);
  EXPECT_EQ(child["WPPremium"], 0.57);
  EXPECT_EQ(child["CommissionAmounts"]["RepCommission100"], 16.20);
  EXPECT_EQ(child["CommissionAmounts"]["RepCommission75"], 12.15);

  const Value& totals = quote["TotalCommissions"];
  EXPECT_EQ(totals["RepCommission100"], 211.18);
  EXPECT_EQ(totals["RepCommission75"], 158.39);
  EXPECT_EQ(totals["RvpPersonalCommission100"], 568.70);
  EXPECT_EQ(totals["RvpPersonalCommission75"], 426.56);
  EXPECT_EQ(totals["TotalCommission100"], 0.0);
  EXPECT_EQ(totals["RepPercent"], 0.0);
  EXPECT_EQ(totals["testnumber"], 0.0);
}

Value request(const char* state, int mode, Value primaryProducts, Value spouseProducts = Value::array(),
              int includeSpouse = 0, int childUnits = 0) {
  return Value{{"StateOfSale", state},
               {"CountryCode", 1},
               {"PremiumMode", mode},
               {"ChildRiderUnits", childUnits},
               {"IncludeSpouse", includeSpouse},
               {"PrimaryPersonalInfo", person(35, 1, 0, 2)},
               {"SpousePersonalInfo", person(33, 1, 0, 2)},
               {"PrimaryProductInfo", std::move(primaryProducts)},
               {"SpouseProductInfo", std::move(spouseProducts)}};
}

TEST_F(QuoteTest, RoundingBiasAndThePolicyFeeOnTheFirstPrimaryProductOnly) {
  addQuarterRateProduct();
  // 0.095 * 0.25 = 0.02375; with the bias 0.02825, which rounds to 0.03 (0.02 without it).
  const RateEngineOutput second = quote(request("PA", 12, products({{210, 100}, {902, 1}})));
  EXPECT_EQ(second.PrimaryProductDetail[1].Premium, 0.03);
  // First in the list, the same product carries the fee: r(0.095 * (75 + 0.25) + 0.0045) = r(7.15325)
  // = 7.15.
  const RateEngineOutput first = quote(request("PA", 12, products({{902, 1}, {210, 100}})));
  EXPECT_EQ(first.PrimaryProductDetail[0].Premium, 7.15);
  // The fee enters TotalPremium and never TotalPremiumWithoutPolicyFee.
  EXPECT_NEAR(first.TotalPremium - first.TotalPremiumWithoutPolicyFee, 7.15 - 0.03, 1e-9);
  EXPECT_EQ(first.PolicyFee, 75.0);
}

TEST_F(QuoteTest, PolicyFeeWithoutPrimaryProductsAndForCountryTwo) {
  Value annual = request("PA", 1, Value::array(), Value::array(), 0, 10);
  const RateEngineOutput noProducts = quote(annual);
  EXPECT_EQ(noProducts.PolicyFee, 75.0);
  EXPECT_EQ(noProducts.TotalPremium, 65.0);  // the child rider alone: 10 x 6.5
  EXPECT_EQ(noProducts.TotalUnits, 10);
  annual["CountryCode"] = 2;
  EXPECT_EQ(quote(annual).PolicyFee, 85.0);
  annual["PrimaryProductInfo"] = products({{210, 100}});
  const RateEngineOutput canada = quote(annual);
  EXPECT_EQ(canada.PrimaryProductDetail[0].Premium,
            std::round((85.0 + canada.PrimaryProductDetail[0].Rate * 100) * 100) / 100);
}

TEST_F(QuoteTest, UnknownModeAndUnknownStateStillQuote) {
  const RateEngineOutput mode3 = quote(request("PA", 3, products({{210, 100}})));
  const double rate = mode3.PrimaryProductDetail[0].Rate;
  EXPECT_GT(rate, 0.0);
  EXPECT_EQ(mode3.PrimaryProductDetail[0].Premium, std::round((1.0 * (75 + rate * 100) + 0.0045) * 100) / 100);
  EXPECT_EQ(mode3.TotalACPAmount, std::round(mode3.TotalPremiumWithoutPolicyFee * 3 * 100) / 100);

  // Revision 0 finds no rates: the first product's premium is the fee alone, r(0.095 * 75 + b).
  const RateEngineOutput unknown = quote(request("XX", 12, products({{210, 100}, {220, 50}})));
  EXPECT_EQ(unknown.PrimaryProductDetail[0].Rate, 0.0);
  EXPECT_EQ(unknown.PrimaryProductDetail[0].Premium, 7.13);
  EXPECT_EQ(unknown.PrimaryProductDetail[1].Premium, 0.0);
  EXPECT_EQ(unknown.PrimaryProductDetail[0].CommissionAmounts->RepCommission100, 0.0);
}

// The Rep 75 amount of a product without waivers, for the units that earn it.
double expectedRep75(const RateEngineOutputProductDetail& d, double modalFactor, double modalMultiplier,
                     std::int64_t unitsFor75) {
  if (unitsFor75 < 1) return 0;
  const double D = static_cast<double>(d.CommissionAmounts->RepPercent) / 100;
  const double term = D * (d.Rate * static_cast<double>(unitsFor75)) * modalFactor * modalMultiplier + 0.0045;
  return std::round(0.75 * term * 100) / 100;
}

struct JumboCase {
  const char* name;
  Value primary;
  Value spouse;
  int childUnits;
  std::int64_t isJumbo;
  std::vector<std::int64_t> primaryUnitsFor75;
  std::vector<std::int64_t> spouseUnitsFor75;
};

TEST_F(QuoteTest, FiveHundredUnitsEarnThe75CommissionsPerPersonAndForTheChild) {
  const JumboCase cases[] = {
      {"two of 300", products({{110, 300}, {120, 300}}), Value::array(), 0, 1, {300, 200}, {}},
      {"a third product earns none", products({{110, 300}, {120, 300}, {135, 50}}), Value::array(), 0, 1,
       {300, 200, 0}, {}},
      {"exactly 500", products({{110, 250}, {120, 250}}), Value::array(), 0, 0, {250, 250}, {}},
      {"400 and 400 count apart", products({{110, 400}}), products({{120, 400}}), 0, 0, {400}, {400}},
      {"spouse past 500", products({{110, 400}}), products({{120, 400}, {110, 101}}), 0, 1, {400}, {400, 100}},
      {"child rider past 500", products({{110, 100}}), Value::array(), 501, 1, {100}, {}},
  };
  for (const JumboCase& c : cases) {
    Value r = request("OH", 1, c.primary, c.spouse, c.spouse.empty() ? 0 : 1, c.childUnits);
    r["PrimaryPersonalInfo"]["ProductGroup"] = 0;
    const RateEngineOutput output = quote(r);
    EXPECT_EQ(output.IsJumbo, c.isJumbo) << c.name;
    ASSERT_EQ(output.PrimaryProductDetail.size(), c.primaryUnitsFor75.size()) << c.name;
    for (std::size_t i = 0; i < c.primaryUnitsFor75.size(); ++i) {
      const auto& detail = output.PrimaryProductDetail[i];
      ASSERT_GT(detail.CommissionAmounts->RepPercent, 0.0f) << c.name;
      EXPECT_EQ(detail.CommissionAmounts->RepCommission75, expectedRep75(detail, 1.0, 1, c.primaryUnitsFor75[i]))
          << c.name << " primary " << i;
    }
    for (std::size_t i = 0; i < c.spouseUnitsFor75.size(); ++i) {
      const auto& detail = output.SpouseProductDetail[i];
      EXPECT_EQ(detail.CommissionAmounts->RepCommission75, expectedRep75(detail, 1.0, 1, c.spouseUnitsFor75[i]))
          << c.name << " spouse " << i;
    }
  }
}

// The primary's rate of product 210 at age 35, Pref, when the rates of `bundle` are read with `band`
// units.
double rateOf210AtBand(const std::shared_ptr<const Bundle>& bundle, std::int64_t band) {
  RateEngineOutputProductDetail detail(bundle);
  detail.ProductID = 210;
  detail.updateRateInfoGivenBandUnits(band, 35, 1, 33, 3);
  return detail.Rate;
}

TEST_F(QuoteTest, TheBandCountsPrimaryAndIncludedSpouseUnitsButNotTheChildRider) {
  // 95 units read the 1-99 rows; 105 read the 100-249 rows, which are cheaper.
  ASSERT_NE(rateOf210AtBand(bundle(), 95), rateOf210AtBand(bundle(), 105));
  struct Case {
    const char* name;
    int includeSpouse;
    int childUnits;
    std::int64_t band;
  } const cases[] = {
      {"primary alone", 0, 0, 95},
      {"child rider left out", 0, 10, 95},
      {"spouse left out", 0, 0, 95},
      {"spouse included", 1, 0, 105},
      {"spouse included, child rider left out", 1, 200, 105},
  };
  for (const Case& c : cases) {
    const RateEngineOutput output =
        quote(request("PA", 12, products({{210, 95}}), products({{215, 10}}), c.includeSpouse, c.childUnits));
    EXPECT_EQ(output.PrimaryProductDetail[0].Rate, rateOf210AtBand(bundle(), c.band)) << c.name;
  }
}

struct ChildCase {
  const char* name;
  int units;
  int primaryWaiver;
  int spouseWaiver;
  int includeSpouse;
  double premium;
  double waiverRate;
  double waiverPremium;
};

TEST_F(QuoteTest, ChildRider) {
  const ChildCase cases[] = {
      {"no waiver", 10, 0, 0, 1, 65.0, 0.0, 0.0},
      {"both waivers, spouse included", 10, 1, 1, 1, 65.0, 0.6, 6.0},
      {"primary waiver", 10, 1, 0, 0, 65.0, 0.3, 3.0},
      {"spouse waiver, spouse left out", 10, 0, 1, 0, 65.0, 0.0, 0.0},
      {"spouse waiver, spouse included", 10, 0, 1, 1, 65.0, 0.3, 3.0},
      {"no child rider", 0, 1, 1, 1, 0.0, 0.6, 0.0},
  };
  for (const ChildCase& c : cases) {
    Value r = request("PA", 1, products({{210, 100}}), products({{215, 100}}), c.includeSpouse, c.units);
    r["PrimaryPersonalInfo"]["WaiverOfPremium"] = c.primaryWaiver;
    r["SpousePersonalInfo"]["WaiverOfPremium"] = c.spouseWaiver;
    const RateEngineOutput output = quote(r);
    ASSERT_EQ(output.ChildProductDetail.size(), 1u);
    const RateEngineOutputProductDetail& child = output.ChildProductDetail[0];
    EXPECT_EQ(child.Premium, c.premium) << c.name;
    EXPECT_EQ(child.WPRate, c.waiverRate) << c.name;
    EXPECT_EQ(child.WPPremium, c.waiverPremium) << c.name;
    EXPECT_EQ(child.CommissionAmounts->RepPercent, 20.0f) << c.name;  // file E at age 30
    if (c.units == 0) {
      EXPECT_EQ(child.CommissionAmounts->RepCommission100, 0.0) << c.name;
      EXPECT_EQ(child.CommissionAmounts->RvpPersonalCommission75, 0.0) << c.name;
    } else {
      EXPECT_GT(child.CommissionAmounts->RepCommission100, 0.0) << c.name;
    }
  }
}

TEST_F(QuoteTest, LevelsEarnTheDifferenceToTheLevelBelow) {
  // Schedule D pays Dis 34.0 below Srp 36.6: the Dis level earns a negative amount.
  Value select = request("TX", 1, products({{510, 200}}));
  const RateEngineOutput output = quote(select);
  const auto& c = *output.PrimaryProductDetail[0].CommissionAmounts;
  EXPECT_LT(c.DisCommission100, 0.0);
  EXPECT_LT(c.DisCommission75, 0.0);
  EXPECT_EQ(c.TotalCommission100, c.RvpCommission100);
  EXPECT_EQ(c.TotalCommission75, c.RvpCommission75);
  EXPECT_EQ(c.TotalPersonalCommission100, c.RepCommission100 + c.SrpCommission100 + c.DisCommission100 +
                                              c.DivCommission100 + c.RegCommission100 + c.RvpCommission100);
  EXPECT_EQ(c.TotalPersonalCommission75, c.RvpPersonalCommission75);

  // A level paid the same percent as the level below earns nothing.
  execute("UPDATE QQ_Commission_Schedule SET CompensationPercent = 30.0 WHERE RateFile = 'B' AND TitleID = 14;");
  const RateEngineOutput sameOutput = quote(request("PA", 1, products({{210, 100}})));
  const auto& same = *sameOutput.PrimaryProductDetail[0].CommissionAmounts;
  EXPECT_GT(same.RepCommission100, 0.0);
  EXPECT_EQ(same.SrpCommission100, 0.0);
  EXPECT_EQ(same.SrpCommission75, 0.0);
}

// Tobacco at 65 on product 110 (schedule A: Rep 25 ... Rvp 75), annual: large commissions.
Value largeCommissionRequest(int units) {
  Value r = request("OH", 1, products({{110, units}}));
  r["PrimaryPersonalInfo"] = person(65, 3, 0, 0);
  return r;
}

TEST_F(QuoteTest, PersonalSeventyFiveTotalsAreCapped) {
  const RateEngineOutput output = quote(largeCommissionRequest(500));
  const auto& product = *output.PrimaryProductDetail[0].CommissionAmounts;
  const auto& totals = *output.TotalCommissions;
  ASSERT_GT(product.RepPersonalCommission75, 750.0);
  EXPECT_EQ(totals.RepPersonalCommission75, 750.0);
  EXPECT_EQ(totals.SrpPersonalCommission75, 750.0);
  EXPECT_EQ(totals.RegPersonalCommission75, 750.0);
  ASSERT_GT(product.RvpPersonalCommission75, 1500.0);
  EXPECT_EQ(totals.RvpPersonalCommission75, 1500.0);
  // The 100 amounts are never capped.
  EXPECT_EQ(totals.RvpPersonalCommission100, std::round(product.RvpPersonalCommission100 * 100) / 100);
  EXPECT_GT(totals.RvpPersonalCommission100, 1500.0);
}

TEST_F(QuoteTest, TheRvpCapRoseOnTheSecondOfAugust2012) {
  // 00:00:01 on that day in the device's zone; the zones here are 14 hours east and 12 hours west of
  // universal time.
  struct Case {
    const char* name;
    const char* zone;
    double unixSeconds;
    bool higherCap;
  } const cases[] = {
      {"2012-08-02 00:00:00", "UTC0", 1343865600.0, false},
      {"2012-08-02 00:00:01", "UTC0", 1343865601.0, false},
      {"2012-08-02 00:00:02", "UTC0", 1343865602.0, true},
      {"2012-08-02 00:00:01 fourteen hours east", "EAST-14", 1343865601.0 - 14 * 3600, false},
      {"2012-08-02 00:00:02 fourteen hours east", "EAST-14", 1343865602.0 - 14 * 3600, true},
      {"2012-08-02 00:00:01 twelve hours west", "WEST+12", 1343865601.0 + 12 * 3600, false},
      {"2012-08-02 00:00:02 twelve hours west", "WEST+12", 1343865602.0 + 12 * 3600, true},
      {"a week before", "EAST-14", 1343865601.0 - 7 * 86400, false},
      {"a week after", "WEST+12", 1343865601.0 + 7 * 86400, true},
      {"system clock", "UTC0", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useTimeZone(c.zone);
    if (c.unixSeconds > 0) {
      useManualClock(c.unixSeconds);
    } else {
      useSystemClock();
    }
    const RateEngineOutput output = quote(largeCommissionRequest(200));
    const double uncapped = output.PrimaryProductDetail[0].CommissionAmounts->RvpPersonalCommission75;
    ASSERT_GT(uncapped, 1000.0);
    ASSERT_LT(uncapped, 1500.0);
    EXPECT_EQ(output.TotalCommissions->RvpPersonalCommission75,
              c.higherCap ? std::round(uncapped * 100) / 100 : 1000.0);
  }
}

TEST_F(QuoteTest, RoundingHalvesAwayFromZero) {
  struct Case {
    double value;
    std::int64_t places;
    double expected;
  } const cases[] = {
      {16.63 * 12, 2, 199.56}, {0.125, 2, 0.13},  {-0.125, 2, -0.13}, {0.02825, 2, 0.03},
      {0.02375, 2, 0.02},      {2.5, 0, 3.0},     {-2.5, 0, -3.0},    {1234.5678, 1, 1234.6},
  };
  RateEngineCalculator calculator;
  for (const auto& c : cases) {
    EXPECT_EQ(calculator.rounding(c.value, c.places), c.expected) << c.value << " to " << c.places;
  }
}

}  // namespace
}  // namespace qv::test

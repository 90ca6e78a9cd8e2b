// Premium and commission arithmetic of a quote.

#include "platform/foundation/Value.h"
#include "rateengine/RateEngine.h"
#include "rateengine/RateEngineCalculator.h"
#include "rateengine/RateEngineInput.h"
#include "tests/rateengine/RateDatabaseFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::RateDatabaseFixture;

class QuoteTest : public RateDatabaseFixture {};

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
  const Value quote = RateEngine().getQuote(request);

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

}  // namespace
}  // namespace qv

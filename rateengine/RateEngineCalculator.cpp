/*
 * Computes quotes from the rate database and builds the product and state lists. CalculatePremium
 * adds the units of the primary's products, and the spouse's when included, into a band. Each
 * product detail then looks up its rates and commission schedule for that band. Each product is
 * then priced in the chosen premium mode, waiver premiums are added, and CalcCommissions runs per
 * product before the commissions are summed and capped. The list methods read QQProducts and
 * QQState records and turn each one into its dictionary.
 */
#include "rateengine/RateEngineCalculator.h"

#include "platform/foundation/Date.h"
#include "rateengine/QQDatabase.h"
#include "rateengine/QQProducts.h"
#include "rateengine/QQState.h"
#include "rateengine/RENumberFormatter.h"

#include <cmath>

namespace qv {

namespace {

constexpr double kPolicyFee = 75.0;
constexpr double kPolicyFeeCountry2 = 85.0;
constexpr double kRoundingBias = 0.0045;
constexpr double kChildRiderRate = 6.5;
constexpr double kChildRiderWaiverRate = 0.3;
constexpr std::int64_t kUnitsFor75 = 500;
constexpr const char* kChildRiderRateFile = "E";
constexpr std::int64_t kChildRiderCommissionAge = 30;
constexpr const char* kChildRiderDescription = "Child Rider";
constexpr double kPersonal75Cap = 750.0;
constexpr double kRvpPersonal75Cap = 1500.0;
constexpr double kRvpPersonal75CapBefore = 1000.0;

struct Mode {
  double modalFactor;
  std::int64_t modalMultiplier;
};

// Maps the premium mode to its factor and multiplier; any mode other than 12, 4 or 2 is priced as
// mode 1 with factor 1.0.
Mode modeFor(std::int64_t premiumMode) {
  switch (premiumMode) {
    case 12: return {0.095, 12};
    case 4: return {0.265, 4};
    case 2: return {0.52, 2};
    default: return {1.0, 1};
  }
}

// The Rvp cap rose on 2 August 2012, 00:00:01 in the device's calendar and time zone. No time zone is
// more than a day and a half from universal time, so a moment two days or more away from that time
// read as universal time is on the same side of the change in every zone; only moments nearer need
// the zone's rules. The moment is the operation's (QQDatabase::now()).
double rvpPersonal75Cap() {
  constexpr double kChangeAsUniversalTime = 1343865601.0;  // 2012-08-02 00:00:01 UTC
  constexpr double kTwoDays = 2 * 86400.0;
  const Date now = QQDatabase::now();
  const double seconds = now.sinceUnix();
  if (seconds >= kChangeAsUniversalTime + kTwoDays) return kRvpPersonal75Cap;
  if (seconds <= kChangeAsUniversalTime - kTwoDays) return kRvpPersonal75CapBefore;
  const Date change = QQDatabase::localMoment(2012, 8, 2, 0, 0, 1);
  return now > change ? kRvpPersonal75Cap : kRvpPersonal75CapBefore;
}

// The share of the 500 units that earn the 75 commissions left for a product of `units`, given the
// running count `counted` of the person's (or child rider's) earlier products.
std::int64_t unitsFor75(std::int64_t units, std::int64_t& counted, std::int64_t& isJumbo) {
  // Example: with 400 counted, a product of 150 units crosses 500, so this returns 100, sets
  // counted to 500 and marks the quote jumbo; every later product then gets 0.
  if (counted + units > kUnitsFor75) {
    isJumbo = 1;
    const std::int64_t share = kUnitsFor75 - counted;
    counted = kUnitsFor75;
    return share;
  }
  counted += units;
  return units;
}

double percentOrZero(const std::optional<float>& percent) {
  return percent ? static_cast<double>(*percent) : 0.0;
}

using Detail = RateEngineOutputCommissionDetail;
using Totals = RateEngineOutputCommissionDetail2;

// The 24 amounts that the commission totals add up, in the order they are added.
struct AmountField {
  double Detail::*detail;
  double Totals::*total;
};
// Detail and total fields are paired by member pointer so the totals loop in CalculatePremium can
// add all 24 amounts in one pass; a new commission amount must be added here to reach the totals.
constexpr AmountField kTotalledAmounts[] = {
    {&Detail::RepCommission100, &Totals::RepCommission100},
    {&Detail::SrpCommission100, &Totals::SrpCommission100},
    {&Detail::DisCommission100, &Totals::DisCommission100},
    {&Detail::DivCommission100, &Totals::DivCommission100},
    {&Detail::RegCommission100, &Totals::RegCommission100},
    {&Detail::RvpCommission100, &Totals::RvpCommission100},
    {&Detail::RepCommission75, &Totals::RepCommission75},
    {&Detail::SrpCommission75, &Totals::SrpCommission75},
    {&Detail::DisCommission75, &Totals::DisCommission75},
    {&Detail::DivCommission75, &Totals::DivCommission75},
    {&Detail::RegCommission75, &Totals::RegCommission75},
    {&Detail::RvpCommission75, &Totals::RvpCommission75},
    {&Detail::RepPersonalCommission100, &Totals::RepPersonalCommission100},
    {&Detail::SrpPersonalCommission100, &Totals::SrpPersonalCommission100},
    {&Detail::DisPersonalCommission100, &Totals::DisPersonalCommission100},
    {&Detail::DivPersonalCommission100, &Totals::DivPersonalCommission100},
    {&Detail::RegPersonalCommission100, &Totals::RegPersonalCommission100},
    {&Detail::RvpPersonalCommission100, &Totals::RvpPersonalCommission100},
    {&Detail::RepPersonalCommission75, &Totals::RepPersonalCommission75},
    {&Detail::SrpPersonalCommission75, &Totals::SrpPersonalCommission75},
    {&Detail::DisPersonalCommission75, &Totals::DisPersonalCommission75},
    {&Detail::DivPersonalCommission75, &Totals::DivPersonalCommission75},
    {&Detail::RegPersonalCommission75, &Totals::RegPersonalCommission75},
    {&Detail::RvpPersonalCommission75, &Totals::RvpPersonalCommission75},
};

// Each detail gets a commission record at once, because later steps dereference CommissionAmounts
// without checking it.
RateEngineOutputProductDetail newDetail(std::int64_t productID, std::int64_t units) {
  RateEngineOutputProductDetail detail;
  detail.ProductID = productID;
  detail.Units = units;
  detail.CommissionAmounts.emplace();
  return detail;
}

}  // namespace

// Rounds half away from zero to numberOfPlaces decimals: 1.125 with 2 places scales to 112.5,
// rounds to 113 and gives 1.13.
double RateEngineCalculator::rounding(double value, std::int64_t numberOfPlaces) {
  const double power = std::pow(10.0, static_cast<double>(numberOfPlaces));
  return std::round(value * power) / power;
}

std::string RateEngineCalculator::_ptFormatInt(std::int64_t number, const std::string& format) {
  return RENumberFormatter::patternText(number, format);
}

RateEngineOutput RateEngineCalculator::CalculatePremium(const RateEngineInput& input) {
  const auto r = [this](double value) { return rounding(value, 2); };
  const RateEnginePersonalInfo& primary = input.PrimaryPersonalInfo;
  const RateEnginePersonalInfo& spouse = input.SpousePersonalInfo;
  // Only a value of exactly 1 includes the spouse; any other value prices the primary and the
  // child rider alone.
  const bool includeSpouse = input.IncludeSpouse == 1;

  RateEngineOutput output;
  output.TotalCommissions.emplace();
  output.PrimaryAge = primary.Age;
  output.SpouseAge = spouse.Age;
  output.PremiumMode = input.PremiumMode;

  // The band that selects rates and commission schedules: every primary and spouse unit, but not
  // the child rider.
  std::int64_t band = 0;
  for (const RateEngineProductInfo& product : input.PrimaryProductInfo) {
    band += product.Units;
    output.PrimaryProductDetail.push_back(newDetail(product.ProductID, product.Units));
    output.TotalUnits += product.Units;
  }
  if (includeSpouse) {
    for (const RateEngineProductInfo& product : input.SpouseProductInfo) {
      band += product.Units;
      output.SpouseProductDetail.push_back(newDetail(product.ProductID, product.Units));
      output.TotalUnits += product.Units;
    }
  }
  // The child rider always gets one detail, even at 0 units, so ChildProductDetail.front() below
  // always exists.
  output.ChildProductDetail.push_back(newDetail(0, input.ChildRiderUnits));
  // TotalUnits counts the child rider, but band does not.
  output.TotalUnits += input.ChildRiderUnits;

  std::int64_t revision = 0;
  // Without a location the revision stays 0, and an unknown or inactive state also gives 0 through
  // revisionForState.
  if (input.LocationOfTransaction) revision = QQState().revisionForState(*input.LocationOfTransaction);

  // Every detail's lookups run before the pricing loops below, which read detail.Rate, WPRate and
  // AgeOtherPersonWPRate.
  for (RateEngineOutputProductDetail& detail : output.PrimaryProductDetail) {
    detail.updateRateInfoGivenBandUnits(band, primary.Age, primary.InsuranceClass, spouse.Age, revision);
    detail.CommissionAmounts->updateCommissionRateInfoGivenRateFile(detail.CommissionRateFile, band, primary.Age);
  }
  if (includeSpouse) {
    for (RateEngineOutputProductDetail& detail : output.SpouseProductDetail) {
      // For the spouse the ages swap roles: the spouse's age is the person's own and the primary's
      // age is the other person's.
      detail.updateRateInfoGivenBandUnits(band, spouse.Age, spouse.InsuranceClass, primary.Age, revision);
      detail.CommissionAmounts->updateCommissionRateInfoGivenRateFile(detail.CommissionRateFile, band, spouse.Age);
    }
  }

  // Country code 2 takes the 85.0 fee; every other code, including 0, takes 75.0.
  output.PolicyFee = input.CountryCode == 2 ? kPolicyFeeCountry2 : kPolicyFee;
  const Mode mode = modeFor(input.PremiumMode);
  const double MF = mode.modalFactor;
  const std::int64_t MM = mode.modalMultiplier;
  // The fee is charged once, on the first primary product.
  double fee = output.PolicyFee;

  std::int64_t counted = 0;
  for (RateEngineOutputProductDetail& detail : output.PrimaryProductDetail) {
    const double units = static_cast<double>(detail.Units);
    const std::int64_t u75 = unitsFor75(detail.Units, counted, output.IsJumbo);
    // Example in mode 12 (factor 0.095) for the first product, at rate 2.0 and 100 units: 0.095 *
    // (75 + 200) + 0.0045 = 26.1295, which rounds to 26.13. Without the fee, 0.095 * 200 + 0.0045
    // = 19.0045, which rounds to 19.00.
    detail.Premium = r(MF * (fee + detail.Rate * units) + kRoundingBias);
    output.TotalPremium += detail.Premium;
    output.TotalPremiumWithoutPolicyFee += r(MF * (detail.Rate * units) + kRoundingBias);
    double waiver = 0;
    std::int64_t ownWaiver = 0;
    std::int64_t otherWaiver = 0;
    // On a primary product, the primary's waiver uses the product's own WPRate and the spouse's
    // waiver uses AgeOtherPersonWPRate; each part is rounded before it is added.
    if (primary.WaiverOfPremium == 1) {
      waiver = r(MF * (detail.WPRate * units) + kRoundingBias);
      ownWaiver = 1;
    }
    if (includeSpouse && spouse.WaiverOfPremium == 1) {
      waiver += r(MF * (detail.AgeOtherPersonWPRate * units) + kRoundingBias);
      otherWaiver = 1;
    }
    detail.WPPremium = waiver;
    output.TotalPremium += waiver;
    output.TotalPremiumWithoutPolicyFee += waiver;
    CalcCommissions(detail, MF, fee, ownWaiver, otherWaiver, u75, MM);
    // Zeroing the fee after the first product means later primary products are priced without it.
    fee = 0;
  }

  if (includeSpouse) {
    // The 500-unit count restarts for the spouse, so each person has their own 500 units at the 75
    // rate; IsJumbo stays set once any person crosses that count.
    counted = 0;
    for (RateEngineOutputProductDetail& detail : output.SpouseProductDetail) {
      const double units = static_cast<double>(detail.Units);
      const std::int64_t u75 = unitsFor75(detail.Units, counted, output.IsJumbo);
      detail.Premium = r(MF * (detail.Rate * units) + kRoundingBias);
      output.TotalPremium += detail.Premium;
      output.TotalPremiumWithoutPolicyFee += detail.Premium;
      double waiver = 0;
      std::int64_t ownWaiver = 0;
      std::int64_t otherWaiver = 0;
      // The roles swap here: the primary's waiver on a spouse product uses AgeOtherPersonWPRate,
      // and the spouse's own waiver uses WPRate.
      if (primary.WaiverOfPremium == 1) {
        waiver = r(MF * (detail.AgeOtherPersonWPRate * units) + kRoundingBias);
        otherWaiver = 1;
      }
      if (spouse.WaiverOfPremium == 1) {
        waiver += r(MF * (detail.WPRate * units) + kRoundingBias);
        ownWaiver = 1;
      }
      detail.WPPremium = waiver;
      output.TotalPremium += waiver;
      output.TotalPremiumWithoutPolicyFee += waiver;
      CalcCommissions(detail, MF, 0, ownWaiver, otherWaiver, u75, MM);
    }
  }

  {
    RateEngineOutputProductDetail& child = output.ChildProductDetail.front();
    const std::int64_t C = input.ChildRiderUnits;
    child.Units = C;
    child.Rate = kChildRiderRate;
    // At the fixed rate of 6.5 per unit, 10 child rider units in mode 1 give 65 + 0.0045, which
    // rounds to 65.00.
    child.Premium = r(MF * (static_cast<double>(C) * kChildRiderRate) + kRoundingBias);
    output.TotalPremium += child.Premium;
    output.TotalPremiumWithoutPolicyFee += child.Premium;
    double waiverRate = 0;
    // Each person with a waiver adds 0.3 to the child rider's waiver rate, so both together give
    // 0.6; the spouse counts only when included.
    if (primary.WaiverOfPremium == 1) waiverRate += kChildRiderWaiverRate;
    if (includeSpouse && spouse.WaiverOfPremium == 1) waiverRate += kChildRiderWaiverRate;
    child.WPRate = waiverRate;
    const std::int64_t childWaiver = waiverRate > 0 ? 1 : 0;
    if (waiverRate > 0) {
      child.WPPremium = r(MF * (waiverRate * static_cast<double>(C)) + kRoundingBias);
      output.TotalPremium += child.WPPremium;
      output.TotalPremiumWithoutPolicyFee += child.WPPremium;
    }
    // Moved in as a whole string: assigning the literal trips a false -Wrestrict in GCC 12 at -O3.
    child.CommissionRateFile = std::string(kChildRiderRateFile);
    child.ProductDescription = kChildRiderDescription;
    std::int64_t childCounted = 0;
    // The child rider has its own 500-unit count starting at 0, so up to 500 of its units earn the
    // 75 commissions whatever the adults' units are.
    const std::int64_t u75 = unitsFor75(C, childCounted, output.IsJumbo);
    // The schedule lookup uses the fixed rate file and age 30 with the adults' band, not the
    // child's units.
    child.CommissionAmounts->updateCommissionRateInfoGivenRateFile(kChildRiderRateFile, band,
                                                                   kChildRiderCommissionAge);
    // CalcCommissions runs only when the rider has at least one unit; the child detail is still
    // summed into the totals below.
    if (C >= 1) CalcCommissions(child, MF, fee, childWaiver, 0, u75, MM);
  }

  // Multiplies the modal total without the fee by the raw PremiumMode, so an unlisted mode such as
  // 0 gives 0 here even though it is priced as mode 1.
  output.TotalACPAmount = r(output.TotalPremiumWithoutPolicyFee * static_cast<double>(input.PremiumMode));

  Totals& totals = *output.TotalCommissions;
  const auto addUp = [&](const std::vector<RateEngineOutputProductDetail>& list) {
    for (const RateEngineOutputProductDetail& detail : list) {
      for (const AmountField& field : kTotalledAmounts) {
        // Each running total is rounded to cents after every addition.
        totals.*field.total = r(totals.*field.total + (*detail.CommissionAmounts).*field.detail);
      }
    }
  };
  addUp(output.PrimaryProductDetail);
  addUp(output.ChildProductDetail);
  if (includeSpouse) addUp(output.SpouseProductDetail);

  for (double Totals::*capped : {&Totals::RepPersonalCommission75, &Totals::SrpPersonalCommission75,
                                 &Totals::DivPersonalCommission75, &Totals::DisPersonalCommission75,
                                 &Totals::RegPersonalCommission75}) {
    // The five personal 75 totals other than Rvp are capped at 750.0; the Rvp total has its own
    // date-dependent cap below.
    if (totals.*capped > kPersonal75Cap) totals.*capped = kPersonal75Cap;
  }
  const double rvpCap = rvpPersonal75Cap();
  if (totals.RvpPersonalCommission75 > rvpCap) totals.RvpPersonalCommission75 = rvpCap;
  return output;
}

// Fills one product's commission amounts for six levels in order: Rep, Srp, Dis, Div, Reg, Rvp.
// Each level earns the difference between its percent and the previous level's percent. That
// difference applies to the product's rate times its units, plus the waiver rates when flagged,
// times the modal factor and the multiplier. The 75 amounts use only the unitsFor75 units, at
// three quarters of that amount. The personal amounts then accumulate level by level, and the
// product's totals take the Rvp values.
void RateEngineCalculator::CalcCommissions(RateEngineOutputProductDetail& detail, double modalFactor,
                                           double /*policyFee*/, std::int64_t waiverOfPremium,
                                           std::int64_t otherPersonWaiverOfPremium, std::int64_t unitsFor75,
                                           std::int64_t modalMultiplier) {
  const auto r = [this](double value) { return rounding(value, 2); };
  Detail& c = *detail.CommissionAmounts;
  const double MM = static_cast<double>(modalMultiplier);

  struct Level {
    double percent;
    double Detail::*commission100;
    double Detail::*commission75;
  };
  const Level levels[] = {
      {static_cast<double>(c.RepPercent), &Detail::RepCommission100, &Detail::RepCommission75},
      {percentOrZero(c.SrpPercent), &Detail::SrpCommission100, &Detail::SrpCommission75},
      {percentOrZero(c.DisPercent), &Detail::DisCommission100, &Detail::DisCommission75},
      {percentOrZero(c.DivPercent), &Detail::DivCommission100, &Detail::DivCommission75},
      {static_cast<double>(c.RegPercent), &Detail::RegCommission100, &Detail::RegCommission75},
      {static_cast<double>(c.RvpPercent), &Detail::RvpCommission100, &Detail::RvpCommission75},
  };

  double previous = 0;
  for (const Level& level : levels) {
    // Example: Rep at 20 and Srp at 30 give D values of 0.20 and then 0.10, so Srp earns only its
    // extra 10 points.
    const double D = (level.percent - previous) / 100;
    previous = level.percent;
    // Each term carries its own rounding bias.
    const auto term = [&](double rate, double units) {
      return D * (rate * units) * modalFactor * MM + kRoundingBias;
    };
    const auto amount = [&](double units) {
      double sum = term(detail.Rate, units);
      if (waiverOfPremium >= 1) sum += term(detail.WPRate, units);
      if (otherPersonWaiverOfPremium >= 1) sum += term(detail.AgeOtherPersonWPRate, units);
      return sum;
    };
    c.*level.commission100 = r(amount(static_cast<double>(detail.Units)));
    // A product with none of the 500 units left earns no 75 commission at any level, and no
    // rounding bias is added in that case.
    c.*level.commission75 = unitsFor75 < 1 ? 0.0 : r(0.75 * amount(static_cast<double>(unitsFor75)));
  }

  // Each personal amount is its own level's amount plus every lower level's amount, so the Rvp
  // personal amount sums all six levels.
  c.RepPersonalCommission100 = c.RepCommission100;
  c.SrpPersonalCommission100 = c.RepPersonalCommission100 + c.SrpCommission100;
  c.DisPersonalCommission100 = c.SrpPersonalCommission100 + c.DisCommission100;
  c.DivPersonalCommission100 = c.DisPersonalCommission100 + c.DivCommission100;
  c.RegPersonalCommission100 = c.DivPersonalCommission100 + c.RegCommission100;
  c.RvpPersonalCommission100 = c.RegPersonalCommission100 + c.RvpCommission100;
  c.RepPersonalCommission75 = c.RepCommission75;
  c.SrpPersonalCommission75 = c.RepPersonalCommission75 + c.SrpCommission75;
  c.DisPersonalCommission75 = c.SrpPersonalCommission75 + c.DisCommission75;
  c.DivPersonalCommission75 = c.DisPersonalCommission75 + c.DivCommission75;
  c.RegPersonalCommission75 = c.DivPersonalCommission75 + c.RegCommission75;
  c.RvpPersonalCommission75 = c.RegPersonalCommission75 + c.RvpCommission75;

  // TotalCommission100 and TotalCommission75 take only the Rvp level's own amount, while the
  // personal totals take the full six-level sums.
  c.TotalCommission100 = c.RvpCommission100;
  c.TotalCommission75 = c.RvpCommission75;
  c.TotalPersonalCommission100 = c.RvpPersonalCommission100;
  c.TotalPersonalCommission75 = c.RvpPersonalCommission75;
}

Value RateEngineCalculator::productListWithStateOfSale(const std::string& stateOfSale, std::int64_t revision,
                                                       std::int64_t age, std::int64_t productGroup) {
  Value list = Value::array();
  // The temporary QQProducts only runs the query; its own fields are not read.
  for (const QQProducts& product : QQProducts().productListWithStateOfSale(stateOfSale, revision, age, productGroup)) {
    list.push_back(product.JSONDictionaryValue());
  }
  return list;
}

// Lists products using the active state's stored code and revision; an inactive or unknown state
// gives an empty list.
Value RateEngineCalculator::productListWithStateOfSale(const std::string& stateOfSale, std::int64_t age,
                                                       std::int64_t productGroup) {
  const auto state = QQState().QQStateForState(stateOfSale);
  if (!state) return Value::array();
  return productListWithStateOfSale(state->State, state->Revision, age, productGroup);
}

std::optional<Value> RateEngineCalculator::stateInfoForStateCode(const std::string& stateCode) {
  const auto state = QQState().QQStateForState(stateCode);
  if (!state) return std::nullopt;
  return state->JSONDictionaryValue();
}

Value RateEngineCalculator::stateListWithStateCode(const std::optional<std::string>& stateCode) {
  Value list = Value::array();
  // A present but empty code falls through to the full list, just like an absent one.
  if (stateCode && !stateCode->empty()) {
    if (auto info = stateInfoForStateCode(*stateCode)) list.push_back(std::move(*info));
    return list;
  }
  // A database that cannot be opened gives nullopt here and so, like an empty table, an empty
  // list.
  if (const auto states = QQState().stateList()) {
    for (const QQState& state : *states) list.push_back(state.JSONDictionaryValue());
  }
  return list;
}

}  // namespace qv

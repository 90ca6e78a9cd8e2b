// The premium table of RateEngineCalculator.

#include "platform/foundation/Error.h"
#include "rateengine/QQState.h"
#include "rateengine/RENumberFormatter.h"
#include "rateengine/RateEngineCalculator.h"
#include "rateengine/RateEngineValueReading.h"

#include <algorithm>
#include <cstdlib>

namespace qv {

using rateengine::clampToInt32;

namespace {

// A table has kSteps primary steps in each of kSteps spouse rows, 25 cells in all.
constexpr int kSteps = 5;

// This is the lowest total premium a cell may show for each premium mode, and each value times its
// mode is 180. Any mode other than 12, 4, 2 or 1 gives 0, so no cell is then rejected for being
// too small.
double minimumPremium(std::int64_t premiumMode) {
  switch (premiumMode) {
    case 12: return 15.0;
    case 4: return 45.0;
    case 2: return 90.0;
    case 1: return 180.0;
    default: return 0;
  }
}

// The sentence follows only the two WaiverOfPremium flags, whether or not the spouse is included.
std::string waiverText(const RateEngineInput& input) {
  const bool primary = input.PrimaryPersonalInfo.WaiverOfPremium != 0;
  const bool spouse = input.SpousePersonalInfo.WaiverOfPremium != 0;
  if (primary && spouse) return "Waiver of Premium included for client and spouse.";
  if (primary) return "Waiver of Premium included for client.";
  if (spouse) return "Waiver of Premium included for spouse.";
  return "";
}

// For example, 250 units give "250K".
std::string unitsHeader(std::int64_t units) { return std::to_string(units) + "K"; }

// Returns the product whose Units the table overwrites in place. Any index outside `products`,
// negative included, throws RangeException naming `person` and `productID`.
RateEngineProductInfo& incrementProduct(std::vector<RateEngineProductInfo>& products, std::int64_t index,
                                        std::int64_t productID, const char* person) {
  if (index < 0 || index >= static_cast<std::int64_t>(products.size())) {
    throw RangeException(std::string("The ") + person + " increment product " + std::to_string(productID) +
                         " is not among the " + person + " products.");
  }
  return products[static_cast<std::size_t>(index)];
}

}  // namespace

std::int64_t RateEngineCalculator::FindStartingPoint(std::int32_t increment, std::int32_t units,
                                                     std::int32_t totalUnits, std::int32_t productGroup,
                                                     std::int32_t age, const std::string& person,
                                                     std::int32_t countryCode, std::int32_t insuranceClass,
                                                     std::int32_t currentRevision) {
  // 64-bit arithmetic: four steps of a 32-bit increment from a 32-bit total cannot overflow it.
  const std::int64_t I = increment;
  const std::int64_t T = totalUnits;
  const auto passes = [&](std::int64_t total) {
    return CheckMinAndMax(productGroup, age, total, person, countryCode, insuranceClass, currentRevision).empty();
  };
  // `down` and `up` end as the largest k whose total passes, not the count of consecutive passing
  // steps, so a failing total below a passing one is not seen.
  std::int64_t down = 0;
  std::int64_t up = 0;
  for (std::int64_t k = 1; k <= 4; ++k) {
    if (passes(T - k * I)) down = k;
    if (passes(T + k * I)) up = k;
  }
  // The increment product cannot give up more units than it has.
  down = std::min<std::int64_t>(down, I == 0 ? 0 : static_cast<std::int64_t>(units) / I);

  // The offset chooses how many of the five steps lie below the current total. With down 4 and up
  // 0 the start is -4, so the steps run from T-4I to T; with down 0 and up 4 they run from T to
  // T+4I.
  if (down >= 2 && up >= 2) return -2;
  if (down == 3 && up == 1) return -1;
  if (down == 4 && up == 0) return -4;
  if (down == 1 && up == 4) return -1;
  if (down == 0 && up == 4) return 0;
  if (down == 3 && up == 0) return -3;
  if (down == 0 && up == 3) return -1;
  // Every other combination, such as down 1 with up 1 or down 0 with up 0, starts two steps below.
  return -2;
}

REPremiumTableOutput RateEngineCalculator::calculatePremiumTableWithInput(RateEngineInput& input,
                                                                          const REPremiumTableInputControl& control) {
  // Only this reset touches the error, so any earlier table's error is cleared.
  premiumTableCalculationError.reset();
  const std::int64_t revision =
      input.LocationOfTransaction ? QQState().revisionForState(*input.LocationOfTransaction) : 0;
  const bool includeSpouse = input.IncludeSpouse == 1;

  // This quote of the unchanged request supplies the increment products' indices, their starting
  // units and the policy fee shown in the text. When a product detail is not found, its starting
  // units count as 0.
  const RateEngineOutput base = CalculatePremium(input);
  const std::int64_t primaryIndex = base.primaryProductIndexWithProductID(control.primaryIncrementProductID);
  const std::int64_t spouseIndex = base.spouseProductIndexWithProductID(control.spouseIncrementProductID);
  const auto* primaryDetail = base.primaryProductDetailWithProductID(control.primaryIncrementProductID);
  const auto* spouseDetail = base.spouseProductDetailWithProductID(control.spouseIncrementProductID);
  const std::int64_t primaryUnits = primaryDetail ? primaryDetail->Units : 0;
  const std::int64_t spouseUnits = spouseDetail ? spouseDetail->Units : 0;
  const std::int64_t increment = control.incrementAmount;

  const RateEnginePersonalInfo& primary = input.PrimaryPersonalInfo;
  const RateEnginePersonalInfo& spouse = input.SpousePersonalInfo;
  const std::int64_t primaryStart = FindStartingPoint(
      clampToInt32(increment), clampToInt32(primaryUnits), clampToInt32(input.primaryTotalUnits()),
      clampToInt32(primary.ProductGroup), clampToInt32(primary.Age), "Primary", clampToInt32(input.CountryCode),
      clampToInt32(primary.InsuranceClass), clampToInt32(revision));
  // Without a spouse the spouse offset stays 0, so the spouse steps and the highlighted row depend
  // on the primary alone.
  std::int64_t spouseStart = 0;
  if (includeSpouse) {
    spouseStart = FindStartingPoint(clampToInt32(increment), clampToInt32(spouseUnits),
                                    clampToInt32(input.spouseTotalUnits()), clampToInt32(spouse.ProductGroup),
                                    clampToInt32(spouse.Age), "Spouse", clampToInt32(input.CountryCode),
                                    clampToInt32(spouse.InsuranceClass), clampToInt32(revision));
  }
  const double minimum = minimumPremium(input.PremiumMode);

  REPremiumTableOutput table;
  // This is the cell index of the unchanged quote. For example, primaryStart -2 and spouseStart -1
  // give 2 + 5 = 7, which is row s = 1, column p = 2.
  table.highlightedRow = std::llabs(primaryStart) + 5 * std::llabs(spouseStart);
  table.primaryProductToIncrementIndex = primaryIndex;
  table.spouseProductToIncrementIndex = spouseIndex;
  table.childRiderText = input.ChildRiderUnits >= 1
                             ? "Premiums include $" + std::to_string(input.ChildRiderUnits) + ",000 Child Rider."
                             : std::string();
  table.waiverOfPremiumText = waiverText(input);
  table.policyFeeText = "Annual Policy Fee included = " + RENumberFormatter::currencyText(base.PolicyFee) + ".";
  // A header keeps "N/A" when no valid cell is found in its column or row.
  table.primaryUnitHeaderUnits.assign(kSteps, "N/A");
  table.spouseUnitHeaderUnits.assign(kSteps, "N/A");
  // Cells are stored row by row, so spouse step s and primary step p sit at index s * 5 + p, the
  // index the loop below writes.
  for (int s = 0; s < kSteps; ++s) {
    for (int p = 0; p < kSteps; ++p) {
      REPremiumTableData cell;
      cell.primaryIndex = p;
      cell.spouseIndex = s;
      table.premiumRows.push_back(cell);
    }
  }

  std::int64_t spouseStepUnits = spouseStart * increment + spouseUnits;
  // Without a spouse only the first row of five cells is computed, and the others keep their
  // default values.
  const int spouseSteps = input.IncludeSpouse != 0 ? kSteps : 1;
  for (int s = 0; s < spouseSteps; ++s) {
    if (includeSpouse) {
      incrementProduct(input.SpouseProductInfo, spouseIndex, control.spouseIncrementProductID, "Spouse").Units =
          spouseStepUnits;
    }
    // The primary units restart at the lowest step for every spouse row.
    std::int64_t primaryStepUnits = primaryStart * increment + primaryUnits;
    for (int p = 0; p < kSteps; ++p) {
      incrementProduct(input.PrimaryProductInfo, primaryIndex, control.primaryIncrementProductID, "Primary").Units =
          primaryStepUnits;
      REPremiumTableData& cell = table.premiumRows[static_cast<std::size_t>(s * kSteps + p)];
      // A premium of -1 marks a cell that cannot be sold. That is the case for a negative unit
      // count, a request ValidateInput rejects, or a total below the mode's minimum.
      if (primaryStepUnits < 0 || (includeSpouse && spouseStepUnits < 0)) {
        cell.premium = -1.0f;
      } else if (ValidateInput(input)) {
        cell.premium = -1.0f;
      } else {
        const RateEngineOutput quote = CalculatePremium(input);
        if (quote.TotalPremium < minimum) {
          cell.premium = -1.0f;
        } else {
          // Every valid cell in column p writes the same header, because only the primary
          // increment product changes with p.
          table.primaryUnitHeaderUnits[static_cast<std::size_t>(p)] = unitsHeader(input.primaryTotalUnits());
          cell.premium = rateengine::narrowToFloat(quote.TotalPremium);
          if (includeSpouse) {
            table.spouseUnitHeaderUnits[static_cast<std::size_t>(s)] = unitsHeader(input.spouseTotalUnits());
          }
          cell.primaryUnits = primaryStepUnits;
          cell.spouseUnits = spouseStepUnits;
        }
      }
      // After the loops the increment products keep the units of the last cell, as the header
      // states.
      primaryStepUnits += increment;
    }
    if (includeSpouse) spouseStepUnits += increment;
  }
  return table;
}

}  // namespace qv

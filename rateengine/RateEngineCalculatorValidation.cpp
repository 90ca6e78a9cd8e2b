// Request validation and the unit limits of RateEngineCalculator.

#include "rateengine/QQState.h"
#include "rateengine/RateEngineCalculator.h"
#include "rateengine/RateEngineValueReading.h"

#include <algorithm>

namespace qv {

using rateengine::clampToInt32;

namespace {

// Products that New York does not sell.
constexpr std::int64_t kNewYorkExcludedProducts[] = {185, 202, 312, 330};

// A person passes with an age of 18 to 70 and a class of 1 to 5. Revisions 1, 2 and 3 also fix the
// product group (0, 3, or 1 or 2), while any other revision accepts every group.
bool personIsValid(const RateEnginePersonalInfo& person, std::int64_t revision) {
  if (person.Age < 18 || person.Age > 70) return false;
  switch (revision) {
    case 1:
      if (person.ProductGroup != 0) return false;
      break;
    case 2:
      if (person.ProductGroup != 3) return false;
      break;
    case 3:
      if (person.ProductGroup != 1 && person.ProductGroup != 2) return false;
      break;
    default: break;
  }
  if (person.InsuranceClass < 1 || person.InsuranceClass > 5) return false;
  // The waiver of premium is only taken up to age 55.
  if (person.Age >= 56 && person.WaiverOfPremium == 1) return false;
  return true;
}

// True when any product's ID is one of the New York exclusions; an empty list gives false.
bool hasNewYorkExcludedProduct(const std::vector<RateEngineProductInfo>& products) {
  return std::any_of(products.begin(), products.end(), [](const RateEngineProductInfo& product) {
    return std::find(std::begin(kNewYorkExcludedProducts), std::end(kNewYorkExcludedProducts), product.ProductID) !=
           std::end(kNewYorkExcludedProducts);
  });
}

std::string minimumMessage(int minimum, const std::string& person) {
  return "Total number of units for the " + person + " must be at least " + std::to_string(minimum) + " Units.";
}

std::string maximumMessage(int maximum, const std::string& person) {
  return "Total number of units for the " + person + " can not exceed " + std::to_string(maximum) + " Units.";
}

}  // namespace

// The checks run in a fixed order and the first one that fails gives the message. The state must
// exist in QQState, and its Revision drives the person rules and the unit limits.
std::optional<std::string> RateEngineCalculator::ValidateInput(const RateEngineInput& input) {
  if (!input.LocationOfTransaction || input.LocationOfTransaction->empty()) return "StateOfSale not found.";
  const std::string& stateCode = *input.LocationOfTransaction;
  const auto state = QQState().QQStateForState(stateCode);
  if (!state) return "Invalid StateOfSale input.";
  const std::int64_t mode = input.PremiumMode;
  if (mode != 12 && mode != 4 && mode != 2 && mode != 1) return "Invalid PremiumMode input.";

  const std::int64_t revision = state->Revision;
  const RateEnginePersonalInfo& primary = input.PrimaryPersonalInfo;
  if (!personIsValid(primary, revision)) return "Invalid PrimaryPersonalInfo input.";
  if (input.PrimaryProductInfo.empty()) return "PrimaryProductInfo not found.";
  if (stateCode == "NY" && hasNewYorkExcludedProduct(input.PrimaryProductInfo)) {
    return "Invalid PrimaryProductInfo input.";
  }
  // In West Virginia with product group 2, only the first primary product is checked, and 25 units
  // or fewer are rejected.
  if (stateCode == "WV" && primary.ProductGroup == 2 && input.PrimaryProductInfo.front().Units <= 25) {
    return "Invalid PrimaryProductInfo input.";
  }
  // The limits apply to the primary's total over all products, not to one product.
  if (!CheckMinAndMax(clampToInt32(primary.ProductGroup), primary.Age, input.primaryTotalUnits(), "Primary",
                      clampToInt32(input.CountryCode), clampToInt32(primary.InsuranceClass), clampToInt32(revision))
           .empty()) {
    return "Invalid PrimaryProductInfo input.";
  }

  // The spouse is checked only when IncludeSpouse is exactly 1.
  if (input.IncludeSpouse == 1) {
    const RateEnginePersonalInfo& spouse = input.SpousePersonalInfo;
    if (!personIsValid(spouse, revision)) return "Invalid SpousePersonalInfo input.";
    if (input.SpouseProductInfo.empty()) return "SpouseProductInfo not found.";
    if (stateCode == "NY" && hasNewYorkExcludedProduct(input.SpouseProductInfo)) {
      return "Invalid SpouseProductInfo input.";
    }
    if (!CheckMinAndMax(clampToInt32(spouse.ProductGroup), spouse.Age, input.spouseTotalUnits(), "Spouse",
                        clampToInt32(input.CountryCode), clampToInt32(spouse.InsuranceClass), clampToInt32(revision))
             .empty()) {
      return "Invalid SpouseProductInfo input.";
    }
  }
  return std::nullopt;
}

// Product groups other than 1 and 2 have no limits. Group 1 has only minimums and group 2 has
// both, apart from the revision 5, class 5 minimum that applies to every group.
std::string RateEngineCalculator::CheckMinAndMax(std::int32_t productGroup, std::int64_t age, std::int64_t units,
                                                 const std::string& personName, std::int32_t countryCode,
                                                 std::int32_t insuranceClass, std::int32_t currentRevision) {
  if (currentRevision == 5 && insuranceClass == 5 && units < 150) return minimumMessage(150, personName);
  if (productGroup == 1) {
    if ((insuranceClass == 1 || insuranceClass == 4) && units < 150) return minimumMessage(150, personName);
    // The group 1 minimum falls with age: for example, age 48 needs 100 units and age 51 needs 50.
    // Classes 1 and 4 were already held to 150 above.
    const int minimum = age <= 45 ? 150 : age <= 50 ? 100 : 50;
    if (units < minimum) return minimumMessage(minimum, personName);
    return "";
  }
  if (productGroup == 2) {
    // This minimum uses its own wording rather than minimumMessage.
    if (units < 15) return personName + " must have at least 15 Units.";
    const bool revision5 = currentRevision == 5;
    int maximum = 0;
    // Country code 2 at age 40 or under allows 300 whatever the revision. Otherwise revision 5
    // raises each age band, for example age 47 allows 250 under revision 5 and 200 under any
    // other.
    if (age <= 40 && countryCode == 2) {
      maximum = 300;
    } else if (age <= 45) {
      maximum = revision5 ? 300 : 250;
    } else if (age <= 50) {
      maximum = revision5 ? 250 : 200;
    } else {
      maximum = revision5 ? 150 : 100;
    }
    if (units > maximum) return maximumMessage(maximum, personName);
    return "";
  }
  return "";
}

}  // namespace qv

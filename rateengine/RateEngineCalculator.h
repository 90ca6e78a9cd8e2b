#pragma once
// The rate engine's arithmetic: request validation and unit limits, the quote (premiums, policy
// fee, waiver of premium, child rider, commissions of six levels), premium tables, and the product
// and state lists of the facade.
//
// A calculator is made for one operation and keeps nothing but premiumTableCalculationError. Every
// operation reads the rate database through short-lived connections of its own, so calculators on
// different threads do not interfere; one calculator must not be used by two threads at once.

#include "platform/foundation/Value.h"
#include "rateengine/REPremiumTableInputControl.h"
#include "rateengine/REPremiumTableOutput.h"
#include "rateengine/RateEngineInput.h"
#include "rateengine/RateEngineOutput.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

class RateEngineCalculator {
 public:
  // Checks a request against the states of sale active today and the fixed rules on ages, product
  // groups, classes, riders and unit totals. nullopt for a valid request; otherwise the message of the
  // first rule that fails ("StateOfSale not found.", "Invalid StateOfSale input.", ...).
  std::optional<std::string> ValidateInput(const RateEngineInput& input);

  // Quotes any request (nothing is validated): premiums, waiver premiums, child rider, policy fee,
  // totals, annualised premium and commissions. Missing rates and percents count as 0. Never fails
  // on bad data; an unknown state quotes with revision 0.
  RateEngineOutput CalculatePremium(const RateEngineInput& input);

  // `number` formatted with `format` as a number formatter's positive format.
  std::string _ptFormatInt(std::int64_t number, const std::string& format);

  // The 5 x 5 premium table around the quote of `input`, which must have passed ValidateInput.
  // The units of the two increment products of `input` are changed in place and keep the units of
  // the last cell computed. Throws RangeException when a person's increment product is not among that
  // person's products (for the spouse only when the spouse is included).
  REPremiumTableOutput calculatePremiumTableWithInput(RateEngineInput& input, const REPremiumTableInputControl& control);

  // The product dictionaries of the state's active revision (empty when the state is not active).
  Value productListWithStateOfSale(const std::string& stateOfSale, std::int64_t age, std::int64_t productGroup);
  // The product dictionaries of `revision` for the age and product group; "NY" leaves out 35-year
  // terms. An empty array when the database cannot be read.
  Value productListWithStateOfSale(const std::string& stateOfSale, std::int64_t revision, std::int64_t age,
                                   std::int64_t productGroup);
  // The dictionary of the state `stateCode` when it is active today; nullopt otherwise.
  std::optional<Value> stateInfoForStateCode(const std::string& stateCode);
  // With a non-empty code: an array with that state's dictionary, or an empty array when it is not
  // active. Without one: the dictionaries of all active states (empty when the database cannot be read).
  Value stateListWithStateCode(const std::optional<std::string>& stateCode);

  // The unit limits of one person: "" when `units` (the person's total over all products) is within
  // the limits of product group, age, country, class and revision; otherwise a message naming
  // `personName`.
  std::string CheckMinAndMax(std::int32_t productGroup, std::int64_t age, std::int64_t units,
                             const std::string& personName, std::int32_t countryCode, std::int32_t insuranceClass,
                             std::int32_t currentRevision);

  // The start offset (0 to -4) of one person's steps in a premium table: how far the person's total
  // can go down and up by `increment` within the unit limits.
  std::int64_t FindStartingPoint(std::int32_t increment, std::int32_t units, std::int32_t totalUnits,
                                 std::int32_t productGroup, std::int32_t age, const std::string& person,
                                 std::int32_t countryCode, std::int32_t insuranceClass, std::int32_t currentRevision);

  // Fills the commission amounts of one product from the percents in its CommissionAmounts (which
  // must be set). `policyFee` enters no amount.
  void CalcCommissions(RateEngineOutputProductDetail& detail, double modalFactor, double policyFee,
                       std::int64_t waiverOfPremium, std::int64_t otherPersonWaiverOfPremium, std::int64_t unitsFor75,
                       std::int64_t modalMultiplier);

  // `value` rounded to `numberOfPlaces` decimals, halves away from zero.
  double rounding(double value, std::int64_t numberOfPlaces);

  // Set to nullopt at the start of every table; nothing sets it otherwise.
  std::optional<std::string> premiumTableCalculationError;
};

}  // namespace qv

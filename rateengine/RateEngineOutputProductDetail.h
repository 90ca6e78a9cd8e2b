#pragma once
// The result of a quote for one product: its rates from the rate database, premium, waiver premium
// and commissions.

#include "rateengine/QQDatabase.h"
#include "rateengine/REJSONObjectProtocol.h"
#include "rateengine/RateEngineOutputCommissionDetail.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

class RateEngineOutputProductDetail : public QQDatabase, public REJSONObjectProtocol {
 public:
  using QQDatabase::QQDatabase;

  std::int64_t ProductID = 0;
  std::int64_t Units = 0;
  std::string ProductDescription;
  // The product's premium without the waiver of premium, and the waiver premium.
  double Premium = 0;
  double WPPremium = 0;
  // Rates per unit. Loaded rates are single-precision values (kept here widened to double, as the
  // arithmetic uses them); the child rider's fixed rates are set directly. All are rendered as
  // single-precision numbers.
  double Rate = 0;
  double WPRate = 0;
  double AgeOtherPersonWPRate = 0;
  std::string CommissionRateFile;
  // Set by the quote for every detail it makes.
  std::optional<RateEngineOutputCommissionDetail> CommissionAmounts;

  // Loads the description, commission rate file and the rates of this detail's ProductID in
  // `revision`, for a person of `age` in `insuranceClass` (1 Pref, 2 NonTobacco, 3 Tobacco,
  // 4 PrefPlus, 5 Select; any other class loads no rates) and the band `bandUnits` (capped at 9999).
  // The waiver rate of the other person (`ageOtherPerson`) is read in the same class. A later
  // matching row overwrites an earlier one. Returns false, changing nothing, when the database cannot
  // be opened; true when a statement could be prepared. Without a matching row the values stay.
  bool updateRateInfoGivenBandUnits(std::int64_t bandUnits, std::int64_t age, std::int64_t insuranceClass,
                                    std::int64_t ageOtherPerson, std::int64_t revision);
  // The texts of the two statements updateRateInfoGivenBandUnits runs, for measuring those reads bare
  // beside the engine. Parameters of the rates: ProductID, revision, age, age, band; of the other
  // person's waiver rates: ProductID, revision, ageOtherPerson, band.
  static const char* ratesStatement();
  static const char* otherPersonWaiverRatesStatement();

  // The 11-key product dictionary: "ProductID", "Units" (32-bit numbers), "ProductDescription",
  // "_Premium" (Premium), "Premium" (float(Premium) + float(WPPremium), single precision),
  // "WPPremium", "Rate", "WPRate", "AgeOtherPersonWPRate", "CommissionRateFile",
  // "CommissionAmounts" (null when the detail has no commission record).
  Value JSONDictionaryValue() const override;
};

}  // namespace qv

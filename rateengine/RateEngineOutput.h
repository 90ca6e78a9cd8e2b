#pragma once
// The result of a quote: per-product details for the primary person, the spouse and the child
// rider, the policy fee, totals, the annualised premium and the commission totals.

#include "rateengine/REJSONObjectProtocol.h"
#include "rateengine/RateEngineOutputCommissionDetail2.h"
#include "rateengine/RateEngineOutputProductDetail.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

class RateEngineOutput : public REJSONObjectProtocol {
 public:
  std::int64_t PrimaryAge = 0;
  std::int64_t SpouseAge = 0;
  std::int64_t PremiumMode = 0;
  double PolicyFee = 0;
  std::int64_t TotalUnits = 0;
  double TotalPremium = 0;
  double TotalPremiumWithoutPolicyFee = 0;
  // Set by the quote.
  std::optional<RateEngineOutputCommissionDetail2> TotalCommissions;
  std::int64_t IsJumbo = 0;
  double TotalACPAmount = 0;
  std::vector<RateEngineOutputProductDetail> PrimaryProductDetail;
  std::vector<RateEngineOutputProductDetail> SpouseProductDetail;
  std::vector<RateEngineOutputProductDetail> ChildProductDetail;

  // The position of the first detail with `productID` in the primary / spouse list; -1 when none.
  std::int64_t primaryProductIndexWithProductID(std::int64_t productID) const;
  std::int64_t spouseProductIndexWithProductID(std::int64_t productID) const;
  // That first detail; null when none. The pointer stays valid while the list is not changed.
  const RateEngineOutputProductDetail* primaryProductDetailWithProductID(std::int64_t productID) const;
  const RateEngineOutputProductDetail* spouseProductDetailWithProductID(std::int64_t productID) const;

  // The quote result dictionary, in this key order: "PrimaryAge", "SpouseAge", "PremiumMode",
  // "TotalUnits", "IsJumbo" (32-bit numbers), "PolicyFee", "TotalPremium",
  // "TotalPremiumWithoutPolicyFee", "TotalCommissions", "TotalACPAmount", "PrimaryProductDetail",
  // "SpouseProductDetail", "ChildProductDetail" (arrays in list order). 32-bit numbers are clamped
  // into range.
  Value JSONDictionaryValue() const override;
};

}  // namespace qv

#include "rateengine/RateEngineOutput.h"

#include "rateengine/RateEngineValueReading.h"

namespace qv {

namespace {

std::int64_t indexOf(const std::vector<RateEngineOutputProductDetail>& list, std::int64_t productID) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].ProductID == productID) return static_cast<std::int64_t>(i);
  }
  return -1;
}

Value detailArray(const std::vector<RateEngineOutputProductDetail>& list) {
  Value array = Value::array();
  for (const RateEngineOutputProductDetail& detail : list) array.push_back(detail.JSONDictionaryValue());
  return array;
}

}  // namespace

std::int64_t RateEngineOutput::primaryProductIndexWithProductID(std::int64_t productID) const {
  return indexOf(PrimaryProductDetail, productID);
}

std::int64_t RateEngineOutput::spouseProductIndexWithProductID(std::int64_t productID) const {
  return indexOf(SpouseProductDetail, productID);
}

const RateEngineOutputProductDetail* RateEngineOutput::primaryProductDetailWithProductID(
    std::int64_t productID) const {
  const std::int64_t index = indexOf(PrimaryProductDetail, productID);
  return index < 0 ? nullptr : &PrimaryProductDetail[static_cast<std::size_t>(index)];
}

const RateEngineOutputProductDetail* RateEngineOutput::spouseProductDetailWithProductID(
    std::int64_t productID) const {
  const std::int64_t index = indexOf(SpouseProductDetail, productID);
  return index < 0 ? nullptr : &SpouseProductDetail[static_cast<std::size_t>(index)];
}

Value RateEngineOutput::JSONDictionaryValue() const {
  using rateengine::clampToInt32;
  Value d = Value::object();
  // A fixed key order: the 32-bit integers first, then the amounts and the lists.
  d["PrimaryAge"] = clampToInt32(PrimaryAge);
  d["SpouseAge"] = clampToInt32(SpouseAge);
  d["PremiumMode"] = clampToInt32(PremiumMode);
  d["TotalUnits"] = clampToInt32(TotalUnits);
  d["IsJumbo"] = clampToInt32(IsJumbo);
  d["PolicyFee"] = PolicyFee;
  d["TotalPremium"] = TotalPremium;
  d["TotalPremiumWithoutPolicyFee"] = TotalPremiumWithoutPolicyFee;
  d["TotalCommissions"] = TotalCommissions ? TotalCommissions->JSONDictionaryValue() : Value();
  d["TotalACPAmount"] = TotalACPAmount;
  d["PrimaryProductDetail"] = detailArray(PrimaryProductDetail);
  d["SpouseProductDetail"] = detailArray(SpouseProductDetail);
  d["ChildProductDetail"] = detailArray(ChildProductDetail);
  return d;
}

}  // namespace qv

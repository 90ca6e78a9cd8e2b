/*
 * Finds product details by ID in the primary and spouse lists and renders the whole quote result
 * as one dictionary. Both lookups share a linear scan that returns the first match, so a later
 * detail with a repeated ProductID is never returned by them. Rendering uses a DictionaryBuilder
 * sized to the thirteen keys it adds, and each nested record renders itself through its own
 * JSONDictionaryValue.
 */
#include "rateengine/RateEngineOutput.h"

#include "rateengine/RateEngineValueReading.h"
#include "rateengine/RateEngineDictionary.h"

namespace qv {

namespace {

// Scans from the front, so for details with IDs [5, 7, 5] and productID 5 the result is 0, and for
// productID 9 it is -1.
std::int64_t indexOf(const std::vector<RateEngineOutputProductDetail>& list, std::int64_t productID) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].ProductID == productID) return static_cast<std::int64_t>(i);
  }
  return -1;
}

Value detailArray(const std::vector<RateEngineOutputProductDetail>& list) {
  Value array = Value::array();
  // Room for every detail is made up front so the array does not regrow while the details are
  // appended.
  array.get_ref<Value::array_t&>().reserve(list.size());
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
  // indexOf gives either -1 or a position below the list's size, so the cast and subscript stay in
  // bounds.
  return index < 0 ? nullptr : &PrimaryProductDetail[static_cast<std::size_t>(index)];
}

const RateEngineOutputProductDetail* RateEngineOutput::spouseProductDetailWithProductID(
    std::int64_t productID) const {
  const std::int64_t index = indexOf(SpouseProductDetail, productID);
  return index < 0 ? nullptr : &SpouseProductDetail[static_cast<std::size_t>(index)];
}

Value RateEngineOutput::JSONDictionaryValue() const {
  using rateengine::clampToInt32;
  // The size 13 equals the number of add calls below, and each key appears once, as
  // DictionaryBuilder requires.
  rateengine::DictionaryBuilder d(13);
  // A fixed key order: the 32-bit integers first, then the amounts and the lists.
  d.add("PrimaryAge", clampToInt32(PrimaryAge));
  d.add("SpouseAge", clampToInt32(SpouseAge));
  d.add("PremiumMode", clampToInt32(PremiumMode));
  d.add("TotalUnits", clampToInt32(TotalUnits));
  d.add("IsJumbo", clampToInt32(IsJumbo));
  d.add("PolicyFee", PolicyFee);
  d.add("TotalPremium", TotalPremium);
  d.add("TotalPremiumWithoutPolicyFee", TotalPremiumWithoutPolicyFee);
  // Without commission totals the key is still written, holding a default-constructed Value.
  d.add("TotalCommissions", TotalCommissions ? TotalCommissions->JSONDictionaryValue() : Value());
  d.add("TotalACPAmount", TotalACPAmount);
  d.add("PrimaryProductDetail", detailArray(PrimaryProductDetail));
  d.add("SpouseProductDetail", detailArray(SpouseProductDetail));
  d.add("ChildProductDetail", detailArray(ChildProductDetail));
  return d.take();
}

}  // namespace qv

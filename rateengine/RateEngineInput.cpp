/*
 * Turns a quote request dictionary into a RateEngineInput: first the state text and top-level
 * integers, then each person, then each product list through productsFrom, which drops unusable
 * entries before building RateEngineProductInfo values. The unit totals are not stored;
 * primaryTotalUnits and spouseTotalUnits recompute them from the filtered lists with a saturating
 * 64-bit sum on every call.
 */
#include "rateengine/RateEngineInput.h"

#include "common/DictionaryHelpers.h"
#include "platform/foundation/Error.h"
#include "rateengine/RateEngineValueReading.h"

#include <limits>

namespace qv {

using rateengine::int32ForKey;

namespace {

// Unit totals are sums of 32-bit values; they saturate rather than overflow on absurd lists.
std::int64_t saturatingSum(const std::vector<RateEngineProductInfo>& products) {
  std::int64_t total = 0;
  for (const RateEngineProductInfo& product : products) {
    std::int64_t next = 0;
    // __builtin_add_overflow reports whether the exact sum fits in 64 bits; on overflow the total
    // is pinned at the limit on the side of the addend's sign, so a positive Units pins it at max.
    if (__builtin_add_overflow(total, product.Units, &next)) {
      next = product.Units > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    // Once pinned at max, further positive units overflow again and keep it there; only a negative
    // Units can bring it back down.
    total = next;
  }
  return total;
}

std::vector<RateEngineProductInfo> productsFrom(const Value& list) {
  if (!list.is_array()) {
    throw InvalidArgumentException("Product info must be an array of dictionaries");
  }
  std::vector<RateEngineProductInfo> products;
  for (const Value& element : list) {
    // An entry must pass both checks to be kept: an entry with ProductID 4 and Units 0 is dropped,
    // while ProductID 4 with Units 2 is converted and appended after the entries kept before it.
    if (getInteger(element, "ProductID") > 0 && getInteger(element, "Units") > 0) {
      products.push_back(RateEngineProductInfo::initWithJSONDictionary(element));
    }
  }
  return products;
}

}  // namespace

RateEnginePersonalInfo RateEnginePersonalInfo::initWithJSONDictionary(const Value& dictionary) {
  RateEnginePersonalInfo person;
  person.Age = int32ForKey(dictionary, "Age");
  person.InsuranceClass = int32ForKey(dictionary, "InsuranceClass");
  person.WaiverOfPremium = int32ForKey(dictionary, "WaiverOfPremium");
  person.ProductGroup = int32ForKey(dictionary, "ProductGroup");
  return person;
}

RateEngineProductInfo RateEngineProductInfo::initWithJSONDictionary(const Value& dictionary) {
  RateEngineProductInfo product;
  product.ProductID = int32ForKey(dictionary, "ProductID");
  product.Units = int32ForKey(dictionary, "Units");
  return product;
}

std::int64_t RateEngineInput::primaryTotalUnits() const { return saturatingSum(PrimaryProductInfo); }

std::int64_t RateEngineInput::spouseTotalUnits() const { return saturatingSum(SpouseProductInfo); }

RateEngineInput RateEngineInput::initWithJSONDictionary(const Value& dictionary) {
  RateEngineInput input;
  // The state is only set for a present, non-null value, so a null "StateOfSale" leaves
  // LocationOfTransaction as nullopt, just as an absent key does.
  if (const Value* state = get(dictionary, "StateOfSale"); state != nullptr && !state->is_null()) {
    input.LocationOfTransaction = rateengine::stateCodeText(*state);
  }
  input.CountryCode = int32ForKey(dictionary, "CountryCode");
  input.PremiumMode = int32ForKey(dictionary, "PremiumMode");
  input.ChildRiderUnits = int32ForKey(dictionary, "ChildRiderUnits");
  input.IncludeSpouse = int32ForKey(dictionary, "IncludeSpouse");
  // A missing person key leaves that person at its all-zero defaults rather than failing.
  if (const Value* person = get(dictionary, "PrimaryPersonalInfo")) {
    input.PrimaryPersonalInfo = RateEnginePersonalInfo::initWithJSONDictionary(*person);
  }
  if (const Value* person = get(dictionary, "SpousePersonalInfo")) {
    input.SpousePersonalInfo = RateEnginePersonalInfo::initWithJSONDictionary(*person);
  }
  // A missing list keeps the empty vector; a present value that is not an array throws inside
  // productsFrom.
  if (const Value* list = get(dictionary, "PrimaryProductInfo")) input.PrimaryProductInfo = productsFrom(*list);
  if (const Value* list = get(dictionary, "SpouseProductInfo")) input.SpouseProductInfo = productsFrom(*list);
  return input;
}

}  // namespace qv

/*
 * Reads fields back out of a rendered quote dictionary: the jumbo flag and total premium, a
 * primary or spouse product detail found by ID, the first child detail, and cells of a premium
 * table. Each list key may be absent, which yields null, but when present it must hold an array or
 * InvalidArgumentException is thrown. Premium table cells are addressed as rows of five primary
 * positions, one row per spouse index.
 */
#include "rateengine/RateEngineResultGetters.h"

#include "common/DictionaryHelpers.h"
#include "platform/foundation/Error.h"

namespace qv {

namespace {

const Value* arrayFor(const Value& dictionary, const char* key) {
  const Value* list = getArray(dictionary, key);
  // An absent key gives nullptr for the caller to handle; only a present value of another kind
  // throws.
  if (list != nullptr && !list->is_array()) {
    throw InvalidArgumentException(std::string("The value of \"") + key + "\" is not an array");
  }
  return list;
}

const Value* detailWithProductID(const Value& quote, const char* key, std::int64_t productID) {
  const Value* list = arrayFor(quote, key);
  if (list == nullptr) return nullptr;
  for (const Value& detail : *list) {
    // The first detail whose "ProductID" matches is returned, the same first-match rule
    // RateEngineOutput uses for its lists.
    if (getProductID(detail) == productID) return &detail;
  }
  return nullptr;
}

}  // namespace

bool getIsJumbo(const Value& quote) { return getBOOL(quote, "IsJumbo"); }

float getTotalPremium(const Value& quote) { return getFloat(quote, "TotalPremium"); }

const Value* getPrimaryProductDetail(const Value& quote, std::int64_t productID) {
  return detailWithProductID(quote, "PrimaryProductDetail", productID);
}

const Value* getSpouseProductDetail(const Value& quote, std::int64_t productID) {
  return detailWithProductID(quote, "SpouseProductDetail", productID);
}

const Value* getChildProductDetail(const Value& quote) {
  const Value* list = arrayFor(quote, "ChildProductDetail");
  // Only the first child detail is reachable; an empty array is reported as null, like an absent
  // one.
  if (list == nullptr || list->empty()) return nullptr;
  return &list->front();
}

std::int64_t getProductID(const Value& detail) { return getInteger(detail, "ProductID"); }

float getPremium(const Value& detail) { return getFloat(detail, "Premium"); }

float getWPPremium(const Value& detail) { return getFloat(detail, "WPPremium"); }

const Value* getPremiumTable(const Value& table) { return arrayFor(table, "rateEnginePremiumTableData"); }

const Value& getPremiumTableDataWithPrimaryIndex(const Value& table, std::int64_t primaryIndex,
                                                 std::int64_t spouseIndex) {
  const Value* cells = getPremiumTable(table);
  // Five cells per spouse row: primaryIndex 2 with spouseIndex 3 gives cell 17.
  const std::int64_t index = primaryIndex + spouseIndex * 5;
  // A missing table is reported as having 0 cells, and a negative index is rejected by the same
  // RangeException.
  if (cells == nullptr || index < 0 || index >= static_cast<std::int64_t>(cells->size())) {
    throw RangeException("Premium table cell " + std::to_string(index) + " is beyond the table's " +
                         std::to_string(cells == nullptr ? 0 : cells->size()) + " cells");
  }
  return (*cells)[static_cast<std::size_t>(index)];
}

}  // namespace qv

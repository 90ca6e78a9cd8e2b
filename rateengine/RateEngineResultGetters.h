#pragma once
// Getters on quote-result, product-detail and premium-table dictionaries, built on the
// case-tolerant typed getters of common/DictionaryHelpers.h (so every key is case-tolerant).
//
// Pointers returned point into the receiver and stay valid while it lives unchanged. Like the
// typed getters, each throws InvalidArgumentException when the receiver is not a dictionary or a
// value has a kind that cannot answer (a list that is not an array, a number that is a dictionary).
// Any thread.

#include "platform/foundation/Value.h"

#include <cstdint>

namespace qv {

// getBOOL of "IsJumbo".
bool getIsJumbo(const Value& quote);
// getFloat of "TotalPremium".
float getTotalPremium(const Value& quote);
// The first element of "PrimaryProductDetail" / "SpouseProductDetail" whose getProductID equals
// `productID`; null when there is none.
const Value* getPrimaryProductDetail(const Value& quote, std::int64_t productID);
const Value* getSpouseProductDetail(const Value& quote, std::int64_t productID);
// The first element of "ChildProductDetail"; null when the list is empty or absent.
const Value* getChildProductDetail(const Value& quote);

// On a product-detail dictionary: getInteger of "ProductID", getFloat of "Premium" and "WPPremium".
std::int64_t getProductID(const Value& detail);
float getPremium(const Value& detail);
float getWPPremium(const Value& detail);

// On a premium-table dictionary: the array "rateEnginePremiumTableData" (null when absent), and its
// element p + s * 5. Throws RangeException when that element does not exist.
const Value* getPremiumTable(const Value& table);
const Value& getPremiumTableDataWithPrimaryIndex(const Value& table, std::int64_t primaryIndex,
                                                 std::int64_t spouseIndex);

}  // namespace qv

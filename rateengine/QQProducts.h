#pragma once
// One product row of the rate database (table QQ_Products) and the product lists.

#include "rateengine/QQDatabase.h"
#include "rateengine/REJSONObjectProtocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class QQProducts : public QQDatabase, public REJSONObjectProtocol {
 public:
  using QQDatabase::QQDatabase;

  std::int64_t ProductID = 0;
  std::string Description;
  std::int64_t MinAge = 0;
  std::int64_t MaxAge = 0;
  std::int64_t RateID = 0;
  std::int64_t ProductTerm = 0;
  std::int64_t ProductGroup = 0;
  std::int64_t Revision = 0;
  std::string CommissionRate;

  // The products of `revision` that a person of `age` in `productGroup` can take, longest term
  // first. In the state "NY" (exact, case-sensitive) products with a 35-year term are left out.
  // Empty when the database cannot be opened or read. Any thread.
  std::vector<QQProducts> productListWithStateOfSale(const std::string& stateOfSale, std::int64_t revision,
                                                     std::int64_t age, std::int64_t productGroup);

  // Every product of `revision`, longest term first; empty when the database cannot be read.
  std::vector<QQProducts> productList(std::int64_t revision);
  // The text of the statement productListWithStateOfSale runs (parameters: revision, age, age,
  // product group), for checking a rate database (QQDatabaseCheck.h).
  static const char* productsForQuoteStatement();

  // {"ProductID", "Description", "MinAge", "MaxAge", "RateID", "ProductTerm", "ProductGroup",
  //  "Revision", "CommissionRate"}: integers as numbers, texts as texts.
  Value JSONDictionaryValue() const override;
};

}  // namespace qv

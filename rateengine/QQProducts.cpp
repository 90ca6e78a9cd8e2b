/*
 * Reads product rows of the rate database into QQProducts records and renders a record as a
 * dictionary. Both list methods open the database through an OpenScope on the record itself and
 * return an empty list when that scope does not open. They run one of two select texts that differ
 * only in their age and group filters, and turn each stepped row into a record with
 * productFromRow. Both selects list their columns in the order productFromRow reads them, so a
 * column added to one must be added in all three places.
 */
#include "rateengine/QQProducts.h"

#include "rateengine/QQStatement.h"
#include "rateengine/RateEngineDictionary.h"

namespace qv {

namespace {

constexpr const char* kProductsForQuote =
    "select ProductID, Description, MinAge, MaxAge, RateID, ProductTerm, ProductGroup, Revision, "
    "CommissionRate from QQ_Products where Revision = ? and MinAge <= ? and ? <= MaxAge and "
    "ProductGroup = ? order by ProductTerm Desc;";

constexpr const char* kProductsOfRevision =
    "select ProductID, Description, MinAge, MaxAge, RateID, ProductTerm, ProductGroup, Revision, "
    "CommissionRate from QQ_Products where Revision = ? order by ProductTerm Desc;";

QQProducts productFromRow(const QQStatement& row) {
  QQProducts product;
  product.ProductID = row.columnInt(0);
  product.Description = row.columnText(1);
  product.MinAge = row.columnInt(2);
  product.MaxAge = row.columnInt(3);
  product.RateID = row.columnInt(4);
  product.ProductTerm = row.columnInt(5);
  product.ProductGroup = row.columnInt(6);
  product.Revision = row.columnInt(7);
  product.CommissionRate = row.columnText(8);
  return product;
}

}  // namespace

const char* QQProducts::productsForQuoteStatement() { return kProductsForQuote; }

std::vector<QQProducts> QQProducts::productListWithStateOfSale(const std::string& stateOfSale,
                                                               std::int64_t revision, std::int64_t age,
                                                               std::int64_t productGroup) {
  std::vector<QQProducts> list;
  OpenScope scope(*this);
  if (!scope.isOpen()) return list;
  QQStatement statement(dbQQ, kProductsForQuote);
  statement.bindInteger(1, revision);
  statement.bindInteger(2, age);
  // The age is bound twice because the statement has two placeholders for it, one against MinAge
  // and one against MaxAge; at age 40 a row with MinAge 18 and MaxAge 60 passes both.
  statement.bindInteger(3, age);
  statement.bindInteger(4, productGroup);
  // New York does not sell the 35-year terms.
  const bool newYork = stateOfSale == "NY";
  while (statement.stepRow()) {
    QQProducts product = productFromRow(statement);
    // Rows are filtered after they are read, so the remaining products keep the statement's
    // longest-term-first order.
    if (newYork && product.ProductTerm == 35) continue;
    list.push_back(std::move(product));
  }
  return list;
}

std::vector<QQProducts> QQProducts::productList(std::int64_t revision) {
  std::vector<QQProducts> list;
  OpenScope scope(*this);
  if (!scope.isOpen()) return list;
  QQStatement statement(dbQQ, kProductsOfRevision);
  statement.bindInteger(1, revision);
  while (statement.stepRow()) list.push_back(productFromRow(statement));
  return list;
}

Value QQProducts::JSONDictionaryValue() const {
  rateengine::DictionaryBuilder dictionary(9);
  dictionary.add("ProductID", ProductID);
  dictionary.add("Description", Description);
  dictionary.add("MinAge", MinAge);
  dictionary.add("MaxAge", MaxAge);
  dictionary.add("RateID", RateID);
  dictionary.add("ProductTerm", ProductTerm);
  dictionary.add("ProductGroup", ProductGroup);
  dictionary.add("Revision", Revision);
  dictionary.add("CommissionRate", CommissionRate);
  return dictionary.take();
}

}  // namespace qv

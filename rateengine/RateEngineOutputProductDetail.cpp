/*
 * Fills one product detail from the rate database and renders it as an 11-key dictionary.
 * updateRateInfoGivenBandUnits runs two statements under a single OpenScope: the product's own
 * description, rate file and rate pair for the person's age, class and band, then the waiver rate
 * at the other person's age in the same class. Rates are narrowed to single precision as they are
 * read, and narrowed again when rendered.
 */
#include "rateengine/RateEngineOutputProductDetail.h"

#include "rateengine/QQStatement.h"
#include "rateengine/RateEngineDictionary.h"
#include "rateengine/RateEngineValueReading.h"

#include <algorithm>

namespace qv {

namespace {

constexpr const char* kRates =
    "select B.Description,B.CommissionRate, A.PrefPlusRate, A.PrefPlusWPRate, A.PrefRate, A.PrefWPRate, "
    "A.NonTobaccoRate, A.NonTobaccoWPRate, A.TobaccoRate, A.TobaccoWPRate, A.SelectRate, A.SelectWPRate "
    "from qq_Rates A, qq_products B where B.productid = ? and B.Revision = ? and ? between B.minage and "
    "B.maxage and ? = A.issueage and B.RateId = A.Rateid and ? between minimumUnits and MaximumUnits;";

constexpr const char* kOtherPersonWaiverRates =
    "select A.PrefPlusWPRate, A.PrefWPRate, A.NonTobaccoWPRate, A.TobaccoWPRate, A.SelectWPRate from "
    "qq_Rates A, qq_products B where B.productid = ? and B.Revision = ? and ? = A.issueage and "
    "B.RateId = A.Rateid and ? between minimumUnits and MaximumUnits;";

// Rates are stored in single precision; the arithmetic reads them back as doubles.
double singlePrecision(double column) { return static_cast<double>(rateengine::narrowToFloat(column)); }

}  // namespace

const char* RateEngineOutputProductDetail::ratesStatement() { return kRates; }

const char* RateEngineOutputProductDetail::otherPersonWaiverRatesStatement() { return kOtherPersonWaiverRates; }

bool RateEngineOutputProductDetail::updateRateInfoGivenBandUnits(std::int64_t bandUnits, std::int64_t age,
                                                                std::int64_t insuranceClass,
                                                                std::int64_t ageOtherPerson,
                                                                std::int64_t revision) {
  OpenScope scope(*this);
  if (!scope.isOpen()) return false;
  // The band is capped before binding and used by both statements, so bandUnits 25000 is queried
  // as 9999.
  const std::int64_t band = std::min<std::int64_t>(bandUnits, 9999);
  // prepared becomes true when either statement prepares, so one failed statement alone does not
  // make the method return false.
  bool prepared = false;
  {
    QQStatement statement(dbQQ, kRates);
    prepared = prepared || statement.isPrepared();
    statement.bindInteger(1, ProductID);
    statement.bindInteger(2, revision);
    statement.bindInteger(3, age);
    statement.bindInteger(4, age);
    statement.bindInteger(5, band);
    while (statement.stepRow()) {
      // The description and rate file are taken from every row, even when the class selects no
      // rate columns.
      ProductDescription = statement.columnText(0);
      CommissionRateFile = statement.columnText(1);
      // Columns 0 and 1 are the description and rate file; from column 2 the rates come in pairs,
      // each waiver rate in the column after its rate, so class 3 reads columns 8 and 9.
      int rateColumn = -1;
      switch (insuranceClass) {
        case 1: rateColumn = 4; break;   // Pref
        case 2: rateColumn = 6; break;   // NonTobacco
        case 3: rateColumn = 8; break;   // Tobacco
        case 4: rateColumn = 2; break;   // PrefPlus
        case 5: rateColumn = 10; break;  // Select
        default: break;
      }
      if (rateColumn >= 0) {
        Rate = singlePrecision(statement.columnDouble(rateColumn));
        WPRate = singlePrecision(statement.columnDouble(rateColumn + 1));
      }
    }
    // The bindings are cleared before the statement goes out of scope.
    statement.clearBindings();
  }
  {
    // Unlike the first statement, this one checks the product's rate at the other person's issue
    // age without the product's minimum and maximum age range.
    QQStatement statement(dbQQ, kOtherPersonWaiverRates);
    prepared = prepared || statement.isPrepared();
    statement.bindInteger(1, ProductID);
    statement.bindInteger(2, revision);
    statement.bindInteger(3, ageOtherPerson);
    statement.bindInteger(4, band);
    while (statement.stepRow()) {
      // This statement returns only the five waiver columns in the order PrefPlus, Pref,
      // NonTobacco, Tobacco, Select, so class 4 maps to column 0 and class 1 to column 1.
      int column = -1;
      switch (insuranceClass) {
        case 1: column = 1; break;
        case 2: column = 2; break;
        case 3: column = 3; break;
        case 4: column = 0; break;
        case 5: column = 4; break;
        default: break;
      }
      if (column >= 0) AgeOtherPersonWPRate = singlePrecision(statement.columnDouble(column));
    }
  }
  return prepared;
}

Value RateEngineOutputProductDetail::JSONDictionaryValue() const {
  rateengine::DictionaryBuilder d(11);
  d.add("ProductID", rateengine::clampToInt32(ProductID));
  d.add("Units", rateengine::clampToInt32(Units));
  d.add("ProductDescription", ProductDescription);
  d.add("_Premium", Premium);
  // "Premium" is the sum of the two values after each is narrowed to float, so Premium 10.0 and
  // WPPremium 1.5 give 11.5 in single precision, while "_Premium" keeps the unnarrowed double.
  d.add("Premium", floatValue(rateengine::narrowToFloat(Premium) + rateengine::narrowToFloat(WPPremium)));
  d.add("WPPremium", WPPremium);
  d.add("Rate", floatValue(rateengine::narrowToFloat(Rate)));
  d.add("WPRate", floatValue(rateengine::narrowToFloat(WPRate)));
  d.add("AgeOtherPersonWPRate", floatValue(rateengine::narrowToFloat(AgeOtherPersonWPRate)));
  d.add("CommissionRateFile", CommissionRateFile);
  // As with the quote totals, the key is written even without a commission record, holding a
  // default-constructed Value.
  d.add("CommissionAmounts", CommissionAmounts ? CommissionAmounts->JSONDictionaryValue() : Value());
  return d.take();
}

}  // namespace qv

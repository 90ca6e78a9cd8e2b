/*
 * Loads one product's six level percents from the commission schedule rows that match a rate file,
 * age, unit band and today's date, and renders the record through the shared commission dictionary
 * with single-precision percents. The read runs only while the OpenScope reports the database
 * open.
 */
#include "rateengine/RateEngineCommissionDictionary.h"
#include "rateengine/RateEngineOutputCommissionDetail.h"

#include "rateengine/QQStatement.h"
#include "rateengine/RateEngineValueReading.h"

namespace qv {

namespace {

constexpr const char* kPercents =
    "select TitleID, CompensationPercent from QQ_Commission_Schedule where RateFile = ? and ? between "
    "MinimumAge and MaximumAge and ? between MinimumUnits and MaximumUnits and startDate <= ? and "
    "endDate >= ?;";

}  // namespace

const char* RateEngineOutputCommissionDetail::percentsStatement() { return kPercents; }

bool RateEngineOutputCommissionDetail::updateCommissionRateInfoGivenRateFile(const std::string& rateFile,
                                                                            std::int64_t bandUnits,
                                                                            std::int64_t age) {
  OpenScope scope(*this);
  if (!scope.isOpen()) return false;
  QQStatement statement(dbQQ, kPercents);
  // The date is taken once and bound to both date parameters, so the start and end bounds of a row
  // are checked against the same day.
  const std::string today = todayText();
  statement.bindText(1, rateFile);
  statement.bindInteger(2, age);
  statement.bindInteger(3, bandUnits);
  statement.bindText(4, today);
  statement.bindText(5, today);
  while (statement.stepRow()) {
    // Each percent is narrowed to float before it is stored, so Srp, Dis and Div become set only
    // when their title's row arrives.
    const float percent = rateengine::narrowToFloat(statement.columnDouble(1));
    switch (statement.columnInt(0)) {
      case 1: RepPercent = percent; break;
      case 14: SrpPercent = percent; break;
      case 2: DisPercent = percent; break;
      case 3: DivPercent = percent; break;
      case 4: RegPercent = percent; break;
      case 7: RvpPercent = percent; break;
      default: break;
    }
  }
  // A prepared statement that returns no rows still gives true; false here means only that
  // preparation failed.
  return statement.isPrepared();
}

Value RateEngineOutputCommissionDetail::JSONDictionaryValue() const {
  // Each float percent becomes a Value through floatValue; the amounts go in unchanged.
  return rateengine::commissionDictionary(*this, [](float percent) { return floatValue(percent); });
}

}  // namespace qv

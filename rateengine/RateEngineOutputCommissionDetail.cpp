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

bool RateEngineOutputCommissionDetail::updateCommissionRateInfoGivenRateFile(const std::string& rateFile,
                                                                            std::int64_t bandUnits,
                                                                            std::int64_t age) {
  OpenScope scope(*this);
  if (!scope.isOpen()) return false;
  QQStatement statement(dbQQ, kPercents);
  const std::string today = todayText();
  statement.bindText(1, rateFile);
  statement.bindInteger(2, age);
  statement.bindInteger(3, bandUnits);
  statement.bindText(4, today);
  statement.bindText(5, today);
  while (statement.stepRow()) {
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
  return statement.isPrepared();
}

Value RateEngineOutputCommissionDetail::JSONDictionaryValue() const {
  Value d = Value::object();
  d["RepPercent"] = floatValue(RepPercent);
  d["RepCommission75"] = RepCommission75;
  d["RepCommission100"] = RepCommission100;
  d["SrpCommission75"] = SrpCommission75;
  d["SrpCommission100"] = SrpCommission100;
  d["DisCommission75"] = DisCommission75;
  d["DisCommission100"] = DisCommission100;
  d["DivCommission75"] = DivCommission75;
  d["DivCommission100"] = DivCommission100;
  d["RegPercent"] = floatValue(RegPercent);
  d["RegCommission75"] = RegCommission75;
  d["RegCommission100"] = RegCommission100;
  d["RvpPercent"] = floatValue(RvpPercent);
  d["RvpCommission75"] = RvpCommission75;
  d["RvpCommission100"] = RvpCommission100;
  d["TotalPercent"] = floatValue(TotalPercent);
  d["TotalCommission75"] = TotalCommission75;
  d["TotalCommission100"] = TotalCommission100;
  d["RepPersonalCommission75"] = RepPersonalCommission75;
  d["RepPersonalCommission100"] = RepPersonalCommission100;
  d["SrpPersonalCommission75"] = SrpPersonalCommission75;
  d["SrpPersonalCommission100"] = SrpPersonalCommission100;
  d["DisPersonalCommission75"] = DisPersonalCommission75;
  d["DisPersonalCommission100"] = DisPersonalCommission100;
  d["DivPersonalCommission75"] = DivPersonalCommission75;
  d["DivPersonalCommission100"] = DivPersonalCommission100;
  d["RegPersonalCommission75"] = RegPersonalCommission75;
  d["RegPersonalCommission100"] = RegPersonalCommission100;
  d["RvpPersonalCommission75"] = RvpPersonalCommission75;
  d["RvpPersonalCommission100"] = RvpPersonalCommission100;
  d["TotalPersonalCommission75"] = TotalPersonalCommission75;
  d["TotalPersonalCommission100"] = TotalPersonalCommission100;
  d["testnumber"] = testnumber;
  return d;
}

}  // namespace qv

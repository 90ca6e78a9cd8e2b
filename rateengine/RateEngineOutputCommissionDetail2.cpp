#include "rateengine/RateEngineOutputCommissionDetail2.h"

namespace qv {

Value RateEngineOutputCommissionDetail2::JSONDictionaryValue() const {
  Value d = Value::object();
  d["RepPercent"] = RepPercent;
  d["RepCommission75"] = RepCommission75;
  d["RepCommission100"] = RepCommission100;
  d["SrpCommission75"] = SrpCommission75;
  d["SrpCommission100"] = SrpCommission100;
  d["DisCommission75"] = DisCommission75;
  d["DisCommission100"] = DisCommission100;
  d["DivCommission75"] = DivCommission75;
  d["DivCommission100"] = DivCommission100;
  d["RegPercent"] = RegPercent;
  d["RegCommission75"] = RegCommission75;
  d["RegCommission100"] = RegCommission100;
  d["RvpPercent"] = RvpPercent;
  d["RvpCommission75"] = RvpCommission75;
  d["RvpCommission100"] = RvpCommission100;
  d["TotalPercent"] = TotalPercent;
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

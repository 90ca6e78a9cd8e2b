#pragma once
// The commission totals of a quote: the same amounts as RateEngineOutputCommissionDetail, summed
// over every product of the quote, all in double precision.

#include "rateengine/REJSONObjectProtocol.h"

namespace qv {

class RateEngineOutputCommissionDetail2 : public REJSONObjectProtocol {
 public:
  double RepPercent = 0;
  double RepCommission75 = 0;
  double RepCommission100 = 0;
  double SrpPercent = 0;
  double SrpCommission75 = 0;
  double SrpCommission100 = 0;
  double DisPercent = 0;
  double DisCommission75 = 0;
  double DisCommission100 = 0;
  double DivPercent = 0;
  double DivCommission75 = 0;
  double DivCommission100 = 0;
  double RegPercent = 0;
  double RegCommission75 = 0;
  double RegCommission100 = 0;
  double RvpPercent = 0;
  double RvpCommission75 = 0;
  double RvpCommission100 = 0;
  double TotalPercent = 0;
  double TotalCommission75 = 0;
  double TotalCommission100 = 0;
  double RepPersonalCommission75 = 0;
  double RepPersonalCommission100 = 0;
  double SrpPersonalCommission75 = 0;
  double SrpPersonalCommission100 = 0;
  double DisPersonalCommission75 = 0;
  double DisPersonalCommission100 = 0;
  double DivPersonalCommission75 = 0;
  double DivPersonalCommission100 = 0;
  double RegPersonalCommission75 = 0;
  double RegPersonalCommission100 = 0;
  double RvpPersonalCommission75 = 0;
  double RvpPersonalCommission100 = 0;
  double TotalPersonalCommission75 = 0;
  double TotalPersonalCommission100 = 0;
  double testnumber = 0;

  // The 33-key commission dictionary, every value a double number.
  Value JSONDictionaryValue() const override;
};

}  // namespace qv

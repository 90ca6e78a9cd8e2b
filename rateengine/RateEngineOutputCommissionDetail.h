#pragma once
// Commission percents and amounts of one product for the six field levels, lowest first:
// Rep, Srp, Dis, Div, Reg and Rvp.

#include "rateengine/QQDatabase.h"
#include "rateengine/REJSONObjectProtocol.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

class RateEngineOutputCommissionDetail : public QQDatabase, public REJSONObjectProtocol {
 public:
  using QQDatabase::QQDatabase;

  // Percents are single precision, as the schedule loader narrows them. Srp, Dis and Div stay unset
  // until a schedule row sets them; an unset percent counts as 0.
  float RepPercent = 0;
  double RepCommission75 = 0;
  double RepCommission100 = 0;
  std::optional<float> SrpPercent;
  double SrpCommission75 = 0;
  double SrpCommission100 = 0;
  std::optional<float> DisPercent;
  double DisCommission75 = 0;
  double DisCommission100 = 0;
  std::optional<float> DivPercent;
  double DivCommission75 = 0;
  double DivCommission100 = 0;
  float RegPercent = 0;
  double RegCommission75 = 0;
  double RegCommission100 = 0;
  float RvpPercent = 0;
  double RvpCommission75 = 0;
  double RvpCommission100 = 0;
  // Never set after construction.
  float TotalPercent = 0;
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
  // Always 0.
  double testnumber = 0;

  // Loads the six level percents of the schedule `rateFile` for a person of `age` and the quote's
  // band of `bandUnits` (not capped), from the schedule rows valid today: TitleID 1 Rep, 14 Srp,
  // 2 Dis, 3 Div, 4 Reg, 7 Rvp; other titles are ignored, a later row of a title overwrites an
  // earlier one. Returns false, changing nothing, when the database cannot be opened; true when the
  // query could be prepared. Levels without a row keep their percent.
  bool updateCommissionRateInfoGivenRateFile(const std::string& rateFile, std::int64_t bandUnits, std::int64_t age);
  // The text of the statement updateCommissionRateInfoGivenRateFile runs (parameters: rateFile, age,
  // bandUnits, today, today), for measuring that read bare beside the engine.
  static const char* percentsStatement();

  // The 33-key commission dictionary (the Srp, Dis and Div percents are not part of it).
  Value JSONDictionaryValue() const override;
};

}  // namespace qv

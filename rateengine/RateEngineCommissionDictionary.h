#pragma once
// The 33-key commission dictionary shared by a product's commission record and the quote's
// commission totals. Both records have the same fields; they differ only in how a percent becomes a
// number (single precision for a product, double for the totals), which `percent` decides. The
// Srp, Dis and Div percents are not part of the dictionary.

#include "platform/foundation/Value.h"

namespace qv::rateengine {

template <class Record, class PercentToValue>
Value commissionDictionary(const Record& r, PercentToValue percent) {
  Value d = Value::object();
  d["RepPercent"] = percent(r.RepPercent);
  d["RepCommission75"] = r.RepCommission75;
  d["RepCommission100"] = r.RepCommission100;
  d["SrpCommission75"] = r.SrpCommission75;
  d["SrpCommission100"] = r.SrpCommission100;
  d["DisCommission75"] = r.DisCommission75;
  d["DisCommission100"] = r.DisCommission100;
  d["DivCommission75"] = r.DivCommission75;
  d["DivCommission100"] = r.DivCommission100;
  d["RegPercent"] = percent(r.RegPercent);
  d["RegCommission75"] = r.RegCommission75;
  d["RegCommission100"] = r.RegCommission100;
  d["RvpPercent"] = percent(r.RvpPercent);
  d["RvpCommission75"] = r.RvpCommission75;
  d["RvpCommission100"] = r.RvpCommission100;
  d["TotalPercent"] = percent(r.TotalPercent);
  d["TotalCommission75"] = r.TotalCommission75;
  d["TotalCommission100"] = r.TotalCommission100;
  d["RepPersonalCommission75"] = r.RepPersonalCommission75;
  d["RepPersonalCommission100"] = r.RepPersonalCommission100;
  d["SrpPersonalCommission75"] = r.SrpPersonalCommission75;
  d["SrpPersonalCommission100"] = r.SrpPersonalCommission100;
  d["DisPersonalCommission75"] = r.DisPersonalCommission75;
  d["DisPersonalCommission100"] = r.DisPersonalCommission100;
  d["DivPersonalCommission75"] = r.DivPersonalCommission75;
  d["DivPersonalCommission100"] = r.DivPersonalCommission100;
  d["RegPersonalCommission75"] = r.RegPersonalCommission75;
  d["RegPersonalCommission100"] = r.RegPersonalCommission100;
  d["RvpPersonalCommission75"] = r.RvpPersonalCommission75;
  d["RvpPersonalCommission100"] = r.RvpPersonalCommission100;
  d["TotalPersonalCommission75"] = r.TotalPersonalCommission75;
  d["TotalPersonalCommission100"] = r.TotalPersonalCommission100;
  d["testnumber"] = r.testnumber;
  return d;
}

}  // namespace qv::rateengine

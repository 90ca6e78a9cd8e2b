#pragma once
// The 33-key commission dictionary shared by a product's commission record and the quote's
// commission totals. Both records have the same fields; they differ only in how a percent becomes a
// number (single precision for a product, double for the totals), which `percent` decides. The
// Srp, Dis and Div percents are not part of the dictionary.

#include "platform/foundation/Value.h"
#include "rateengine/RateEngineDictionary.h"

namespace qv::rateengine {

template <class Record, class PercentToValue>
Value commissionDictionary(const Record& r, PercentToValue percent) {
  DictionaryBuilder d(33);
  d.add("RepPercent", percent(r.RepPercent));
  d.add("RepCommission75", r.RepCommission75);
  d.add("RepCommission100", r.RepCommission100);
  d.add("SrpCommission75", r.SrpCommission75);
  d.add("SrpCommission100", r.SrpCommission100);
  d.add("DisCommission75", r.DisCommission75);
  d.add("DisCommission100", r.DisCommission100);
  d.add("DivCommission75", r.DivCommission75);
  d.add("DivCommission100", r.DivCommission100);
  d.add("RegPercent", percent(r.RegPercent));
  d.add("RegCommission75", r.RegCommission75);
  d.add("RegCommission100", r.RegCommission100);
  d.add("RvpPercent", percent(r.RvpPercent));
  d.add("RvpCommission75", r.RvpCommission75);
  d.add("RvpCommission100", r.RvpCommission100);
  d.add("TotalPercent", percent(r.TotalPercent));
  d.add("TotalCommission75", r.TotalCommission75);
  d.add("TotalCommission100", r.TotalCommission100);
  d.add("RepPersonalCommission75", r.RepPersonalCommission75);
  d.add("RepPersonalCommission100", r.RepPersonalCommission100);
  d.add("SrpPersonalCommission75", r.SrpPersonalCommission75);
  d.add("SrpPersonalCommission100", r.SrpPersonalCommission100);
  d.add("DisPersonalCommission75", r.DisPersonalCommission75);
  d.add("DisPersonalCommission100", r.DisPersonalCommission100);
  d.add("DivPersonalCommission75", r.DivPersonalCommission75);
  d.add("DivPersonalCommission100", r.DivPersonalCommission100);
  d.add("RegPersonalCommission75", r.RegPersonalCommission75);
  d.add("RegPersonalCommission100", r.RegPersonalCommission100);
  d.add("RvpPersonalCommission75", r.RvpPersonalCommission75);
  d.add("RvpPersonalCommission100", r.RvpPersonalCommission100);
  d.add("TotalPersonalCommission75", r.TotalPersonalCommission75);
  d.add("TotalPersonalCommission100", r.TotalPersonalCommission100);
  d.add("testnumber", r.testnumber);
  return d.take();
}

}  // namespace qv::rateengine

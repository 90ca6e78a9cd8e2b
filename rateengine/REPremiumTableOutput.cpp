/*
 * Renders a premium table as one dictionary, nesting each cell's own dictionary in premiumRows
 * order under "rateEnginePremiumTableData".
 */
#include "rateengine/REPremiumTableOutput.h"

namespace qv {

Value REPremiumTableOutput::JSONDictionaryValue() const {
  Value d = Value::object();
  // The header keys differ from the field names, so renaming a field does not change the output
  // key.
  d["primaryUnitHeader"] = primaryUnitHeaderUnits;
  d["spouseUnitHeader"] = spouseUnitHeaderUnits;
  d["highlightedRow"] = highlightedRow;
  d["childRiderText"] = childRiderText;
  d["waiverOfPremiumText"] = waiverOfPremiumText;
  d["policyFeeText"] = policyFeeText;
  d["primaryProductToIncrementIndex"] = primaryProductToIncrementIndex;
  d["spouseProductToIncrementIndex"] = spouseProductToIncrementIndex;
  Value cells = Value::array();
  for (const REPremiumTableData& cell : premiumRows) cells.push_back(cell.JSONDictionaryValue());
  d["rateEnginePremiumTableData"] = std::move(cells);
  return d;
}

}  // namespace qv

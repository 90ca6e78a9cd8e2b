#pragma once
// A premium table: 5 x 5 cells of total premiums around the current quote, with headers and notes.

#include "rateengine/REJSONObjectProtocol.h"
#include "rateengine/REPremiumTableData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class REPremiumTableOutput : public REJSONObjectProtocol {
 public:
  // Column headers (primary units) and row headers (spouse units): "%dK" or "N/A".
  std::vector<std::string> primaryUnitHeaderUnits;
  std::vector<std::string> spouseUnitHeaderUnits;
  // Cell (primary step p, spouse step s) is element s * 5 + p.
  std::vector<REPremiumTableData> premiumRows;
  std::int64_t highlightedRow = 0;
  std::int64_t primaryProductToIncrementIndex = 0;
  std::int64_t spouseProductToIncrementIndex = 0;
  std::string childRiderText;
  std::string waiverOfPremiumText;
  std::string policyFeeText;

  // {"primaryUnitHeader", "spouseUnitHeader", "highlightedRow", "childRiderText",
  //  "waiverOfPremiumText", "policyFeeText", "primaryProductToIncrementIndex",
  //  "spouseProductToIncrementIndex", "rateEnginePremiumTableData" (the cells in order)}.
  Value JSONDictionaryValue() const override;
};

}  // namespace qv

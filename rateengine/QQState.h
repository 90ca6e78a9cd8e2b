#pragma once
// One state-of-sale row of the rate database (table QQ_State) and the lookups over the states that
// are active today (StartDate <= today <= EndDate, dates compared as "yyyy-MM-dd" texts).

#include "rateengine/QQDatabase.h"
#include "rateengine/REJSONObjectProtocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class QQState : public QQDatabase, public REJSONObjectProtocol {
 public:
  using QQDatabase::QQDatabase;

  std::string State;
  std::string StartDate;
  std::string EndDate;
  std::int64_t Revision = 0;
  std::int64_t AllowSameSex = 0;
  std::int64_t CountryCode = 0;

  // The states active today, ordered by state code. nullopt when the database cannot be opened;
  // an empty list when it holds no active state or the table cannot be read. Any thread.
  std::optional<std::vector<QQState>> stateList();
  // The text of the statement stateList() runs (parameters 1 and 2: today's date text), for measuring
  // that read bare beside the engine.
  static const char* activeStatesStatement();

  // The Revision of the first active state whose code equals `stateCode` exactly; 0 when none.
  std::int64_t revisionForState(const std::string& stateCode);
  // The CountryCode of that state; 0 when none.
  std::int64_t countryCodeForState(const std::string& stateCode);
  // That state's record; nullopt when none.
  std::optional<QQState> QQStateForState(const std::string& stateCode);

  // {"State", "StartDate", "EndDate", "Revision", "AllowSameSex", "CountryCode"}.
  Value JSONDictionaryValue() const override;
};

}  // namespace qv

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

  // The states active today, ordered by state code (rows of one code in the table's order). nullopt
  // when the database cannot be opened; an empty list when it holds no active state or the table
  // cannot be read. Any thread.
  std::optional<std::vector<QQState>> stateList();
  // The text of the statement stateList() runs (parameters 1 and 2: today's date text), for checking a
  // rate database (QQDatabaseCheck.h).
  static const char* activeStatesStatement();

  // The Revision of the first active state whose code equals `stateCode` exactly (byte for byte), the
  // one stateList() lists first for that code; 0 when none. Reads that state's row only.
  std::int64_t revisionForState(const std::string& stateCode);
  // The CountryCode of that state; 0 when none.
  std::int64_t countryCodeForState(const std::string& stateCode);
  // That state's record; nullopt when none, or when the database cannot be opened or read.
  std::optional<QQState> QQStateForState(const std::string& stateCode);
  // The text of the statement these three run (parameter 1: the code; 2 and 3: today's date text),
  // for checking a rate database and measuring that read bare beside the engine.
  static const char* activeStateStatement();

  // {"State", "StartDate", "EndDate", "Revision", "AllowSameSex", "CountryCode"}.
  Value JSONDictionaryValue() const override;
};

}  // namespace qv

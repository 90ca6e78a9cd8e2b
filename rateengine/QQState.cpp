#include "rateengine/QQState.h"

#include "rateengine/QQStatement.h"
#include "rateengine/RateEngineDictionary.h"

namespace qv {

namespace {

constexpr const char* kActiveStates =
    "select State, StartDate, EndDate, Revision, AllowSameSex, CountryCode from QQ_State where "
    "StartDate <= ? and EndDate >= ? order by state;";

// The first row of one code in the order of kActiveStates. That order sorts by code alone, and the
// engine's sort keeps rows with equal keys in the order it read them, the table's (rowid) order; so
// the first active row of the code in rowid order is the row kActiveStates lists first for it. The
// comparison is binary whatever the column declares, as the exact comparison of the code was.
constexpr const char* kActiveState =
    "select State, StartDate, EndDate, Revision, AllowSameSex, CountryCode from QQ_State where "
    "State = ? collate binary and StartDate <= ? and EndDate >= ? order by rowid limit 1;";

QQState stateFromRow(const QQStatement& row) {
  QQState state;
  state.State = row.columnText(0);
  state.StartDate = row.columnText(1);
  state.EndDate = row.columnText(2);
  state.Revision = row.columnInt(3);
  state.AllowSameSex = row.columnInt(4);
  state.CountryCode = row.columnInt(5);
  return state;
}

}  // namespace

const char* QQState::activeStatesStatement() { return kActiveStates; }

const char* QQState::activeStateStatement() { return kActiveState; }

std::optional<std::vector<QQState>> QQState::stateList() {
  OpenScope scope(*this);
  if (!scope.isOpen()) return std::nullopt;
  std::vector<QQState> list;
  QQStatement statement(dbQQ, kActiveStates);
  const std::string today = todayText();
  statement.bindText(1, today);
  statement.bindText(2, today);
  while (statement.stepRow()) list.push_back(stateFromRow(statement));
  return list;
}

std::optional<QQState> QQState::QQStateForState(const std::string& stateCode) {
  OpenScope scope(*this);
  if (!scope.isOpen()) return std::nullopt;
  QQStatement statement(dbQQ, kActiveState);
  const std::string today = todayText();
  statement.bindText(1, stateCode);
  statement.bindText(2, today);
  statement.bindText(3, today);
  if (!statement.stepRow()) return std::nullopt;
  return stateFromRow(statement);
}

std::int64_t QQState::revisionForState(const std::string& stateCode) {
  const auto state = QQStateForState(stateCode);
  return state ? state->Revision : 0;
}

std::int64_t QQState::countryCodeForState(const std::string& stateCode) {
  const auto state = QQStateForState(stateCode);
  return state ? state->CountryCode : 0;
}

Value QQState::JSONDictionaryValue() const {
  rateengine::DictionaryBuilder dictionary(6);
  dictionary.add("State", State);
  dictionary.add("StartDate", StartDate);
  dictionary.add("EndDate", EndDate);
  dictionary.add("Revision", Revision);
  dictionary.add("AllowSameSex", AllowSameSex);
  dictionary.add("CountryCode", CountryCode);
  return dictionary.take();
}

}  // namespace qv

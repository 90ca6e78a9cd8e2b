#include "rateengine/QQState.h"

#include "rateengine/QQStatement.h"
#include "rateengine/RateEngineDictionary.h"

namespace qv {

namespace {

constexpr const char* kActiveStates =
    "select State, StartDate, EndDate, Revision, AllowSameSex, CountryCode from QQ_State where "
    "StartDate <= ? and EndDate >= ? order by state;";

}  // namespace

const char* QQState::activeStatesStatement() { return kActiveStates; }

std::optional<std::vector<QQState>> QQState::stateList() {
  OpenScope scope(*this);
  if (!scope.isOpen()) return std::nullopt;
  std::vector<QQState> list;
  QQStatement statement(dbQQ, kActiveStates);
  const std::string today = todayText();
  statement.bindText(1, today);
  statement.bindText(2, today);
  while (statement.stepRow()) {
    QQState state;
    state.State = statement.columnText(0);
    state.StartDate = statement.columnText(1);
    state.EndDate = statement.columnText(2);
    state.Revision = statement.columnInt(3);
    state.AllowSameSex = statement.columnInt(4);
    state.CountryCode = statement.columnInt(5);
    list.push_back(std::move(state));
  }
  return list;
}

std::optional<QQState> QQState::QQStateForState(const std::string& stateCode) {
  QQState query(ownBundle());
  const auto states = query.stateList();
  if (!states) return std::nullopt;
  for (const QQState& state : *states) {
    if (state.State == stateCode) return state;
  }
  return std::nullopt;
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

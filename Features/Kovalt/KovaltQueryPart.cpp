#include "Features/Kovalt/KovaltQueryPart.h"

#include "Features/Kovalt/KovaltValidator.h"

namespace qv {

void KovaltQueryPart::append(Value& list, const std::string& field, Value value) {
  if (!list.is_array()) list = Value::array();
  Value entry = Value::object();
  entry[KovaltValidator::getDatabaseSafeSearchField(field)] = std::move(value);
  list.push_back(std::move(entry));
}

void KovaltQueryPart::appendCleaned(Value& list, const std::string& field, const Value& value) {
  append(list, field, KovaltValidator::getDatabaseSafeSearchField(value));
}

void KovaltQueryPart::searchFieldLessThan(const std::string& f, const Value& v) { append(_lessThan_, f, v); }
void KovaltQueryPart::searchFieldLessOrEqualThan(const std::string& f, const Value& v) {
  append(_lessOrEqualThan_, f, v);
}
void KovaltQueryPart::searchFieldGreaterThan(const std::string& f, const Value& v) { append(_greaterThan_, f, v); }
void KovaltQueryPart::searchFieldGreaterOrEqualThan(const std::string& f, const Value& v) {
  append(_greaterOrEqualThan_, f, v);
}
void KovaltQueryPart::searchFieldLike(const std::string& f, const Value& v) { appendCleaned(_like_, f, v); }
void KovaltQueryPart::searchFieldNotLike(const std::string& f, const Value& v) { appendCleaned(_notLike_, f, v); }
void KovaltQueryPart::searchFieldLeftLike(const std::string& f, const Value& v) { appendCleaned(_leftLike_, f, v); }
void KovaltQueryPart::searchFieldNotLeftLike(const std::string& f, const Value& v) {
  appendCleaned(_notLeftLike_, f, v);
}
void KovaltQueryPart::searchFieldRightLike(const std::string& f, const Value& v) { appendCleaned(_rightLike_, f, v); }
void KovaltQueryPart::searchFieldNotRightLike(const std::string& f, const Value& v) {
  appendCleaned(_notRightLike_, f, v);
}
void KovaltQueryPart::searchFieldEqual(const std::string& f, const Value& v) { appendCleaned(_equal_, f, v); }
void KovaltQueryPart::searchFieldNotEqual(const std::string& f, const Value& v) { appendCleaned(_notEqual_, f, v); }
void KovaltQueryPart::searchFieldInsideValues(const std::string& f, const Value& values) {
  append(_inside_, f, values);
}
void KovaltQueryPart::searchFieldNotInsideValues(const std::string& f, const Value& values) {
  append(_notInside_, f, values);
}
void KovaltQueryPart::searchFieldBetweenAnd(const std::string& f, const Value& low, const Value& high) {
  append(_between_, f, Value::array({low, high}));
}
void KovaltQueryPart::searchFieldNotBetweenAnd(const std::string& f, const Value& low, const Value& high) {
  append(_notBetween_, f, Value::array({low, high}));
}

Value& KovaltQueryPart::idsList() {
  if (!_ids_.is_array()) _ids_ = Value::array();
  return _ids_;
}

KovaltQueryPart KovaltQueryPart::forRemovalQuery(const Value& query, KovaltMatch match) {
  KovaltQueryPart part;
  if (!query.is_object()) return part;
  if (auto it = query.find(KOV_ALT_FIELD_ID); it != query.end()) {
    part.idsList().push_back(*it);
  } else if (match == KovaltMatch::Exact) {
    part.set_equal(Value::array({query}));
  } else {
    part.set_like(Value::array({query}));
  }
  return part;
}

}  // namespace qv

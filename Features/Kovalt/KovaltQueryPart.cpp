/*
 * Fills a query part's per-operator condition lists and its id list. Each named builder forwards
 * to add, which picks the operator's slot by its enum value, cleans the field name and, for the
 * like and equal operators, the value too, then appends a one-key entry. forRemovalQuery instead
 * puts a whole removal query, uncleaned, into one list or into the id list.
 */
#include "Features/Kovalt/KovaltQueryPart.h"

#include "Features/Kovalt/KovaltValidator.h"

namespace qv {

void KovaltQueryPart::add(KovaltQueryOperator op, const std::string& field, const Value& value) {
  // The slot index is the operator's value, the same index as its row in
  // KovaltQueryOperators::kRows.
  Value& list = lists_[static_cast<std::size_t>(op)];
  if (!list.is_array()) list = Value::array();
  // For example, searchFieldEqual stores the cleaned value, while searchFieldInsideValues keeps
  // its array and searchFieldBetweenAnd keeps its [low, high] as given.
  const bool cleanValue = KovaltQueryOperators::row(op).clause.matchesCleanedValue();
  Value entry = Value::object();
  // Adding the same field twice gives two entries, so two conditions, never an overwrite of the
  // first.
  entry[KovaltValidator::getDatabaseSafeSearchField(field)] =
      cleanValue ? KovaltValidator::getDatabaseSafeSearchField(value) : value;
  list.push_back(std::move(entry));
}

namespace {
using Op = KovaltQueryOperator;
}  // namespace

void KovaltQueryPart::searchFieldLessThan(const std::string& f, const Value& v) { add(Op::LessThan, f, v); }
void KovaltQueryPart::searchFieldLessOrEqualThan(const std::string& f, const Value& v) {
  add(Op::LessOrEqualThan, f, v);
}
void KovaltQueryPart::searchFieldGreaterThan(const std::string& f, const Value& v) { add(Op::GreaterThan, f, v); }
void KovaltQueryPart::searchFieldGreaterOrEqualThan(const std::string& f, const Value& v) {
  add(Op::GreaterOrEqualThan, f, v);
}
void KovaltQueryPart::searchFieldLike(const std::string& f, const Value& v) { add(Op::Like, f, v); }
void KovaltQueryPart::searchFieldNotLike(const std::string& f, const Value& v) { add(Op::NotLike, f, v); }
void KovaltQueryPart::searchFieldLeftLike(const std::string& f, const Value& v) { add(Op::LeftLike, f, v); }
void KovaltQueryPart::searchFieldNotLeftLike(const std::string& f, const Value& v) { add(Op::NotLeftLike, f, v); }
void KovaltQueryPart::searchFieldRightLike(const std::string& f, const Value& v) { add(Op::RightLike, f, v); }
void KovaltQueryPart::searchFieldNotRightLike(const std::string& f, const Value& v) { add(Op::NotRightLike, f, v); }
void KovaltQueryPart::searchFieldEqual(const std::string& f, const Value& v) { add(Op::Equal, f, v); }
void KovaltQueryPart::searchFieldNotEqual(const std::string& f, const Value& v) { add(Op::NotEqual, f, v); }
void KovaltQueryPart::searchFieldInsideValues(const std::string& f, const Value& values) { add(Op::Inside, f, values); }
void KovaltQueryPart::searchFieldNotInsideValues(const std::string& f, const Value& values) {
  add(Op::NotInside, f, values);
}
void KovaltQueryPart::searchFieldBetweenAnd(const std::string& f, const Value& low, const Value& high) {
  add(Op::Between, f, Value::array({low, high}));
}
void KovaltQueryPart::searchFieldNotBetweenAnd(const std::string& f, const Value& low, const Value& high) {
  add(Op::NotBetween, f, Value::array({low, high}));
}

Value& KovaltQueryPart::idsList() {
  if (!ids_.is_array()) ids_ = Value::array();
  return ids_;
}

KovaltQueryPart KovaltQueryPart::forRemovalQuery(const Value& query, KovaltMatch match) {
  KovaltQueryPart part;
  if (!query.is_object()) return part;
  // An id field wins: only its value goes to the id list, and the query's other keys are not used.
  if (auto it = query.find(KOV_ALT_FIELD_ID); it != query.end()) {
    part.idsList().push_back(*it);
  } else if (match == KovaltMatch::Exact) {
    // The whole dictionary becomes one entry, so each of its keys is one condition; any match
    // other than Exact takes the like list instead.
    part.set_equal(Value::array({query}));
  } else {
    part.set_like(Value::array({query}));
  }
  return part;
}

}  // namespace qv

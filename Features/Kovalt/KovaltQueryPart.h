#pragma once
// One branch of a find, count or removal condition: per operator (KovaltQueryOperators), a list of
// conditions on search fields. The SQL layer joins every condition of one part with AND (and "not
// deleted"), and the parts of one request with OR.
//
// Each list is null until first used, then an array. Entries are dictionaries field -> value (for
// inside/notInside the value is an array of values, for between/notBetween [low, high]); the id
// list holds document ids. Every key of every entry is one more condition. The builders put one
// key per entry and clean names and values as KovaltValidator::getDatabaseSafeSearchField does:
//   comparisons, inside, between: the field only;  like family and equal family: field and value.
//
// A plain record: build it on one thread, then hand it over; the SQL layer only reads it.

#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltQueryOperators.h"
#include "platform/foundation/Value.h"

#include <array>
#include <string>

namespace qv {

class KovaltQueryPart {
 public:
  KovaltQueryPart() = default;

  // ---- Builders (append {cleaned field: value} to the operator's list, making it when null) -------
  // add serves any operator, and cleans the value as well where the operator matches the value's text
  // (KovaltClauseShape::matchesCleanedValue); each named builder is add of its operator.
  void add(KovaltQueryOperator op, const std::string& field, const Value& value);
  void searchFieldLessThan(const std::string& field, const Value& value);
  void searchFieldLessOrEqualThan(const std::string& field, const Value& value);
  void searchFieldGreaterThan(const std::string& field, const Value& value);
  void searchFieldGreaterOrEqualThan(const std::string& field, const Value& value);
  void searchFieldLike(const std::string& field, const Value& value);
  void searchFieldNotLike(const std::string& field, const Value& value);
  void searchFieldLeftLike(const std::string& field, const Value& value);
  void searchFieldNotLeftLike(const std::string& field, const Value& value);
  void searchFieldRightLike(const std::string& field, const Value& value);
  void searchFieldNotRightLike(const std::string& field, const Value& value);
  void searchFieldEqual(const std::string& field, const Value& value);
  void searchFieldNotEqual(const std::string& field, const Value& value);
  void searchFieldInsideValues(const std::string& field, const Value& values);
  void searchFieldNotInsideValues(const std::string& field, const Value& values);
  // Appends {field: [low, high]} in that order, never reordered.
  void searchFieldBetweenAnd(const std::string& field, const Value& low, const Value& high);
  void searchFieldNotBetweenAnd(const std::string& field, const Value& low, const Value& high);

  // The id list, made (empty) when it is null.
  Value& idsList();

  // The part that selects what one removal query dictionary names: the document of its "_id" when
  // it has one; else every document whose search values equal (KovaltMatch::Exact) or contain
  // (KovaltMatch::Contains) each entry. The query is taken as it is (not cleaned).
  static KovaltQueryPart forRemovalQuery(const Value& query, KovaltMatch match);

  // ---- Plain accessors: a getter answers the list or null; a setter replaces the whole list --------
  const Value& list(KovaltQueryOperator op) const { return lists_[static_cast<std::size_t>(op)]; }
  void setList(KovaltQueryOperator op, Value list) { lists_[static_cast<std::size_t>(op)] = std::move(list); }

  const Value& _ids() const { return ids_; }
  void set_ids(Value list) { ids_ = std::move(list); }
#define QV_KOVALT_QUERY_LIST(name, op)                                \
  const Value& name() const { return list(KovaltQueryOperator::op); } \
  void set##name(Value list) { setList(KovaltQueryOperator::op, std::move(list)); }
  QV_KOVALT_QUERY_LIST(_lessThan, LessThan)
  QV_KOVALT_QUERY_LIST(_lessOrEqualThan, LessOrEqualThan)
  QV_KOVALT_QUERY_LIST(_greaterThan, GreaterThan)
  QV_KOVALT_QUERY_LIST(_greaterOrEqualThan, GreaterOrEqualThan)
  QV_KOVALT_QUERY_LIST(_like, Like)
  QV_KOVALT_QUERY_LIST(_notLike, NotLike)
  QV_KOVALT_QUERY_LIST(_rightLike, RightLike)
  QV_KOVALT_QUERY_LIST(_notRightLike, NotRightLike)
  QV_KOVALT_QUERY_LIST(_leftLike, LeftLike)
  QV_KOVALT_QUERY_LIST(_notLeftLike, NotLeftLike)
  QV_KOVALT_QUERY_LIST(_equal, Equal)
  QV_KOVALT_QUERY_LIST(_notEqual, NotEqual)
  QV_KOVALT_QUERY_LIST(_inside, Inside)
  QV_KOVALT_QUERY_LIST(_notInside, NotInside)
  QV_KOVALT_QUERY_LIST(_between, Between)
  QV_KOVALT_QUERY_LIST(_notBetween, NotBetween)
#undef QV_KOVALT_QUERY_LIST

 private:
  Value ids_ = nullptr;
  std::array<Value, KovaltQueryOperators::kCount> lists_{};  // by operator; each null until first used
};

}  // namespace qv

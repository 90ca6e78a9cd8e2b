#pragma once
// One branch of a find, count or removal condition: per operator, a list of conditions on search
// fields. The SQL layer joins every condition of one part with AND (and "not deleted"), and the
// parts of one request with OR.
//
// Each list is null until first used, then an array. Entries are dictionaries field -> value (for
// inside/notInside the value is an array of values, for between/notBetween [low, high]); the id
// list holds document ids. Every key of every entry is one more condition. The builders put one
// key per entry and clean names and values as KovaltValidator::getDatabaseSafeSearchField does:
//   comparisons, inside, between: the field only;  like family and equal family: field and value.
//
// A plain record: build it on one thread, then hand it over; the SQL layer only reads it.

#include "Features/Kovalt/KovaltConstants.h"
#include "platform/foundation/Value.h"

#include <string>

namespace qv {

class KovaltQueryPart {
 public:
  KovaltQueryPart() = default;

  // ---- Builders (append {cleaned field: value} to the operator's list, making it when null) -------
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
#define QV_KOVALT_QUERY_LIST(name)                        \
  const Value& name() const { return name##_; }           \
  void set##name(Value list) { name##_ = std::move(list); }
  QV_KOVALT_QUERY_LIST(_ids)
  QV_KOVALT_QUERY_LIST(_lessThan)
  QV_KOVALT_QUERY_LIST(_lessOrEqualThan)
  QV_KOVALT_QUERY_LIST(_greaterThan)
  QV_KOVALT_QUERY_LIST(_greaterOrEqualThan)
  QV_KOVALT_QUERY_LIST(_like)
  QV_KOVALT_QUERY_LIST(_notLike)
  QV_KOVALT_QUERY_LIST(_rightLike)
  QV_KOVALT_QUERY_LIST(_notRightLike)
  QV_KOVALT_QUERY_LIST(_leftLike)
  QV_KOVALT_QUERY_LIST(_notLeftLike)
  QV_KOVALT_QUERY_LIST(_equal)
  QV_KOVALT_QUERY_LIST(_notEqual)
  QV_KOVALT_QUERY_LIST(_inside)
  QV_KOVALT_QUERY_LIST(_notInside)
  QV_KOVALT_QUERY_LIST(_between)
  QV_KOVALT_QUERY_LIST(_notBetween)
#undef QV_KOVALT_QUERY_LIST

 private:
  static void append(Value& list, const std::string& field, Value value);
  static void appendCleaned(Value& list, const std::string& field, const Value& value);

  Value _ids_ = nullptr;
  Value _lessThan_ = nullptr;
  Value _lessOrEqualThan_ = nullptr;
  Value _greaterThan_ = nullptr;
  Value _greaterOrEqualThan_ = nullptr;
  Value _like_ = nullptr;
  Value _notLike_ = nullptr;
  Value _rightLike_ = nullptr;
  Value _notRightLike_ = nullptr;
  Value _leftLike_ = nullptr;
  Value _notLeftLike_ = nullptr;
  Value _equal_ = nullptr;
  Value _notEqual_ = nullptr;
  Value _inside_ = nullptr;
  Value _notInside_ = nullptr;
  Value _between_ = nullptr;
  Value _notBetween_ = nullptr;
};

}  // namespace qv

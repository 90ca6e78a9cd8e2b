#pragma once
// Gathers, for each search field of a collection, the set of values found at the field's path in a
// document, and writes such a set as column text (the index value encoding).
//
// Index values are a dictionary: field name in lower case -> array of distinct values (a set: a
// value already present is not added again, numbers and booleans compared by value, texts by their
// characters, a text never equal to a number; values keep the order in which the walk met them). Callers may add entries (the additional search fields' values, as arrays).
//
// Index value encoding: the text forms of a set's values joined by "-@-", nothing before the first
// or after the last; the empty set is the empty text. A value's text form is describe(): a text as
// itself, a number in its shortest decimal form, a boolean as 1 or 0, null as "<null>". Query values
// use the same text forms, so the two match.
//
// Not re-entrant: one indexer per operation queue, used only on that queue.

#include "Features/Kovalt/Storage/KovaltSchema.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace qv {

class KovaltIndexer {
 public:
  // The separator between a field's values in its column.
  static constexpr const char* kSeparator = "-@-";

  // Walks `jsonObject` (a dictionary or an array) and answers the index values: one entry per search
  // field of the schema (schema.getKeys(), lower-cased), each holding the values at that path. Keys of
  // the document are matched without regard to ASCII case at every level; arrays add no step to the
  // path, and plain values inside arrays are ignored.
  // Fails for any other object: logs "Error: KOV_ALT_INVALID_JSON_STRUCTURE, code: -20, ..." at error
  // level, writes an error record with code -20 into *error when error is not null, answers nullopt.
  std::optional<Value> findIndexesFromSchema(const KovaltSchema& schema, const Value& jsonObject,
                                             Error* error = nullptr);

  // The result of the last run (an empty dictionary before the first).
  const Value& returnDict() const { return returnDict_; }
  void setReturnDict(Value dict) { returnDict_ = std::move(dict); }

  // The column text of one field's values: an array is written in the index value encoding; any other
  // value as its own text form (null as "<null>").
  static std::string encodeValues(const Value& values);
  // The text form of one value (describe()).
  static std::string textForm(const Value& value);

  // Whether two index values are the same member of a field's set: numbers and booleans by value,
  // texts by their characters, and a text never equals a number or a boolean, even when their text
  // forms agree. Every set of index values (the document's own and those given with an add) keeps
  // this one rule.
  static bool sameIndexValue(const Value& a, const Value& b);
  // Appends `value` to `set` (made an array when it is not one) unless a same value is there.
  static void addIndexValue(Value& set, Value value);

 private:
  void handleDictionary(const Value& dict, std::string& path);
  void handleArray(const Value& array, std::string& path);
  void handleSimpleType(const Value& value, const std::string& path);

  Value returnDict_ = Value::object();
};

}  // namespace qv

#pragma once
// A collection's search fields and additional search fields, each field name -> type text
// ("string", "number", "integer", "boolean"). Field names are paths into the document: a top-level
// key, or keys through nested objects joined by "." ("address.city").
//
// Search fields take their values from the document (KovaltIndexer); additional search fields take
// theirs from the caller at insert time. Made when a collection is provisioned and read only on the
// store's operation queue.

#include "platform/foundation/Value.h"

#include <string>
#include <vector>

namespace qv {

class KovaltSchema {
 public:
  KovaltSchema() = default;
  // Both arguments are dictionaries field name -> type text; null counts as empty.
  KovaltSchema(Value searchFields, Value additionalSearchFields);

  // The search fields, then the additional search fields on top (an additional field of the same
  // name replaces the search field's type). The table's columns are made from this.
  Value getCombinedDictionary() const;
  // The search fields' names only (additional search fields are not included), in their order.
  std::vector<std::string> getKeys() const;

  const Value& indexes() const { return indexes_; }
  void setIndexes(Value indexes);
  const Value& additionalIndexes() const { return additionalIndexes_; }
  void setAdditionalIndexes(Value additionalIndexes);

  // Text for log lines: the combined dictionary's description.
  std::string description() const;

 private:
  Value indexes_ = Value::object();
  Value additionalIndexes_ = Value::object();
};

}  // namespace qv

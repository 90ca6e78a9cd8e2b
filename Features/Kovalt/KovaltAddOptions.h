#pragma once
// Options of one add: search values given with the call, added to those computed from each document
// of the add (field name -> value). A plain record.

#include "platform/foundation/Value.h"

namespace qv {

class KovaltAddOptions {
 public:
  KovaltAddOptions() = default;

  // A dictionary field name -> value, or null for none.
  const Value& additionalSearchFields() const { return additionalSearchFields_; }
  void setAdditionalSearchFields(Value fields) { additionalSearchFields_ = std::move(fields); }

 private:
  Value additionalSearchFields_ = nullptr;
};

}  // namespace qv

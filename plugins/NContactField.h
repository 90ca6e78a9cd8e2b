#pragma once
// One phone number or e-mail address of a contact. Records are used by one thread at a time.

#include "rateengine/REJSONObjectProtocol.h"

#include <string>

namespace qv {

class NContactField : public REJSONObjectProtocol {
 public:
  NContactField() = default;
  NContactField(std::string fieldType, std::string fieldValue)
      : type(std::move(fieldType)), value(std::move(fieldValue)) {}

  std::string type;   // the readable label, "" when the entry has none
  std::string value;  // the number or address
  bool pref = false;  // never set: the address book keeps no preferred entry

  // {"type", "value", "pref"}: always all three.
  Value JSONDictionaryValue() const override { return Value{{"type", type}, {"value", value}, {"pref", pref}}; }
};

}  // namespace qv

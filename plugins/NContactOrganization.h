#pragma once
// An organization of a contact. Nothing fills one: the contacts carry no organizations list, and its
// dictionary form says so.

#include "rateengine/REJSONObjectProtocol.h"

namespace qv {

class NContactOrganization : public REJSONObjectProtocol {
 public:
  // Always {"error": "Unimplemented JSONDictionaryValue property."}.
  Value JSONDictionaryValue() const override { return Value{{"error", "Unimplemented JSONDictionaryValue property."}}; }
};

}  // namespace qv

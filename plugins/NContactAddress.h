#pragma once
// One postal address of a contact. Records are used by one thread at a time.

#include "rateengine/REJSONObjectProtocol.h"

#include <string>

namespace qv {

class NContactAddress : public REJSONObjectProtocol {
 public:
  bool pref = false;  // never set
  std::string type;   // the readable label
  std::string streetAddress;
  std::string locality;
  std::string region;
  std::string postalCode;
  std::string country;

  // "pref" always; "type", "streetAddress", "locality", "region", "postalCode" and "country" each only
  // when its text is not empty.
  Value JSONDictionaryValue() const override;
};

}  // namespace qv

#pragma once
// The name of a contact. Records are used by one thread at a time.

#include "rateengine/REJSONObjectProtocol.h"

#include <string>

namespace qv {

struct AddressBookPerson;

class NContactName : public REJSONObjectProtocol {
 public:
  std::string familyName;
  std::string givenName;
  std::string middleName;
  std::string honorificPrefix;
  std::string honorificSuffix;
  std::string organizationName;

  // The name as one text. With no family, given or middle name, prefix or suffix: the organization
  // name trimmed of spaces and tabs ("" when there is none). Otherwise the prefix, then the given,
  // middle and family names and the suffix, each of those four after one space when it is not empty,
  // the whole trimmed of spaces and tabs: "Dr. Ann Lee", or "Ann" for a given name alone.
  std::string formatted() const;

  // Fills each of the six texts that is still empty from `person` ("" when the person has none).
  void updateWithRecord(const AddressBookPerson& person);
  // Fills each of the six texts that is still empty from `other`.
  void updateWithContact(const NContactName& other);

  // "familyName", "givenName", "middleName", "honorificPrefix", "honorificSuffix" and "formatted":
  // each the text, or null when it is empty. The organization name is not rendered on its own.
  Value JSONDictionaryValue() const override;
};

}  // namespace qv

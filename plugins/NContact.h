#pragma once
// A contact of the device address book, as the web content receives it. A unified contact folds the
// records of people that the address book links together and carries those records as well.
//
// Records are used by one thread at a time and hold no locks. The phone, e-mail and address entries of
// a unified contact are the very records of its linked contacts (shared, not copied).

#include "platform/foundation/Date.h"
#include "plugins/NContactAddress.h"
#include "plugins/NContactField.h"
#include "plugins/NContactName.h"
#include "rateengine/REJSONObjectProtocol.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace qv {

struct AddressBookPerson;

class NContact : public REJSONObjectProtocol {
 public:
  bool isUnified = false;
  // The contacts of the linked records, for a unified contact; nullopt otherwise.
  std::optional<std::vector<std::shared_ptr<NContact>>> linkedContacts;
  // The record id; for a unified contact minus the sum of its records' ids. -1 until filled.
  std::int64_t contactId = -1;
  NContactName name;
  std::string nickname;
  std::vector<std::shared_ptr<NContactField>> phoneNumbers;
  std::vector<std::shared_ptr<NContactField>> emails;
  std::vector<std::shared_ptr<NContactAddress>> addresses;
  // nullopt when the contact has none. A birthday on or before 1970-01-01 is a birthday like any other.
  std::optional<Date> birthday;
  std::string note;  // kept, never rendered

  // Fills the contact from `person`: the id always; the name texts, nickname, birthday and note only
  // while they are still empty (absent); every phone, e-mail and address appended, with its label
  // made readable (AddressBook::copyLocalizedLabel).
  void updateWithRecord(const AddressBookPerson& person);

  // Merges `other` into this contact: name texts, nickname and note while this one's are empty, the
  // birthday while this one has none (so the first present one in merge order wins), and all of
  // other's phone, e-mail and address records appended in order (shared with `other`). The id stays.
  void updateWithContact(const NContact& other);

  // Makes this the unified contact of `linked`: isUnified, linkedContacts = `linked`, then merges each
  // of them in order (updateWithContact). The id is left to the caller.
  void updateWithLinkedRecords(const std::vector<std::shared_ptr<NContact>>& linked);

  // "id", "name", "nickname" (null when empty), "birthday" (only when there is one: milliseconds since
  // 1970-01-01 UTC as a floating number, negative before), "addresses", "emails", "phoneNumbers", and
  // for a unified contact "isUnified" (true) and "linkedContacts" (their dictionaries, in order).
  Value JSONDictionaryValue() const override;
};

// A set of contacts (each contact at most once), rendered as the contacts service answers.
class NContactSet : public REJSONObjectProtocol {
 public:
  // Adds `contact` unless this very contact is already in the set.
  void add(std::shared_ptr<NContact> contact);
  std::size_t size() const { return contacts_.size(); }

  // {"contacts": [...]}: every contact's dictionary, sorted by id ascending (unified contacts, whose
  // ids are negative, first); contacts with equal ids keep the order in which they were added.
  Value JSONDictionaryValue() const override;

 private:
  std::vector<std::shared_ptr<NContact>> contacts_;
  std::unordered_set<const NContact*> members_;
};

}  // namespace qv

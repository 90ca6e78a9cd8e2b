/*
 * Turns address book people into contact records, folds linked records into one unified contact,
 * and renders contacts and sets of contacts as dictionaries. updateWithRecord fills a contact from
 * one person, updateWithLinkedRecords merges already-filled contacts through updateWithContact,
 * and the set removes duplicates by object identity and renders its contacts sorted by id.
 */
#include "plugins/NContact.h"

#include "common/DictionaryHelpers.h"
#include "common/StringHelpers.h"
#include "platform/device/contacts/AddressBook.h"

#include <algorithm>

namespace qv {
namespace {

// Keeps the order of the records and renders each through its own JSONDictionaryValue; an empty
// vector gives an empty array, not null.
Value dictionaries(const auto& records) {
  Value array = Value::array();
  for (const auto& record : records) array.push_back(record->JSONDictionaryValue());
  return array;
}

template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void NContact::updateWithRecord(const AddressBookPerson& person) {
  // Overwritten on every call, unlike the other fields, so the last person given decides the id.
  contactId = person.recordId;
  name.updateWithRecord(person);
  if (nickname.empty()) nickname = nonNilString(person.nickname);
  if (!birthday) birthday = person.birthday;
  for (const AddressBookLabeledValue& phone : person.phones) {
    phoneNumbers.push_back(std::make_shared<NContactField>(AddressBook::copyLocalizedLabel(phone.label), phone.value));
  }
  for (const AddressBookLabeledValue& email : person.emails) {
    emails.push_back(std::make_shared<NContactField>(AddressBook::copyLocalizedLabel(email.label), email.value));
  }
  // A part missing from the address value becomes "" through nonNilString, and NContactAddress
  // then leaves it out of the dictionary.
  for (const AddressBookAddress& from : person.addresses) {
    auto address = std::make_shared<NContactAddress>();
    address->type = AddressBook::copyLocalizedLabel(from.label);
    address->streetAddress = nonNilString(getString(from.value, kABPersonAddressStreetKey));
    address->locality = nonNilString(getString(from.value, kABPersonAddressCityKey));
    address->region = nonNilString(getString(from.value, kABPersonAddressStateKey));
    address->postalCode = nonNilString(getString(from.value, kABPersonAddressZIPKey));
    address->country = nonNilString(getString(from.value, kABPersonAddressCountryKey));
    addresses.push_back(std::move(address));
  }
  if (note.empty()) note = nonNilString(person.note);
}

void NContact::updateWithContact(const NContact& other) {
  name.updateWithContact(other.name);
  if (nickname.empty()) nickname = other.nickname;
  if (!birthday) birthday = other.birthday;
  // Appends the shared pointers themselves, so editing an entry here also edits it in `other`.
  append(phoneNumbers, other.phoneNumbers);
  append(emails, other.emails);
  append(addresses, other.addresses);
  if (note.empty()) note = other.note;
}

void NContact::updateWithLinkedRecords(const std::vector<std::shared_ptr<NContact>>& linked) {
  isUnified = true;
  linkedContacts = linked;
  for (const auto& contact : linked) updateWithContact(*contact);
}

Value NContact::JSONDictionaryValue() const {
  Value dictionary{{"id", contactId},
                   {"name", name.JSONDictionaryValue()},
                   {"nickname", nickname.empty() ? Value() : Value(nickname)}};
  // Seconds become milliseconds, so a birthday 1.5 s after the epoch renders as 1500.0.
  if (birthday) dictionary["birthday"] = birthday->sinceUnix() * 1000.0;
  dictionary["addresses"] = dictionaries(addresses);
  dictionary["emails"] = dictionaries(emails);
  dictionary["phoneNumbers"] = dictionaries(phoneNumbers);
  if (isUnified) {
    dictionary["isUnified"] = true;
    // Linked contacts are plain records, never unified themselves, so this goes one level deep.
    dictionary["linkedContacts"] = linkedContacts ? dictionaries(*linkedContacts) : Value::array();
  }
  return dictionary;
}

void NContactSet::add(std::shared_ptr<NContact> contact) {
  // Duplicates are found by pointer, not by id: two distinct objects with the same id are both
  // kept.
  if (members_.insert(contact.get()).second) contacts_.push_back(std::move(contact));
}

Value NContactSet::JSONDictionaryValue() const {
  // Sorts a copy, so the const set keeps its insertion order; stable_sort keeps equal ids in the
  // order they were added.
  std::vector<std::shared_ptr<NContact>> sorted = contacts_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a->contactId < b->contactId; });
  return Value{{"contacts", dictionaries(sorted)}};
}

}  // namespace qv

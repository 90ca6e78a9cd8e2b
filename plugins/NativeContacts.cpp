#include "plugins/NativeContacts.h"

#include "platform/foundation/DeviceLog.h"
#include "plugins/NContact.h"

#include <exception>
#include <set>
#include <utility>

namespace qv {
namespace {

Value errorResult(const std::string& text) { return Value{{"error", text}}; }

}  // namespace

NativeContacts::NativeContacts(AddressBook::Options addressBook) : addressBook_(std::move(addressBook)) {}

void NativeContacts::getContactList(const Value& /*options*/, Callback callback) {
  switch (AddressBook::authorizationStatus(addressBook_)) {
    case ABAuthorizationStatus::Restricted: callback(false, errorResult(kRestrictedText)); return;
    case ABAuthorizationStatus::Denied: callback(false, errorResult(kDeniedText)); return;
    case ABAuthorizationStatus::NotDetermined:
    case ABAuthorizationStatus::Authorized: break;
  }
  Error error;
  std::shared_ptr<AddressBook> book = AddressBook::create(addressBook_, &error);
  if (!book) {
    const std::string description = error.domain.empty() ? kNoAddressBookText : error.localizedDescription();
    callback(false, errorResult("Critical error: " + description));
    return;
  }
  // The address book lives until its answer has been handled, and goes with it.
  book->requestAccess([book, callback = std::move(callback)](bool granted) {
    if (!granted) {
      callback(false, errorResult(kNotGrantedText));
    } else {
      loadContactList(Value::object(), *book, callback);
    }
  });
}

void NativeContacts::loadContactList(const Value& /*options*/, AddressBook& addressBook, const Callback& callback) {
  Value rendered;
  try {
    NContactSet contacts;
    std::set<std::set<std::int64_t>> groupsListed;
    for (const auto& person : addressBook.copyArrayOfAllPeople()) {
      auto contact = std::make_shared<NContact>();
      contact->updateWithRecord(*person);
      const auto linkedPeople = addressBook.copyArrayOfAllLinkedPeople(person);
      if (linkedPeople.size() < 2) {
        contacts.add(std::move(contact));
        continue;
      }
      std::vector<std::shared_ptr<NContact>> linked;
      std::set<std::int64_t> members;
      std::int64_t sum = 0;
      for (const auto& linkedPerson : linkedPeople) {
        auto record = std::make_shared<NContact>();
        record->updateWithRecord(*linkedPerson);
        sum += record->contactId;
        members.insert(record->contactId);
        linked.push_back(std::move(record));
      }
      // A group is met once through each of its members; only the first meeting lists it. Groups are
      // told apart by who is in them, not by their sum, which two groups may share.
      if (!groupsListed.insert(std::move(members)).second) continue;
      auto unified = std::make_shared<NContact>();
      unified->contactId = -sum;
      unified->updateWithLinkedRecords(linked);
      contacts.add(std::move(unified));
    }
    rendered = contacts.JSONDictionaryValue();
  } catch (const std::exception& e) {
    // The callback is owed an answer whatever happens on the way.
    DeviceLog::write(std::string("Contacts: reading the address book failed: ") + e.what());
    callback(false, errorResult(std::string("Critical error: ") + e.what()));
    return;
  }
  callback(true, std::move(rendered));
}

}  // namespace qv

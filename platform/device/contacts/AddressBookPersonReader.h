#pragma once
// Turning a parsed vCard into an address-book person (the field rules are in AddressBook.h).

#include "platform/device/contacts/AddressBookPerson.h"
#include "platform/device/contacts/VCard.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The person `card` describes, with record id 0 and no file name (the address book sets both);
// nullopt for a card that is not a person (KIND group). Fields that cannot be read are left out and
// named in *fieldIssues, one reason each (never the field's value). Pure; any thread.
std::optional<AddressBookPerson> personFromVCard(const VCard& card, std::vector<std::string>* fieldIssues);

// A BDAY value: nullopt when it names no full date (a date without a year, a year alone, a month
// alone). Throws VCardFormatError when it is no date at all. Pure; any thread.
std::optional<Date> birthdayFromVCard(std::string_view value);

}  // namespace qv

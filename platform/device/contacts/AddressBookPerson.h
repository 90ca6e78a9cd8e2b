#pragma once
// One person of the address book, as read from its vCard file. A plain value: the address book
// makes it once when it loads and never changes it afterwards, so any thread may read it.

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// Keys of an address value (AddressBookAddress::value).
inline constexpr char kABPersonAddressStreetKey[] = "Street";
inline constexpr char kABPersonAddressCityKey[] = "City";
inline constexpr char kABPersonAddressStateKey[] = "State";
inline constexpr char kABPersonAddressZIPKey[] = "ZIP";
inline constexpr char kABPersonAddressCountryKey[] = "Country";

// One entry of a phone or e-mail list. `label` is the address book's own label ("home", "mobile",
// "homeFax", ...) or the user's custom text, "" when the card names none; AddressBook::
// copyLocalizedLabel() makes it readable.
struct AddressBookLabeledValue {
  std::string label;
  std::string value;
};

// One postal address: the label as above, and a dictionary holding each of the five keys above whose
// part is not empty (a text each).
struct AddressBookAddress {
  std::string label;
  Value value = Value::object();
};

struct AddressBookPerson {
  // The person's record id: its file's position (from 1) in the folder's listing sorted by file name.
  std::int32_t recordId = 0;
  std::string fileName;  // the .vcf file's name, for reports

  // Single values; nullopt when the card has none (or an empty one).
  std::optional<std::string> lastName, firstName, middleName, prefix, suffix, organization;
  std::optional<std::string> nickname, note;
  // Midnight UTC of the card's birthday (or the instant it names); nullopt when it has none or names
  // no year.
  std::optional<Date> birthday;

  std::vector<AddressBookLabeledValue> phones;
  std::vector<AddressBookLabeledValue> emails;
  std::vector<AddressBookAddress> addresses;

  // The value of the card's link property (see AddressBook.h); "" when the person is linked to nobody.
  std::string linkGroup;
};

}  // namespace qv

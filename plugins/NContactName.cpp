/*
 * Holds and merges the parts of a contact's name and builds the single displayed text. Both update
 * methods fill only the texts that are still empty, so with repeated merges the first non-empty
 * value wins; formatted() is recomputed on every render.
 */
#include "plugins/NContactName.h"

#include "common/StringHelpers.h"
#include "platform/device/contacts/AddressBookPerson.h"

namespace qv {
namespace {

// A text of only spaces and tabs becomes "", so find_last_not_of below is called only when some
// other character exists.
std::string trimmedSpacesAndTabs(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  // " \tAnn " becomes "Ann". The length runs from the first to the last kept character, inclusive.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void fillIfEmpty(std::string& text, const std::string& from) {
  if (text.empty()) text = from;
}

Value textOrNull(const std::string& text) { return text.empty() ? Value() : Value(text); }

}  // namespace

std::string NContactName::formatted() const {
  if (familyName.empty() && givenName.empty() && middleName.empty() && honorificPrefix.empty() &&
      honorificSuffix.empty()) {
    return trimmedSpacesAndTabs(organizationName);
  }
  std::string text = honorificPrefix;
  for (const std::string* part : {&givenName, &middleName, &familyName, &honorificSuffix}) {
    // With an empty prefix the text starts with a space: given "Ann" and suffix "Jr." give " Ann
    // Jr.", which the trim turns into "Ann Jr.".
    if (!part->empty()) text += " " + *part;
  }
  return trimmedSpacesAndTabs(text);
}

void NContactName::updateWithRecord(const AddressBookPerson& person) {
  fillIfEmpty(familyName, nonNilString(person.lastName));
  fillIfEmpty(givenName, nonNilString(person.firstName));
  fillIfEmpty(middleName, nonNilString(person.middleName));
  fillIfEmpty(honorificPrefix, nonNilString(person.prefix));
  fillIfEmpty(honorificSuffix, nonNilString(person.suffix));
  fillIfEmpty(organizationName, nonNilString(person.organization));
}

void NContactName::updateWithContact(const NContactName& other) {
  fillIfEmpty(familyName, other.familyName);
  fillIfEmpty(givenName, other.givenName);
  fillIfEmpty(middleName, other.middleName);
  fillIfEmpty(honorificPrefix, other.honorificPrefix);
  fillIfEmpty(honorificSuffix, other.honorificSuffix);
  fillIfEmpty(organizationName, other.organizationName);
}

Value NContactName::JSONDictionaryValue() const {
  // The organization name reaches the dictionary only through "formatted", and only when all five
  // name parts are empty.
  return Value{{"familyName", textOrNull(familyName)},           {"givenName", textOrNull(givenName)},
               {"middleName", textOrNull(middleName)},           {"honorificPrefix", textOrNull(honorificPrefix)},
               {"honorificSuffix", textOrNull(honorificSuffix)}, {"formatted", textOrNull(formatted())}};
}

}  // namespace qv

/*
 * Renders one address as a dictionary by walking a table that pairs each key with a pointer to its
 * member, so the empty-text test is written once.
 */
#include "plugins/NContactAddress.h"

namespace qv {

Value NContactAddress::JSONDictionaryValue() const {
  Value dictionary{{"pref", pref}};
  const std::pair<const char*, const std::string*> parts[] = {
      {"type", &type},     {"streetAddress", &streetAddress}, {"locality", &locality},
      {"region", &region}, {"postalCode", &postalCode},       {"country", &country}};
  for (const auto& [key, text] : parts) {
    if (!text->empty()) dictionary[key] = *text;
  }
  return dictionary;
}

}  // namespace qv

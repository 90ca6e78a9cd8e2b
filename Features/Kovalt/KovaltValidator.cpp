/*
 * Strips every single quote from a text, keeping the other bytes in order: "O'Neil" becomes
 * "ONeil". Non-text values pass unchanged.
 */
#include "Features/Kovalt/KovaltValidator.h"

namespace qv {

std::string KovaltValidator::getDatabaseSafeSearchField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\'') out += c;
  return out;
}

Value KovaltValidator::getDatabaseSafeSearchField(const Value& object) {
  if (!object.is_string()) return object;
  return getDatabaseSafeSearchField(object.get_ref<const std::string&>());
}

}  // namespace qv

#pragma once
// Class tests on JSON values and the quote stripping that every stored or queried search value
// and every query field name goes through. Stateless; any thread.

#include "platform/foundation/Value.h"

#include <string>
#include <string_view>

namespace qv {

class KovaltValidator {
 public:
  static bool isArray(const Value& object) { return object.is_array(); }
  static bool isDictionary(const Value& object) { return object.is_object(); }

  // A text loses every single quote character ('); any other value is answered unchanged.
  static Value getDatabaseSafeSearchField(const Value& object);
  static std::string getDatabaseSafeSearchField(const std::string& text);
  static std::string getDatabaseSafeSearchField(const char* text) { return getDatabaseSafeSearchField(std::string(text)); }
};

}  // namespace qv

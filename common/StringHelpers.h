#pragma once
// A text that is never absent.

#include "common/UnrecognisedMessage.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace qv {

// The text itself when it is present and not empty; the empty text for an absent or empty text.
// Any thread; never throws (beyond std::bad_alloc).
inline std::string nonNilString(const std::optional<std::string>& text) {
  return text.has_value() ? *text : std::string();
}

// The same for a stored value, as returned by get() / getString(): nullptr and null give the empty
// text, a text gives itself. Any other kind throws InvalidArgumentException, as asking a number or
// a container for its text length would ("-[NSNumber length]: unrecognized selector sent to
// instance").
inline std::string nonNilString(const Value* text) {
  if (text == nullptr || text->is_null()) return std::string();
  if (text->is_string()) return text->get<std::string>();
  throwUnrecognised(*text, "length");
}

}  // namespace qv

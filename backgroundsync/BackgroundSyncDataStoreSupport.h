#pragma once
// Readings shared by the data store's files. Documents come from the web content and records from
// the server, so every reading here accepts a value of any kind and never raises.

#include "common/ValueConversions.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv::syncstore {

// The member `key` of `value`, or null when `value` is not a dictionary or lacks it.
inline const Value* member(const Value& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The integer value of a number or text (integerValueOf); nullopt for null, containers or absent.
inline std::optional<std::int64_t> integerOf(const Value* value) {
  if (value == nullptr || !(value->is_number() || value->is_string() || value->is_boolean())) return std::nullopt;
  return integerValueOf(*value);
}

// The "%@" text of a value, "(null)" when there is none.
inline std::string descriptionOf(const Value* value) { return value == nullptr ? "(null)" : describe(*value); }

// A copy of `value` when it is a dictionary, else an empty one.
inline Value dictionaryOrEmpty(const Value* value) {
  return value != nullptr && value->is_object() ? *value : Value::object();
}

}  // namespace qv::syncstore

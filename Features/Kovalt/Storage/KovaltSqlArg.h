#pragma once
// One value bound to a "?" parameter of a store statement.
//
//   null          -> NULL
//   bool          -> integer 0 or 1
//   integer       -> signed 64-bit integer
//   double        -> double
//   text          -> text (UTF-8, its full length: an embedded NUL stays part of the value)
//   Bytes         -> blob of its bytes (an empty buffer is an empty blob, not NULL)
//   Date          -> double: seconds since 1970-01-01 00:00:00 UTC
// fromValue() maps a JSON value: null, boolean, integer, double and text as above, an array or a
// dictionary as its describe() text, a binary value as a blob.

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

class KovaltSqlArg {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, Date>;

  KovaltSqlArg() = default;
  KovaltSqlArg(std::nullptr_t) {}
  KovaltSqlArg(bool b) : v_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  KovaltSqlArg(I i) : v_(static_cast<std::int64_t>(i)) {}
  KovaltSqlArg(double d) : v_(d) {}
  KovaltSqlArg(std::string s) : v_(std::move(s)) {}
  KovaltSqlArg(std::string_view s) : v_(std::string(s)) {}
  KovaltSqlArg(const char* s) : v_(std::string(s)) {}
  KovaltSqlArg(Bytes b) : v_(std::move(b)) {}
  KovaltSqlArg(Date d) : v_(d) {}

  static KovaltSqlArg fromValue(const Value& value);

  const Storage& storage() const { return v_; }
  bool operator==(const KovaltSqlArg&) const = default;

 private:
  Storage v_;
};

using KovaltSqlArgs = std::vector<KovaltSqlArg>;

}  // namespace qv

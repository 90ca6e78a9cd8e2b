/*
 * Maps a JSON value onto the bound-argument variant, one case per type tag.
 */
#include "Features/Kovalt/Storage/KovaltSqlArg.h"

namespace qv {

KovaltSqlArg KovaltSqlArg::fromValue(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return KovaltSqlArg();
    case Value::value_t::boolean: return KovaltSqlArg(value.get<bool>());
    case Value::value_t::number_integer: return KovaltSqlArg(value.get<std::int64_t>());
    case Value::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // Values above INT64_MAX do not fit the signed integer slot, so they become a double, which
      // may round them. Smaller ones stay exact as int64.
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return KovaltSqlArg(static_cast<double>(u));
      return KovaltSqlArg(static_cast<std::int64_t>(u));
    }
    case Value::value_t::number_float: return KovaltSqlArg(value.get<double>());
    case Value::value_t::string: return KovaltSqlArg(value.get_ref<const std::string&>());
    case Value::value_t::binary: return KovaltSqlArg(Bytes(value.get_binary()));
    // Arrays, dictionaries and any other tag land here and are bound as their describe() text.
    default: return KovaltSqlArg(describe(value));
  }
}

}  // namespace qv

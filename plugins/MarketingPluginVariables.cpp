// The kinds that define makes of a type word, and how each reads its default from the web content's
// data.

#include "plugins/MarketingPlugin.h"

#include "platform/foundation/Codec.h"
#include "platform/foundation/Error.h"

#include <locale.h>
#include <stdlib.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <type_traits>

namespace qv {

namespace {

using Kind = MarketingVariableKind;

// The six characters that the C locale's isspace accepts, tested directly so the process locale
// has no effect.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns the index of the first non-blank character at or after i, or text.size() when only
// blanks remain.
std::size_t skipBlanks(const std::string& text, std::size_t i = 0) {
  while (i < text.size() && isBlank(text[i])) ++i;
  return i;
}

[[noreturn]] void notNumeric() {
  throw InvalidArgumentException("The data of a numeric variable must be a number, a boolean or a text.");
}

// The leading decimal integer of a text (blanks, a sign, digits), saturating at the 64-bit limits;
// 0 when there is none.
std::int64_t leadingInteger(const std::string& text) {
  std::size_t i = skipBlanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t magnitude = 0;
  // A negative number may reach 2^63, so "-9223372036854775808" reads exactly as INT64_MIN; a
  // positive one stops at INT64_MAX.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::uint64_t{INT64_MAX};
  for (; i < text.size() && isDigit(text[i]); ++i) {
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Checked before the multiply so the magnitude never overflows: "99999999999999999999"
    // saturates to the limit, and break ignores the digits after it.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  // 2^63 cannot be negated as an int64, so that magnitude maps straight to INT64_MIN.
  if (negative) return magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// The leading decimal number of a text (blanks, a sign, digits, a fraction, an exponent), read
// whatever the process's locale; 0 when there is none, infinite beyond the double range.
double leadingDouble(const std::string& text) {
  std::size_t i = skipBlanks(text);
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
  std::size_t digits = 0;
  for (; i < text.size() && isDigit(text[i]); ++i, ++digits) number += text[i];
  if (i < text.size() && text[i] == '.') {
    number += text[i++];
    for (; i < text.size() && isDigit(text[i]); ++i, ++digits) number += text[i];
  }
  // Counts integer and fraction digits together: ".5" reads 0.5, while "-" or "." alone read 0.
  if (digits == 0) return 0;
  // The exponent is copied only when a digit follows it, so "2e" and "2e+" both read 2.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) {
      number.append(text, i, j - i);
      for (; j < text.size() && isDigit(text[j]); ++j) number += text[j];
    }
  }
  // Built once and reused; with the "C" locale, strtod_l always treats '.' as the decimal point,
  // and on overflow it returns an infinite value.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(number.c_str(), nullptr, cLocale);
}

// Null reads 0, true 1, false 0, numbers as they are, texts through leadingDouble. Arrays and
// objects fall through to notNumeric, whose [[noreturn]] lets the function end without a return.
double doubleValue(const Value& data) {
  if (data.is_null()) return 0;
  if (data.is_boolean()) return data.get<bool>() ? 1 : 0;
  if (data.is_number()) return data.get<double>();
  if (data.is_string()) return leadingDouble(data.get_ref<const std::string&>());
  notNumeric();
}

std::int64_t int64Value(const Value& data) {
  // Integers are taken as they are, and texts through leadingInteger ("12.9" reads 12) without
  // passing through a double.
  if (data.is_number_unsigned()) return static_cast<std::int64_t>(data.get<std::uint64_t>());
  if (data.is_number_integer()) return data.get<std::int64_t>();
  if (data.is_string()) return leadingInteger(data.get_ref<const std::string&>());
  // Other kinds are truncated toward zero and saturated: -2.5 gives -2, 1e19 gives INT64_MAX, NaN
  // gives 0, true gives 1.
  double d = doubleValue(data);
  if (std::isnan(d)) return 0;
  // 2^63 is the first double above the int64 range, so the cast below only ever sees values that
  // fit.
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

std::uint64_t uint64Value(const Value& data) {
  if (data.is_number_unsigned()) return data.get<std::uint64_t>();
  if (data.is_string()) {
    const std::string& text = data.get_ref<const std::string&>();
    std::size_t i = skipBlanks(text);
    // A minus sign goes through the signed reading and then wraps: "-1" gives
    // 18446744073709551615.
    if (i < text.size() && text[i] == '-') return static_cast<std::uint64_t>(leadingInteger(text));
    if (i < text.size() && text[i] == '+') ++i;
    std::uint64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      unsigned digit = static_cast<unsigned>(text[i] - '0');
      // Saturates rather than wraps: a twenty-first digit, or any value above 2^64-1, gives
      // UINT64_MAX.
      if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
      value = value * 10 + digit;
    }
    return value;
  }
  if (data.is_number_float()) {
    double d = data.get<double>();
    if (std::isnan(d)) return 0;
    // Negative doubles wrap through the signed reading in the same way, so -1.0 also gives
    // UINT64_MAX.
    if (d < 0) return static_cast<std::uint64_t>(int64Value(data));
    // 2^64 is the first double above the uint64 range.
    if (d >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(d);
  }
  // What remains (signed integers, booleans, null) goes through int64Value, and negative values
  // wrap.
  return static_cast<std::uint64_t>(int64Value(data));
}

// A double narrowed to single precision; beyond the float range it becomes infinite.
float singleValue(double d) {
  // NaN and infinities skip this branch and pass through the cast unchanged; a finite 1e39 becomes
  // +infinity here, because casting an out-of-range double to float is undefined.
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return d > 0 ? std::numeric_limits<float>::infinity()
                                                               : -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// The system's text-to-boolean rule: after blanks, a sign and leading zeros, the text starts with
// Y, y, T, t or a digit 1 to 9.
bool boolValue(const Value& data) {
  // Examples: "  -007" is true, "", "0" and "-0" are false, "0.5" is false because '.' follows the
  // zeros, and "yes" is true. For other kinds, a nonzero number is true, null is false, and arrays
  // and objects throw.
  if (data.is_boolean()) return data.get<bool>();
  if (data.is_string()) {
    const std::string& text = data.get_ref<const std::string&>();
    std::size_t i = skipBlanks(text);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return doubleValue(data) != 0;
}

// The C library's unsigned base-16 conversion of the whole text.
std::uint64_t unsignedHex(const std::string& text) {
  std::size_t i = skipBlanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // "0x" is skipped only when a hex digit follows it, so "0x" alone reads 0. Reading stops at the
  // first character that is not a hex digit.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      isHexDigit(text[i + 2])) {
    i += 2;
  }
  std::uint64_t value = 0;
  for (; i < text.size() && isHexDigit(text[i]); ++i) {
    // A seventeenth significant digit would overflow, so the result saturates at UINT64_MAX; a
    // minus sign wraps the value, so "-1" gives UINT64_MAX.
    if (value > (UINT64_MAX >> 4)) return UINT64_MAX;
    value = (value << 4) | static_cast<unsigned>(hexDigitValue(text[i]));
  }
  return negative ? 0 - value : value;
}

Value colourValue(const Value& data) {
  if (!data.is_string()) throw InvalidArgumentException("The data of a colour must be a text.");
  std::string text = data.get<std::string>();
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  const std::uint64_t v = unsignedHex(text);
  // The text came through JSON, so it is valid UTF-8 (where every count of UTF-16 units agrees).
  const std::size_t length = utf16Length(text);
  std::uint64_t red, green, blue;
  // Texts of one to four characters are shorthand: each of the last three hex digits is repeated,
  // so "F0A" (0xF0A) gives red 15*17=255, green 0 and blue 10*17=170. Any other length, the empty
  // text included, takes the last six digits, so "FF8000" gives 255, 128 and 0.
  if (length >= 1 && length <= 4) {
    red = ((v / 256) % 16) * 17;
    green = ((v / 16) % 16) * 17;
    blue = (v % 16) * 17;
  } else {
    red = (v / 65536) % 256;
    green = (v / 256) % 256;
    blue = v % 256;
  }
  // Each component is divided by 255, so 255 becomes 1.0 and 128 about 0.502; alpha is always 1.0.
  auto component = [](std::uint64_t c) { return floatValue(static_cast<float>(c) / 255.0f); };
  return {{"red", component(red)}, {"green", component(green)}, {"blue", component(blue)}, {"alpha", 1.0}};
}

// Low bits of the 64-bit value, as the narrower kind holds them (wrap-around, never a range check).
template <class T>
Value cut(const Value& data) {
  // The value is read as int64 first, then narrowed: 300 as int8_t or uint8_t gives 44, and -1 as
  // uint16_t gives 65535.
  const T value = static_cast<T>(int64Value(data));
  if constexpr (std::is_signed_v<T>) {
    return Value(static_cast<std::int64_t>(value));
  } else {
    return Value(static_cast<std::uint64_t>(value));
  }
}

}  // namespace

// The map is built once, on the first call. The lookup is exact and case-sensitive; an unknown
// word gives nullopt. The "string", "file", "dictionary" and "array" readers pass the data through
// whatever its JSON type, "nil" ignores it, and the numeric and colour readers may throw
// InvalidArgumentException.
std::optional<MarketingVariableDefinition> marketingVariableDefinition(const std::string& typeWord, const Value& data) {
  using Reader = Value (*)(const Value&);
  static const std::map<std::string, std::pair<Kind, Reader>> kinds = {
      {"nil", {Kind::Untyped, [](const Value&) { return Value(); }}},
      {"int", {Kind::Int, &cut<std::int32_t>}},
      {"float", {Kind::Float, [](const Value& d) { return floatValue(singleValue(doubleValue(d))); }}},
      {"double", {Kind::Double, [](const Value& d) { return Value(doubleValue(d)); }}},
      {"cgfloat", {Kind::CGFloat, [](const Value& d) { return Value(doubleValue(d)); }}},
      {"short", {Kind::Short, &cut<std::int16_t>}},
      {"char", {Kind::Char, &cut<std::int8_t>}},
      {"bool", {Kind::Bool, [](const Value& d) { return Value(boolValue(d)); }}},
      {"integer", {Kind::Integer, [](const Value& d) { return Value(int64Value(d)); }}},
      {"long", {Kind::Long, [](const Value& d) { return Value(int64Value(d)); }}},
      {"longlong", {Kind::LongLong, [](const Value& d) { return Value(int64Value(d)); }}},
      {"unsignedchar", {Kind::UnsignedChar, &cut<std::uint8_t>}},
      {"unsignedlong", {Kind::UnsignedLong, [](const Value& d) { return Value(uint64Value(d)); }}},
      {"unsignedlonglong", {Kind::UnsignedLongLong, [](const Value& d) { return Value(uint64Value(d)); }}},
      {"unsignedshort", {Kind::UnsignedShort, &cut<std::uint16_t>}},
      {"string", {Kind::String, [](const Value& d) { return d; }}},
      {"numnber", {Kind::Number, [](const Value& d) { return floatValue(singleValue(doubleValue(d))); }}},
      {"number", {Kind::Number, [](const Value& d) { return floatValue(singleValue(doubleValue(d))); }}},
      {"file", {Kind::File, [](const Value& d) { return d; }}},
      {"dictionary", {Kind::Dictionary, [](const Value& d) { return d; }}},
      {"array", {Kind::Array, [](const Value& d) { return d; }}},
      {"color", {Kind::Color, &colourValue}},
  };
  auto it = kinds.find(typeWord);
  if (it == kinds.end()) return std::nullopt;
  // The reader runs only for a known word, so an unknown word never throws, whatever its data.
  return MarketingVariableDefinition{it->second.first, it->second.second(data)};
}

}  // namespace qv

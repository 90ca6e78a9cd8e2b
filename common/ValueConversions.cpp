#include "common/ValueConversions.h"

#include "common/UnrecognisedMessage.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <string_view>

namespace qv {

namespace {

constexpr std::int64_t kIntegerMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kIntegerMin = std::numeric_limits<std::int64_t>::min();

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipWhiteSpace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isWhiteSpace(s[i])) ++i;
  return i;
}

// Numbers stored as doubles may lie far outside the integer range or be NaN; converting those with a
// plain cast is undefined, so they saturate instead.
std::int64_t integerFromDouble(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return kIntegerMax;  // 2^63
  if (d < -9223372036854775808.0) return kIntegerMin;
  return static_cast<std::int64_t>(d);  // cuts toward zero
}

// Rounds like the hardware would, but spelt out so that no out-of-range cast is ever evaluated.
float floatFromDouble(double d) {
  constexpr double kOverflow = 0x1.ffffffp127;  // half-way between FLT_MAX and 2^128: rounds up
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
  return static_cast<float>(d);
}

std::int64_t leadingInteger(std::string_view s) {
  std::size_t i = skipWhiteSpace(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // Accumulate the magnitude unsigned and saturate at the bound of the sign, so that long digit
  // runs clamp instead of overflowing.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(kIntegerMax);
  std::uint64_t magnitude = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(s[i] - '0');
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  if (magnitude == limit) return kIntegerMin;
  return -static_cast<std::int64_t>(magnitude);
}

// The leading decimal number of `s` (sign included, white space excluded), or an empty text when
// `s` does not start with one. Only this plain decimal form is ever handed to the C parser, which on
// its own would also accept "inf", "nan" and hexadecimal floats.
std::string decimalPrefix(std::string_view s) {
  const std::size_t start = skipWhiteSpace(s);
  std::size_t i = start;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::string();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) ++j;
      i = j;
    }
  }
  return std::string(s.substr(start, i - start));
}

// The decimal point must be '.' whatever locale the process runs in.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

double leadingDouble(std::string_view s) {
  const std::string number = decimalPrefix(s);
  if (number.empty()) return 0.0;
  const locale_t c = cLocale();
  return c != nullptr ? strtod_l(number.c_str(), nullptr, c) : std::strtod(number.c_str(), nullptr);
}

float leadingFloat(std::string_view s) {
  const std::string number = decimalPrefix(s);
  if (number.empty()) return 0.0f;
  const locale_t c = cLocale();
  return c != nullptr ? strtof_l(number.c_str(), nullptr, c) : std::strtof(number.c_str(), nullptr);
}

bool leadingBool(std::string_view s) {
  std::size_t i = skipWhiteSpace(s);
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i == s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

const std::string& text(const Value& v) { return v.get_ref<const std::string&>(); }

}  // namespace

std::int64_t integerValueOf(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Value::value_t::number_integer:
      return value.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(kIntegerMax) ? kIntegerMax : static_cast<std::int64_t>(u);
    }
    case Value::value_t::number_float:
      return integerFromDouble(value.get<double>());
    case Value::value_t::string:
      return leadingInteger(text(value));
    default:
      throwUnrecognised(value, "integerValue");
  }
}

double doubleValueOf(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case Value::value_t::number_integer:
      return static_cast<double>(value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return static_cast<double>(value.get<std::uint64_t>());
    case Value::value_t::number_float:
      return value.get<double>();
    case Value::value_t::string:
      return leadingDouble(text(value));
    default:
      throwUnrecognised(value, "doubleValue");
  }
}

float floatValueOf(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean:
      return value.get<bool>() ? 1.0f : 0.0f;
    case Value::value_t::number_integer:
      return static_cast<float>(value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return static_cast<float>(value.get<std::uint64_t>());
    case Value::value_t::number_float:
      return floatFromDouble(value.get<double>());
    case Value::value_t::string:
      return leadingFloat(text(value));
    default:
      throwUnrecognised(value, "floatValue");
  }
}

bool boolValueOf(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean:
      return value.get<bool>();
    case Value::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Value::value_t::number_float:
      return value.get<double>() != 0.0;  // NaN is not zero
    case Value::value_t::string:
      return leadingBool(text(value));
    default:
      throwUnrecognised(value, "boolValue");
  }
}

}  // namespace qv

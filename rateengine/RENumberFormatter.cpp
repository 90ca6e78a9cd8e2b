/*
 * Formats numbers with ICU for the locale named by the process environment, which deviceLocaleName
 * resolves again on every call. Both formatters fall back to plain text when ICU reports a
 * failure.
 */
#include "rateengine/RENumberFormatter.h"

#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qv {

namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string RENumberFormatter::deviceLocaleName() {
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_MONETARY", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  // "de_DE.UTF-8@euro" -> "de_DE"
  name = name.substr(0, name.find_first_of(".@"));
  // find_first_of returning npos keeps the whole string, so "en_US" stays "en_US", and an empty
  // result falls to the default.
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  return name;
}

std::string RENumberFormatter::currencyText(double amount) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(deviceLocaleName().c_str());
  std::unique_ptr<icu::NumberFormat> formatter(icu::NumberFormat::createCurrencyInstance(locale, status));
  // The fallback writes two decimals with no currency sign, for example 75 gives "75.00".
  if (U_FAILURE(status) || !formatter) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", amount);
    return buffer;
  }
  icu::UnicodeString text;
  formatter->format(amount, text);
  return utf8(text);
}

std::string RENumberFormatter::patternText(std::int64_t number, const std::string& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(deviceLocaleName().c_str());
  icu::DecimalFormatSymbols symbols(locale, status);
  // A failure at either step returns the undecorated decimal, for example 1234 gives "1234".
  if (U_FAILURE(status)) return std::to_string(number);
  icu::DecimalFormat formatter(icu::UnicodeString::fromUTF8(pattern), symbols, status);
  if (U_FAILURE(status)) return std::to_string(number);
  icu::UnicodeString text;
  formatter.format(static_cast<int64_t>(number), text);
  return utf8(text);
}

}  // namespace qv

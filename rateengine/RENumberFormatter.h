#pragma once
// Number texts of the rate engine, as the device's number formatter writes them.
//
// The device locale is the process's monetary locale: LC_ALL, else LC_MONETARY, else LANG
// ("de_DE.UTF-8" -> de_DE); an unset, "C" or "POSIX" locale reads as en_US, the locale the rate
// database's states are sold in. Any thread.

#include <cstdint>
#include <string>

namespace qv {

class RENumberFormatter {
 public:
  // The ICU name of the device locale as described above.
  static std::string deviceLocaleName();

  // `amount` in currency style of the device locale ("$75.00" in en_US).
  static std::string currencyText(double amount);

  // `number` formatted with a decimal pattern as its positive format ("#,##0" -> "1,234"), symbols
  // of the device locale. A pattern the formatter refuses gives the plain decimal text.
  static std::string patternText(std::int64_t number, const std::string& pattern);
};

}  // namespace qv

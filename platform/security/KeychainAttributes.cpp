/*
 * Checks an access-control request against the known protection classes and flags before building
 * its dictionary. It also converts between text and the binary Value that keychain item data is
 * held in.
 */
#include "platform/security/KeychainAttributes.h"

#include "platform/security/SecurityStatus.h"

namespace qv {

std::optional<Value> makeAccessControl(std::string_view protection, std::uint32_t flags, Error* error) {
  static constexpr const char* classes[] = {
      kSecAttrAccessibleWhenUnlocked, kSecAttrAccessibleAfterFirstUnlock, kSecAttrAccessibleWhenUnlockedThisDeviceOnly,
      kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly};
  bool known = false;
  // The comparison is between string_view and const char*, so it compares contents, not pointers;
  // "whenUnlocked" matches however the caller built it.
  for (const char* c : classes) known = known || protection == c;
  // Any bit other than UserPresence is refused; for example, flags 3 gives 3 & ~1 = 2, which is
  // not zero, so errSecParam is returned.
  if (!known || (flags & ~static_cast<std::uint32_t>(kSecAccessControlUserPresence)) != 0) {
    if (error) *error = Error{"NSOSStatusErrorDomain", errSecParam, Value::object()};
    return std::nullopt;
  }
  Value control = Value::object();
  control["protection"] = std::string(protection);
  control["flags"] = flags;
  return control;
}

Value keychainData(std::string_view text) {
  return Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::optional<std::string> keychainDataText(const Value& data) {
  if (!data.is_binary()) return std::nullopt;
  const auto& b = data.get_binary();
  // The bytes are copied as they are, with no UTF-8 check, so binary data that is not text still
  // comes back as a string.
  return std::string(b.begin(), b.end());
}

}  // namespace qv

#pragma once
// The keychain cache's tests: its entries as the keychain holds them, and the options of its calls.

#include "app/ZelKeychainPlugin.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainAttributes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

inline const char* const kCachePlugin = "ZelKeychainPlugin";

// One cache item as the keychain holds it.
struct Entry {
  std::string identifier;
  std::string account;
  std::string value;
  bool operator==(const Entry&) const = default;
};

inline void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << e.identifier << ", " << e.account << ", " << e.value.size() << " bytes: " << e.value.substr(0, 40) << "}";
}

// Every item of `keychain`, in creation order.
inline std::vector<Entry> cacheEntries(Keychain& keychain) {
  Value items;
  const OSStatus status = keychain.copyMatching(Value{{kSecClass, kSecClassGenericPassword},
                                                      {kSecMatchLimit, kSecMatchLimitAll},
                                                      {kSecReturnAttributes, true},
                                                      {kSecReturnData, true}},
                                                &items);
  std::vector<Entry> out;
  if (status == errSecItemNotFound) return out;
  EXPECT_EQ(status, errSecSuccess);
  for (const Value& item : items) {
    EXPECT_EQ(item.value(kSecAttrGeneric, ""), item.value(kSecAttrService, "")) << item.dump();
    out.push_back({item.value(kSecAttrService, ""), item.value(kSecAttrAccount, ""),
                   keychainDataText(item[kSecValueData]).value_or("<not data>")});
  }
  return out;
}

// The arguments of a call: one options object.
inline Value options(std::initializer_list<std::pair<const char*, Value>> pairs) {
  Value o = Value::object();
  for (const auto& [k, v] : pairs) o[k] = v;
  return Value::array({o});
}

// The identifier of the entry `key`.
inline std::string cacheIdentifier(const std::string& key) {
  return std::string(ZelKeychainPlugin::kIdentifierPrefix) + "." + key;
}

}  // namespace qv::test

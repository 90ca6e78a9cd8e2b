/*
 * Keeps a cached dictionary of one generic-password item in step with the keychain. The
 * constructor builds the search query and then fills the cache: from the stored item through
 * secItemFormatToDictionary, or blank through resetKeychainItem. setObject and setObjects change
 * the cache and call writeToKeychain only when a value really changed. writeToKeychain searches
 * with the same query, then updates the found item or adds a new one from the cache converted by
 * dictionaryToSecItemFormat. The query and the cache are the state every method shares.
 */
#include "backgroundsync/KeychainItemUtil.h"

#include "platform/foundation/Error.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainAttributes.h"
#include "platform/foundation/Text.h"

namespace qv {

namespace {

constexpr char kAddFailed[] = "Couldn't add the Keychain Item.";
constexpr char kUpdateFailed[] = "Couldn't update the Keychain Item.";
constexpr char kDeleteFailed[] = "Problem deleting current dictionary.";
constexpr char kNoMatchingItem[] = "Serious error, no matching item found in the keychain.\n";

}  // namespace

KeychainItemUtil::KeychainItemUtil(Keychain& keychain, const std::string& identifier,
                                   const std::optional<std::string>& accessGroup)
    : keychain_(keychain) {
  genericPasswordQuery_ = Value::object();
  genericPasswordQuery_[kSecClass] = kSecClassGenericPassword;
  genericPasswordQuery_[kSecAttrGeneric] = identifier;
  if (accessGroup) genericPasswordQuery_[kSecAttrAccessGroup] = *accessGroup;
  // One match with its attributes makes copyMatching return a single dictionary, which is the form
  // secItemFormatToDictionary and writeToKeychain expect.
  genericPasswordQuery_[kSecMatchLimit] = kSecMatchLimitOne;
  genericPasswordQuery_[kSecReturnAttributes] = true;

  Value tempQuery = genericPasswordQuery_;
  Value outDictionary;
  if (keychain_.copyMatching(tempQuery, &outDictionary) != errSecSuccess) {
    // The cache is still null here, so resetKeychainItem takes its blank branch and deletes
    // nothing; the identifier and group are then added so that a later write creates an item the
    // query finds.
    resetKeychainItem();
    keychainItemData_[kSecAttrGeneric] = identifier;
    if (accessGroup) keychainItemData_[kSecAttrAccessGroup] = *accessGroup;
  } else {
    // When the item is found but its value cannot be read as UTF-8 text, this raises and
    // construction fails.
    keychainItemData_ = secItemFormatToDictionary(outDictionary);
  }
}

void KeychainItemUtil::setObject(const Value& value, const std::string& key) {
  Value one = Value::object();
  one[key] = value;
  setObjects(one);
}

void KeychainItemUtil::setObjects(const Value& objectsByKey) {
  bool changed = false;
  for (const auto& [key, value] : objectsByKey.items()) {
    // Null therefore cannot remove an attribute; a null entry is simply ignored.
    if (value.is_null()) continue;
    if (!keychainItemData_.is_object()) keychainItemData_ = Value::object();
    auto current = keychainItemData_.find(key);
    // A value equal to the cached one changes nothing; for example, {"acct": "u1"} against a
    // cached "u1" leaves changed false, and nothing is written.
    if (current != keychainItemData_.end() && *current == value) continue;
    keychainItemData_[key] = value;
    changed = true;
  }
  // All the changed attributes go out in a single add or update.
  if (changed) writeToKeychain();
}

Value KeychainItemUtil::objectForKey(const std::string& key) const {
  // Reached only when setKeychainItemData stored something other than a dictionary.
  if (!keychainItemData_.is_object()) return nullptr;
  auto it = keychainItemData_.find(key);
  return it == keychainItemData_.end() ? Value(nullptr) : *it;
}

void KeychainItemUtil::resetKeychainItem() {
  if (keychainItemData_.is_object()) {
    Value tempDictionary = dictionaryToSecItemFormat(keychainItemData_);
    OSStatus status = keychain_.remove(tempDictionary);
    // A missing item is accepted, so resetting an item that was never stored still blanks the
    // cache.
    if (status != errSecSuccess && status != errSecItemNotFound) throw InternalInconsistencyException(kDeleteFailed);
  } else {
    keychainItemData_ = Value::object();
  }
  // Each field is set to an empty text rather than erased, so these keys always exist after a
  // reset.
  keychainItemData_[kSecAttrAccount] = "";
  keychainItemData_[kSecAttrLabel] = "";
  keychainItemData_[kSecAttrDescription] = "";
  keychainItemData_[kSecValueData] = "";
}

Value KeychainItemUtil::dictionaryToSecItemFormat(const Value& dictionaryToConvert) const {
  Value returnDictionary = dictionaryToConvert.is_object() ? dictionaryToConvert : Value::object();
  returnDictionary[kSecClass] = kSecClassGenericPassword;
  auto value = returnDictionary.find(kSecValueData);
  if (value != returnDictionary.end()) {
    // A non-text value, such as a number under kSecValueData, cannot be turned into bytes and is
    // rejected.
    if (!value->is_string()) throw InvalidArgumentException("The keychain item's value must be a text");
    *value = keychainData(value->get<std::string>());
  }
  return returnDictionary;
}

Value KeychainItemUtil::secItemFormatToDictionary(const Value& dictionaryToConvert) const {
  Value returnDictionary = dictionaryToConvert.is_object() ? dictionaryToConvert : Value::object();
  // Reuses the returned attributes as the search, this time asking for the item's data.
  returnDictionary[kSecReturnData] = true;
  returnDictionary[kSecClass] = kSecClassGenericPassword;
  Value passwordData;
  if (keychain_.copyMatching(returnDictionary, &passwordData) != errSecSuccess)
    throw InternalInconsistencyException(kNoMatchingItem);
  // Removed so the request flag does not stay in the cache and get written back with the item.
  returnDictionary.erase(kSecReturnData);
  // Only this wrapper writes these items, always as UTF-8 text; bytes that are not are no value.
  auto text = keychainDataText(passwordData);
  // Both a missing value and bytes that are not valid UTF-8 are reported as no matching item.
  if (!text || !isValidUTF8(*text)) throw InternalInconsistencyException(kNoMatchingItem);
  returnDictionary[kSecValueData] = *text;
  return returnDictionary;
}

void KeychainItemUtil::writeToKeychain() {
  Value attributes;
  if (keychain_.copyMatching(genericPasswordQuery_, &attributes) == errSecSuccess && attributes.is_object()) {
    Value updateItem = attributes;
    // The found attributes plus the class identify the item to change.
    updateItem[kSecClass] = genericPasswordQuery_[kSecClass];
    Value tempCheck = dictionaryToSecItemFormat(keychainItemData_);
    // The class stays in the search only and is not part of the changed attributes.
    tempCheck.erase(kSecClass);
    if (keychain_.update(updateItem, tempCheck) != errSecSuccess) throw InternalInconsistencyException(kUpdateFailed);
  } else {
    // Reached whenever the search fails, for any status, so the cached item is added.
    if (keychain_.add(dictionaryToSecItemFormat(keychainItemData_), nullptr) != errSecSuccess)
      throw InternalInconsistencyException(kAddFailed);
  }
}

}  // namespace qv

/*
 * Keeps a store user's wrapped DPK in the keychain. Helpers build the lookup and store queries
 * from the manager's account and a service, read and check the JSON record, and derive the
 * wrapping key from password and salt. getDPK reads the record and unwraps the DPK; _storeDPK
 * wraps it and adds or updates the record; changeOldPassword joins the two and reuses the stored
 * salt. The populated check falls back to the legacy service and copies a legacy item forward.
 * Deletions count a missing item as success.
 */
#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "Features/Kovalt/Security/KovaltSecurityManagerInternal.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "platform/client/SecurityHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Codec.h"
#include "platform/foundation/Error.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainAttributes.h"
#include "platform/foundation/Text.h"
#include "common/ValueConversions.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace qv {

namespace {

// The integer value of a record member as the record was always read: a number truncated, a text
// by its leading decimal digits, anything else 0.
long long integerValue(const Value& v) {
  // Nulls, arrays and objects count 0, so a record whose "iterations" is not a number, boolean or
  // text fails the iteration check.
  return v.is_number() || v.is_boolean() || v.is_string() ? integerValueOf(v) : 0;
}

// A member that is absent or not a text gives nullopt, so a numeric "jsonSalt" counts as missing.
std::optional<std::string> textMember(const Value& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool isDataProtectionKey(const std::string& text) {
  return text.size() == 64 && isHexText(text);
}

Logger& log() { return kovaltLogger(); }

using Internal = KovaltSecurityManagerInternal;

// Throws before any use, so keychain_ is never null and keychain() dereferences it unchecked.
std::shared_ptr<Keychain> required(std::shared_ptr<Keychain> keychain) {
  if (!keychain) throw InvalidArgumentException("The store's key records need a keychain (keychain is required).");
  return keychain;
}

}  // namespace

KovaltSecurityManager::KovaltSecurityManager(std::shared_ptr<Keychain> keychain)
    : username_(KOV_ALT_DEFAULT_USER), keychain_(required(std::move(keychain))) {}

KovaltSecurityManager::KovaltSecurityManager(const std::optional<std::string>& username,
                                             std::shared_ptr<Keychain> keychain)
    : keychain_(required(std::move(keychain))) {
  // The keychain is checked in the initializer list first, so a null keychain throws
  // InvalidArgumentException even when the name is missing too.
  if (!username || username->empty()) {
    std::string reason = "Username was " + (username ? *username : std::string("(null)"));
    log().trace(std::string(KOV_ALT_EXCEPTION) + " raised, " + reason);
    throw Exception(KOV_ALT_EXCEPTION, reason);
  }
  username_ = accountForUser(*username);
}

Keychain& KovaltSecurityManager::keychain() { return *keychain_; }

std::string KovaltSecurityManager::accountForUser(const std::string& username) {
  return username == KOV_ALT_DEFAULT_USER ? std::string(KOV_ALT_KEY_DOCUMENT_ID) : username;
}

// The bundle identifier loses its dots: "com.example.app" gives KOV_ALT_KEY_DOCUMENT_ID +
// "_comexampleapp".
std::string KovaltSecurityManagerInternal::_dpkIdentifierWithBundleId() {
  std::string id = Bundle::main().bundleIdentifier();
  id.erase(std::remove(id.begin(), id.end(), '.'), id.end());
  return std::string(KOV_ALT_KEY_DOCUMENT_ID) + "_" + id;
}

// Asks for at most one match and only its data, which copyMatching places in the out value.
Value KovaltSecurityManagerInternal::_getGenericPwLookupDict(const KovaltSecurityManager& manager, const std::string& service) {
  return Value{{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, manager.username_}, {kSecAttrService, service},
               {kSecMatchLimit, kSecMatchLimitOne},    {kSecReturnAttributes, false}, {kSecReturnData, true}};
}

Value KovaltSecurityManagerInternal::_getGenericPwStoreDict(const KovaltSecurityManager& manager, const std::string& service,
                                                    const std::string& text) {
  return Value{{kSecClass, kSecClassGenericPassword},
               {kSecAttrAccount, manager.username_},
               {kSecAttrService, service},
               {kSecValueData, keychainData(text)},
               {kSecAttrAccessible, kSecAttrAccessibleAfterFirstUnlock}};
}

// The legacy item: same account, with KOV_ALT_KEY_DOCUMENT_ID alone as service.
Value KovaltSecurityManagerInternal::_getDpkDocumentLookupDict(const KovaltSecurityManager& manager) {
  return _getGenericPwLookupDict(manager, KOV_ALT_KEY_DOCUMENT_ID);
}

std::string KovaltSecurityManagerInternal::_passwordToKey(const std::string& password, const std::string& salt) {
  return SecurityHelper::keyWithPassword(password, salt, KOV_ALT_DEFAULT_PBKDF2_ITERATIONS);
}

bool KovaltSecurityManager::clearKeyChainWithDpk(Value lookup) {
  // Dropping the return and limit keys and the account leaves class and service, so the delete
  // reaches every account's item. The lookup is taken by value, so the caller's copy keeps these
  // keys.
  for (const char* key : {kSecReturnData, kSecMatchLimit, kSecReturnAttributes, kSecAttrAccount}) lookup.erase(key);
  OSStatus status = keychain().remove(lookup);
  // Counting "not found" as success lets clearing run again on an empty keychain and still answer
  // true.
  if (status == errSecSuccess || status == errSecItemNotFound) return true;
  log().trace("Error getting DPK doc from keychain, SecItemDelete returned: " + std::to_string(status));
  return false;
}

bool KovaltSecurityManager::clearKeyChain() {
  // && short-circuits: the current service is not cleared when the legacy delete fails.
  return clearKeyChainWithDpk(Internal::_getDpkDocumentLookupDict(*this)) &&
         clearKeyChainWithDpk(Internal::_getGenericPwLookupDict(*this, Internal::_dpkIdentifierWithBundleId()));
}

OSStatus KovaltSecurityManager::removeKeyRecordsOfUser(const std::string& username, std::shared_ptr<Keychain> keychain) {
  keychain = required(std::move(keychain));
  const std::string account = accountForUser(username);
  // Result starts as "not found", rises to success on the first deletion, and takes the first hard
  // failure, which then stays. Example: current deleted, legacy fails with X gives X; current
  // fails with X, legacy deleted still gives X.
  OSStatus result = errSecItemNotFound;
  for (const std::string& service : {Internal::_dpkIdentifierWithBundleId(), std::string(KOV_ALT_KEY_DOCUMENT_ID)}) {
    Value query{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}, {kSecAttrAccount, account}};
    OSStatus status = keychain->remove(query);
    if (status == errSecSuccess && result == errSecItemNotFound) result = errSecSuccess;
    if (status != errSecSuccess && status != errSecItemNotFound && (result == errSecSuccess || result == errSecItemNotFound))
      result = status;
  }
  return result;
}

// Reads only the current service, never the legacy one. Any of these gives nullopt: a failed read,
// data that is not UTF-8 text, JSON that is not an object, or an "iterations" other than the
// constant.
std::optional<Value> KovaltSecurityManagerInternal::_getDpKDocFromKeyChain(KovaltSecurityManager& manager) {
  Value data;
  OSStatus status =
      manager.keychain().copyMatching(_getGenericPwLookupDict(manager, _dpkIdentifierWithBundleId()), &data);
  if (status != errSecSuccess) {
    log().trace("Error getting DPK doc from keychain, SecItemCopyMatching returned: " + std::to_string(status));
    return std::nullopt;
  }
  auto text = keychainDataText(data);
  Value record;
  if (!text || !isValidUTF8(*text) || !parseJSON(*text, &record) || !record.is_object()) return std::nullopt;
  auto iterations = record.find(KOV_ALT_KEY_ITERATIONS);
  // Since a text counts by its leading digits, "iterations" stored as the text "10000" passes just
  // as the number does.
  if (iterations == record.end() || integerValue(*iterations) != KOV_ALT_DEFAULT_PBKDF2_ITERATIONS) {
    log().trace("Number of iterations stored, does NOT match the constant value " +
                std::to_string(KOV_ALT_DEFAULT_PBKDF2_ITERATIONS));
    return std::nullopt;
  }
  return record;
}

// Each call reads and checks the whole record again.
std::optional<std::string> KovaltSecurityManagerInternal::_getSalt(KovaltSecurityManager& manager) {
  auto record = _getDpKDocFromKeyChain(manager);
  return record ? textMember(*record, KOV_ALT_KEY_SALT) : std::nullopt;
}

std::optional<std::string> KovaltSecurityManagerInternal::_getIV(KovaltSecurityManager& manager) {
  auto record = _getDpKDocFromKeyChain(manager);
  return record ? textMember(*record, KOV_ALT_KEY_IV) : std::nullopt;
}

// An unreadable record stops here, before any key derivation.
std::optional<std::string> KovaltSecurityManager::getDPK(const std::string& password) {
  auto record = Internal::_getDpKDocFromKeyChain(*this);
  if (!record) return std::nullopt;
  // A missing member is passed on as the empty text, which the helper refuses with its exception.
  std::string salt = textMember(*record, KOV_ALT_KEY_SALT).value_or("");
  std::string wrapped = textMember(*record, KOV_ALT_KEY_DPK).value_or("");
  std::string iv = textMember(*record, KOV_ALT_KEY_IV).value_or("");
  std::string key = Internal::_passwordToKey(password, salt);
  auto dpk = SecurityHelper::decrypt(key, wrapped, iv, false, true);
  // A nullopt from decrypt passes through unchanged; only a present result is checked for 64 hex
  // characters.
  if (dpk && !isDataProtectionKey(*dpk)) {
    // Only a 64-hex-digit text can key the database; anything else would be handed on as a key.
    log().trace("Unwrapped data protection key is not 64 hex digits, length: " + std::to_string(dpk->size()));
    return std::nullopt;
  }
  return dpk;
}

bool KovaltSecurityManager::isKeyChainFullyPopulated() {
  return isKeyChainFullyPopulatedWithDpkDoc(Internal::_getGenericPwLookupDict(*this, Internal::_dpkIdentifierWithBundleId()),
                                            false);
}

// Recursion goes at most one level deep, since the fallback call passes usingOldDPK true. A
// current item with non-empty UTF-8 data answers true without writing anything.
bool KovaltSecurityManager::isKeyChainFullyPopulatedWithDpkDoc(const Value& lookup, bool usingOldDPK) {
  Value data;
  OSStatus status = keychain().copyMatching(lookup, &data);
  if (status == errSecItemNotFound) {
    if (!usingOldDPK) return isKeyChainFullyPopulatedWithDpkDoc(Internal::_getDpkDocumentLookupDict(*this), true);
    log().trace("DPK doc not found in keychain");
    return false;
  }
  if (status != errSecSuccess) {
    log().trace("Error getting DPK doc from keychain, SecItemCopyMatching returned: " + std::to_string(status));
    return false;
  }
  auto text = keychainDataText(data);
  // Empty or non-UTF-8 data counts as not populated, on either service.
  if (!text || !isValidUTF8(*text) || text->empty()) return false;
  if (!usingOldDPK) return true;
  // Copies the legacy text as it stands under the current service and this manager's account; when
  // such an item already exists the add fails and the check answers false.
  OSStatus added =
      keychain().add(Internal::_getGenericPwStoreDict(*this, Internal::_dpkIdentifierWithBundleId(), *text), nullptr);
  if (added == errSecSuccess) return true;
  log().error("Unable to update old Data Protection Key to use a unique identifier. SecItemAdd returned: " +
              std::to_string(added));
  return false;
}

bool KovaltSecurityManagerInternal::_storeDPK(KovaltSecurityManager& manager, const std::string& dpkOrSecureRandom,
                                              const std::string& password, const std::string& salt, bool isUpdate,
                                              bool dpkRequiresKeyDerivation) {
  // With derivation on (storeDPK), the DPK is the same PBKDF2 of the random text under the same
  // salt as the wrapping key, so both come from one salt.
  std::string dpk = dpkRequiresKeyDerivation ? _passwordToKey(dpkOrSecureRandom, salt) : dpkOrSecureRandom;
  std::string wrappingKey = _passwordToKey(password, salt);
  std::string iv = SecurityHelper::generateRandomString(KOV_ALT_DEFAULT_IV_SIZE).value_or("");
  std::string wrapped = SecurityHelper::encrypt(wrappingKey, dpk, iv, false);

  Value record = Value::object();
  record[KOV_ALT_KEY_IV] = iv;
  record[KOV_ALT_KEY_SALT] = salt;
  record[KOV_ALT_KEY_DPK] = wrapped;
  record[KOV_ALT_KEY_ITERATIONS] = KOV_ALT_DEFAULT_PBKDF2_ITERATIONS;
  record[KOV_ALT_KEY_VERSION] = KOV_ALT_KEY_VERSION_NUMBER;
  const std::string text = jsonText(record);
  const std::string service = _dpkIdentifierWithBundleId();

  // The update matches on service and account and replaces only the data, so the item keeps the
  // accessibility it was added with.
  if (isUpdate) {
    Value query{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}, {kSecAttrAccount, manager.username_}};
    OSStatus status = manager.keychain().update(query, Value{{kSecValueData, keychainData(text)}});
    if (status != errSecSuccess) {
      log().trace("Unable to update Doc in keychain, SecItemUpdate returned: " + std::to_string(status));
      return false;
    }
    return true;
  }
  // A new record is only added, never overwritten: an existing item makes the add fail and the
  // call answer false.
  OSStatus status = manager.keychain().add(_getGenericPwStoreDict(manager, service, text), nullptr);
  if (status == errSecSuccess) return true;
  if (status == errSecDuplicateItem)
    log().trace("Doc already exists in keychain");
  else
    log().trace("Unable to store Doc in keychain, SecItemAdd returned: " + std::to_string(status));
  return false;
}

bool KovaltSecurityManager::storeDPK(const std::string& secureRandom, const std::string& password, const std::string& salt) {
  return Internal::_storeDPK(*this, secureRandom, password, salt, false, true);
}

// The random text is stored as the DPK itself, without derivation.
bool KovaltSecurityManager::generateAndStoreDpkUsingPassword(const std::string& password, const std::string& salt) {
  auto dpk = SecurityHelper::generateRandomString(KOV_ALT_DEFAULT_DPK_SIZE);
  if (!dpk) {
    log().trace("Unable to draw a data protection key: the random source failed");
    return false;
  }
  return Internal::_storeDPK(*this, *dpk, password, salt, false, false);
}

bool KovaltSecurityManager::changeOldPassword(const std::string& oldPassword, const std::string& newPassword) {
  auto dpk = getDPK(oldPassword);
  // Only password lengths in UTF-16 units are traced, never the passwords themselves.
  if (!dpk || dpk->empty()) {
    log().trace("Unable to get key with old password, old pwd length: " + std::to_string(SecurityHelper::utf16Length(oldPassword)) +
                ", new pwd length: " + std::to_string(SecurityHelper::utf16Length(newPassword)));
    return false;
  }
  // The DPK goes in without derivation and the salt is read back from the record, so the DPK and
  // "jsonSalt" stay the same and only "iv" and "dpk" change. The record is read a second time
  // here.
  return Internal::_storeDPK(*this, *dpk, newPassword, Internal::_getSalt(*this).value_or(""), true, false);
}

}  // namespace qv

#pragma once
// One generic-password keychain item, found by a caller-chosen identifier, with a cached copy of its
// attributes and value.
//
// The item is searched by its identifier (kSecAttrGeneric) and access group alone; callers also set
// kSecAttrService to the identifier and kSecAttrAccount to a user id. Reads come from the cache;
// every change of an attribute or of the value is written through to the keychain at once. The cached
// value (kSecValueData) is text; in the keychain it is its UTF-8 bytes. A blank item has account,
// label, description and value all "" (never absent).
//
// Failures raise InternalInconsistencyException with one of the texts "Couldn't add the Keychain
// Item.", "Couldn't update the Keychain Item.", "Problem deleting current dictionary." or "Serious
// error, no matching item found in the keychain.\n"; a cached value that is not text raises
// InvalidArgumentException when it is written. A failed write leaves the new value in the cache and
// the old item in the keychain. A failed first search during construction is not reported: the
// wrapper starts blank.
//
// Make one wrapper per operation and use it on one thread; two wrappers with one identifier share the
// keychain item but not their caches. The keychain is the caller's (the app's keychain, handed down
// through the caller's Options); it must outlive the wrapper.

#include "platform/foundation/Value.h"
#include "platform/security/Keychain.h"

#include <optional>
#include <string>

namespace qv {

class KeychainItemUtil {
 public:
  // Builds the search for `identifier` (and `accessGroup` when given), then loads the stored item of
  // `keychain` into the cache or, when there is none, sets up a blank item carrying the identifier
  // (and group). Writes nothing. Raises as above when the item is found but its value cannot be read.
  KeychainItemUtil(Keychain& keychain, const std::string& identifier, const std::optional<std::string>& accessGroup);

  // Caches `value` under the attribute `key` and writes the item through, unless `value` is null
  // (nothing happens) or equal to the cached one (nothing is written).
  void setObject(const Value& value, const std::string& key);

  // setObject() for several attributes at once (an object: attribute key -> value), written through in
  // one add or update, so the keychain holds either the item with every one of them or, after a
  // failure (raised as setObject raises it), the item it held before. Null values are skipped; when
  // none differs from the cached one nothing is written.
  void setObjects(const Value& objectsByKey);

  // The cached value of `key`, or null when absent. Never touches the keychain.
  Value objectForKey(const std::string& key) const;

  // Deletes the stored item (an item that is not there is no failure) and blanks the cache; the
  // identifier stays, so a later setObject() adds a fresh item.
  void resetKeychainItem();

  // The keychain form of a cached-form dictionary: a copy with kSecClass generic password and the
  // text under kSecValueData replaced by its UTF-8 bytes.
  Value dictionaryToSecItemFormat(const Value& dictionaryToConvert) const;
  // The cached form of the attributes a search returned: reads the item's value and stores it as
  // text under kSecValueData.
  Value secItemFormatToDictionary(const Value& dictionaryToConvert) const;

  // Stores the cached item: updates the stored item when the search finds it, else adds it.
  void writeToKeychain();

  const Value& keychainItemData() const { return keychainItemData_; }
  void setKeychainItemData(Value data) { keychainItemData_ = std::move(data); }
  const Value& genericPasswordQuery() const { return genericPasswordQuery_; }
  void setGenericPasswordQuery(Value query) { genericPasswordQuery_ = std::move(query); }

 private:
  Keychain& keychain_;
  Value keychainItemData_;  // null until the first load or reset
  Value genericPasswordQuery_;
};

}  // namespace qv

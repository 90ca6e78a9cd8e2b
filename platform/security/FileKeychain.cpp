// FileKeychain: the items (search, add, update, delete). Opening is in FileKeychainOpen.cpp, the
// passcode in FileKeychainPasscode.cpp.

#include "platform/security/FileKeychain.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Text.h"
#include "platform/security/FileKeychainRecords.h"
#include "platform/security/KeychainAttributes.h"
#include "platform/security/PresenceCrypto.h"

#include <algorithm>
#include <array>

namespace qv {

namespace fs = std::filesystem;
using namespace keychain_rows;

// One search of copyMatching(), update() or remove(), parsed from its query.
struct KeychainSearch {
  // The query's text attributes (identity, other texts, protection class) as key and wanted value,
  // in query order; loadItems() turns some into SQL, matches() checks all of them.
  std::vector<std::pair<std::string, std::string>> criteria;
  bool returnData = false;
  bool returnAttributes = false;
  // False keeps only the first match by id (kSecMatchLimitOne or no limit given); true returns
  // every match as an array.
  bool all = false;
  // Allow unless the query names Fail or Skip: Skip hides protected items, Fail refuses them
  // without asking for the passcode.
  std::string ui = kSecUseAuthenticationUIAllow;
  // The reason handed to unlockPrivateKey() when a protected item is read.
  std::string prompt;
};

namespace {

// The text attributes besides identity, kept in the item's JSON attributes column and rendered
// back in this order.
constexpr std::array<const char*, 4> kOtherTextAttributes = {kSecAttrGeneric, kSecAttrLabel, kSecAttrDescription,
                                                             kSecAttrComment};

bool isIdentityAttribute(const std::string& key) {
  return key == kSecAttrService || key == kSecAttrAccount || key == kSecAttrAccessGroup;
}

bool isOtherTextAttribute(const std::string& key) {
  for (const char* k : kOtherTextAttributes)
    if (key == k) return true;
  return false;
}

// The five protection classes that add() and update() accept; any other value is errSecParam.
bool isProtectionClass(const std::string& p) {
  return p == kSecAttrAccessibleWhenUnlocked || p == kSecAttrAccessibleAfterFirstUnlock ||
         p == kSecAttrAccessibleWhenUnlockedThisDeviceOnly || p == kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly ||
         p == kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly;
}

// Only this class needs a stored passcode record when an item is added.
bool needsPasscode(const std::string& protection) { return protection == kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly; }

bool hasGenericPasswordClass(const Value& v) {
  auto it = v.find(kSecClass);
  return it != v.end() && it->is_string() && it->get<std::string>() == kSecClassGenericPassword;
}

Bytes bytesOf(const Value& binary) {
  const auto& b = binary.get_binary();
  return Bytes(std::vector<std::uint8_t>(b.begin(), b.end()));
}

Value binaryOf(const Bytes& bytes) { return Value::binary(bytes.data); }

}  // namespace

// ---------------------------------------------------------------------------------------------------

namespace {

// Accepts only known keys, each with its expected JSON type; one unknown key or wrong type rejects
// the whole query with errSecParam. kSecValueData is skipped, so a query may carry it without
// effect. For example, {class, service: "s", matchLimit: All} gives one criterion and all = true.
OSStatus parseSearchImpl(const Value& query, KeychainSearch& out) {
  if (!query.is_object() || !hasGenericPasswordClass(query)) return errSecParam;
  for (const auto& [key, value] : query.items()) {
    if (key == kSecClass || key == kSecValueData) continue;
    if (isIdentityAttribute(key) || isOtherTextAttribute(key) || key == kSecAttrAccessible) {
      if (!value.is_string()) return errSecParam;
      out.criteria.emplace_back(key, value.get<std::string>());
    } else if (key == kSecReturnData || key == kSecReturnAttributes) {
      if (!value.is_boolean()) return errSecParam;
      (key == kSecReturnData ? out.returnData : out.returnAttributes) = value.get<bool>();
    } else if (key == kSecMatchLimit) {
      if (!value.is_string()) return errSecParam;
      auto v = value.get<std::string>();
      if (v != kSecMatchLimitOne && v != kSecMatchLimitAll) return errSecParam;
      out.all = v == kSecMatchLimitAll;
    } else if (key == kSecUseAuthenticationUI) {
      if (!value.is_string()) return errSecParam;
      auto v = value.get<std::string>();
      if (v != kSecUseAuthenticationUIAllow && v != kSecUseAuthenticationUIFail && v != kSecUseAuthenticationUISkip)
        return errSecParam;
      out.ui = v;
    } else if (key == kSecUseOperationPrompt) {
      if (!value.is_string()) return errSecParam;
      out.prompt = value.get<std::string>();
    } else {
      return errSecParam;
    }
  }
  return errSecSuccess;
}

}  // namespace

FileKeychain::FileKeychain(fs::path folder) : FileKeychain(std::move(folder), Options{}) {}

FileKeychain::FileKeychain(fs::path folder, Options options) : folder_(std::move(folder)), options_(std::move(options)) {
  // Values below one are raised to one, so maximumAttempts 0 still allows one question and the
  // passcode derivation runs at least once.
  if (options_.maximumAttempts < 1) options_.maximumAttempts = 1;
  if (options_.passcodeIterations < 1) options_.passcodeIterations = 1;
  open();
}

// The rows that may match `search`, in the order they were added. The attributes that have an index
// (identity, identifier) narrow the rows inside the database, so a search reads its few candidates
// instead of every item; findItems() decides on each candidate.
bool FileKeychain::loadItems(const KeychainSearch& search, std::vector<Item>* items) {
  std::string sql(kSelectItemColumns);
  std::vector<const std::string*> wanted;
  // Only service, account, access group and generic go into SQL; labels, descriptions, comments
  // and the protection class are left to matches(). For {service: "s", account: "a", label: "L"}
  // the SQL ends "WHERE service = ? AND account = ? ORDER BY id;".
  for (const auto& [key, value] : search.criteria) {
    std::string_view column;
    if (key == kSecAttrService) column = "service";
    else if (key == kSecAttrAccount) column = "account";
    else if (key == kSecAttrAccessGroup) column = "accessGroup";
    else if (key == kSecAttrGeneric) column = kGenericOfItem;
    else continue;
    sql.append(wanted.empty() ? " WHERE " : " AND ").append(column).append(" = ?");
    // Pointers into search.criteria, which lives for the whole call; they are bound in the order
    // of their placeholders.
    wanted.push_back(&value);
  }
  sql += " ORDER BY id;";
  SqliteStatement st;
  if (SqliteStatus prepared = st.prepare(db_, sql); !prepared.ok()) return readSucceeded(prepared.code);
  // SQLite parameters count from 1, hence i + 1.
  for (std::size_t i = 0; i < wanted.size(); ++i) st.bindText(static_cast<int>(i) + 1, *wanted[i]);
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    Item item;
    item.id = st.columnInt64(0);
    item.service = textAt(st, 1);
    item.account = textAt(st, 2);
    item.accessGroup = textAt(st, 3);
    // An attributes column that does not parse as a JSON object becomes an empty object, so the
    // row still loads but fails any other-text criterion.
    if (!parseJSON(textAt(st, 4), &item.attributes) || !item.attributes.is_object()) item.attributes = Value::object();
    item.accessible = textAt(st, 5);
    item.isProtected = st.columnInt64(6) != 0;
    item.value = bytesAt(st, 7);
    items->push_back(std::move(item));
  }
  // The loop stops on the first step code that is not a row, and readSucceeded() judges that final
  // code, so an error in the middle of the read is reported.
  return readSucceeded(rc);
}

// Binds parameters 1 to 5 of an insert or update: the identity, the other texts and the protection class.
void bindItemTexts(SqliteStatement& st, const FileKeychain::Item& item) {
  // This order must match the column lists of both the INSERT in add() and the UPDATE in update().
  st.bindText(1, item.service);
  st.bindText(2, item.account);
  st.bindText(3, item.accessGroup);
  st.bindText(4, jsonText(item.attributes));
  st.bindText(5, item.accessible);
}

namespace {

bool matches(const KeychainSearch& search, const std::string& service, const std::string& account,
             const std::string& accessGroup, const std::string& accessible, const Value& attributes) {
  // Every criterion must hold; an attribute that is absent or not a string never matches. Generic,
  // already narrowed in SQL, is checked again here against the JSON.
  for (const auto& [key, wanted] : search.criteria) {
    if (key == kSecAttrService) {
      if (service != wanted) return false;
    } else if (key == kSecAttrAccount) {
      if (account != wanted) return false;
    } else if (key == kSecAttrAccessGroup) {
      if (accessGroup != wanted) return false;
    } else if (key == kSecAttrAccessible) {
      if (accessible != wanted) return false;
    } else {
      auto it = attributes.find(key);
      if (it == attributes.end() || !it->is_string() || it->get<std::string>() != wanted) return false;
    }
  }
  return true;
}

}  // namespace

bool FileKeychain::findItems(const KeychainSearch& search, std::vector<Item>* found) {
  std::vector<Item> items;
  // A failed read returns false and leaves found untouched; matching items are moved over in id
  // order.
  if (!loadItems(search, &items)) return false;
  for (auto& item : items)
    if (matches(search, item.service, item.account, item.accessGroup, item.accessible, item.attributes))
      found->push_back(std::move(item));
  return true;
}

Value FileKeychain::renderItem(const Item& item, bool withAttributes, bool withData, const Bytes* data) const {
  // Without attributes the result is the bare data, or null when data was not asked for; with
  // attributes it is an object, and the access group is included only when non-empty.
  if (!withAttributes) return withData && data ? binaryOf(*data) : Value(nullptr);
  Value v = Value::object();
  v[kSecAttrService] = item.service;
  v[kSecAttrAccount] = item.account;
  if (!item.accessGroup.empty()) v[kSecAttrAccessGroup] = item.accessGroup;
  for (const char* k : kOtherTextAttributes)
    if (item.attributes.contains(k)) v[k] = item.attributes[k];
  v[kSecAttrAccessible] = item.accessible;
  if (withData && data) v[kSecValueData] = binaryOf(*data);
  return v;
}

OSStatus FileKeychain::copyMatching(const Value& query, Value* result) {
  KeychainSearch search;
  if (OSStatus s = parseSearchImpl(query, search); s != errSecSuccess) return s;
  std::vector<Item> found;
  {
    std::lock_guard lock(mutex_);
    // mutex_ covers only reading the rows; unlocking and decrypting below run after it is
    // released.
    if (!isOpen() || !findItems(search, &found)) return errSecNotAvailable;
  }
  if (search.ui == kSecUseAuthenticationUISkip)
    std::erase_if(found, [](const Item& i) { return i.isProtected; });
  if (found.empty()) return errSecItemNotFound;
  // With limit one the lowest id left after the Skip filter is kept.
  if (!search.all) found.resize(1);

  // The passcode is asked for at most once per call, and only when a returned item is protected,
  // even if several are.
  bool anyProtected = std::any_of(found.begin(), found.end(), [](const Item& i) { return i.isProtected; });
  SecretBytes privateKey;
  if (anyProtected) {
    // Fail refuses before any prompt, even when returnData is false.
    if (search.ui == kSecUseAuthenticationUIFail) return errSecInteractionNotAllowed;
    switch (unlockPrivateKey(search.prompt, &privateKey)) {
      case PasscodeOutcome::Succeeded: break;
      case PasscodeOutcome::Cancelled: return errSecUserCanceled;
      case PasscodeOutcome::NotInteractive: return errSecInteractionNotAllowed;
      case PasscodeOutcome::Unavailable: return errSecNotAvailable;
      // Any other outcome, such as a wrong passcode, reports errSecAuthFailed.
      default: return errSecAuthFailed;
    }
  }
  Value rendered = Value::array();
  OSStatus status = errSecSuccess;
  for (auto& item : found) {
    Bytes data;
    if (item.isProtected) {
      // A protected item read without returnData is never opened: data stays empty and
      // renderItem() leaves it out.
      if (search.returnData) {
        auto opened = PresenceCrypto::openWith(privateKey, item.value);
        if (!opened) {
          DeviceLog::write("keychain: a protected item failed its integrity check");
          // One failed integrity check fails the whole call, and nothing is written to result.
          status = errSecDecode;
          break;
        }
        data = std::move(*opened);
      }
    } else {
      data = item.value;
    }
    rendered.push_back(renderItem(item, search.returnAttributes, search.returnData, &data));
    // Wipes this call's copy of the plaintext once it has been rendered.
    PresenceCrypto::erase(data);
  }
  if (status != errSecSuccess) return status;
  // With limit one the single element itself is returned, not an array.
  if (result) *result = search.all ? std::move(rendered) : std::move(rendered[0]);
  return errSecSuccess;
}

OSStatus FileKeychain::add(const Value& attributes, Value* result) {
  if (!attributes.is_object() || !hasGenericPasswordClass(attributes)) return errSecParam;
  Item item;
  Bytes plain;
  bool returnData = false, returnAttributes = false, userPresence = false, haveAccessible = false, haveControl = false;
  for (const auto& [key, value] : attributes.items()) {
    if (key == kSecClass) continue;
    if (isIdentityAttribute(key) || isOtherTextAttribute(key)) {
      if (!value.is_string()) return errSecParam;
      auto text = value.get<std::string>();
      if (key == kSecAttrService) item.service = text;
      else if (key == kSecAttrAccount) item.account = text;
      else if (key == kSecAttrAccessGroup) item.accessGroup = text;
      else item.attributes[key] = text;
    } else if (key == kSecAttrAccessible) {
      if (!value.is_string() || !isProtectionClass(value.get<std::string>())) return errSecParam;
      item.accessible = value.get<std::string>();
      haveAccessible = true;
    } else if (key == kSecAttrAccessControl) {
      // Access control must be an object with a protection-class string and non-negative integer
      // flags with no bit besides user presence. Flags 0 stores an unprotected item in that class;
      // flags equal to kSecAccessControlUserPresence make it protected.
      if (!value.is_object() || !value.contains("protection") || !value["protection"].is_string() ||
          !isProtectionClass(value["protection"].get<std::string>()) || !value.contains("flags") ||
          !value["flags"].is_number_integer() || value["flags"].get<std::int64_t>() < 0 ||
          (value["flags"].get<std::int64_t>() & ~static_cast<std::int64_t>(kSecAccessControlUserPresence)) != 0)
        return errSecParam;
      item.accessible = value["protection"].get<std::string>();
      userPresence = (value["flags"].get<std::int64_t>() & kSecAccessControlUserPresence) != 0;
      haveControl = true;
    } else if (key == kSecValueData) {
      if (!value.is_binary()) return errSecParam;
      plain = bytesOf(value);
    } else if (key == kSecReturnData || key == kSecReturnAttributes) {
      if (!value.is_boolean()) return errSecParam;
      (key == kSecReturnData ? returnData : returnAttributes) = value.get<bool>();
    } else {
      return errSecParam;
    }
  }
  // The protection class may come from kSecAttrAccessible or from the access control, not from
  // both.
  if (haveAccessible && haveControl) return errSecParam;
  item.isProtected = userPresence;

  std::lock_guard lock(mutex_);
  if (!isOpen()) return errSecNotAvailable;
  SqliteTransaction transaction = writeTransaction();
  if (!transaction.isOpen()) return errSecNotAvailable;
  // A protected item and the passcode class both need a stored passcode record; without one the
  // add fails with errSecNotAvailable. Only protected items are sealed to its public key.
  if (userPresence || needsPasscode(item.accessible)) {
    std::optional<PasscodeRecord> record;
    if (!loadPasscode(&record) || !record) return errSecNotAvailable;
    if (userPresence) {
      try {
        item.value = PresenceCrypto::sealTo(record->publicKey, plain);
      } catch (const std::exception&) {
        return errSecNotAvailable;
      }
    }
  }
  if (!userPresence) item.value = plain;

  SqliteStatement st;
  st.prepare(db_, "INSERT INTO items (service, account, accessGroup, attributes, accessible, protected, value)"
                  " VALUES (?, ?, ?, ?, ?, ?, ?);");
  bindItemTexts(st, item);
  st.bindInt64(6, item.isProtected ? 1 : 0);
  st.bindBlob(7, item.value.data);
  int rc = st.step();
  // A constraint failure on insert is reported as errSecDuplicateItem, and the transaction is left
  // uncommitted.
  if (rc == SQLITE_CONSTRAINT) return errSecDuplicateItem;
  if (rc != SQLITE_DONE) {
    DeviceLog::write("keychain: adding an item failed: " + db_.lastErrorMessage());
    return errSecNotAvailable;
  }
  if (!transaction.commit().ok()) return errSecNotAvailable;
  // The rendered result carries the plaintext, not the sealed value.
  if (result && (returnData || returnAttributes)) *result = renderItem(item, returnAttributes, returnData, &plain);
  PresenceCrypto::erase(plain);
  return errSecSuccess;
}

OSStatus FileKeychain::update(const Value& query, const Value& attributesToUpdate) {
  KeychainSearch search;
  if (OSStatus s = parseSearchImpl(query, search); s != errSecSuccess) return s;
  if (!attributesToUpdate.is_object()) return errSecParam;
  std::optional<Bytes> newValue;
  std::optional<std::string> newAccessible;
  // Every value is checked before any row is read; kSecClass and the return flags are not allowed
  // here and give errSecParam.
  for (const auto& [key, value] : attributesToUpdate.items()) {
    if (isIdentityAttribute(key) || isOtherTextAttribute(key)) {
      if (!value.is_string()) return errSecParam;
    } else if (key == kSecAttrAccessible) {
      if (!value.is_string() || !isProtectionClass(value.get<std::string>())) return errSecParam;
      newAccessible = value.get<std::string>();
    } else if (key == kSecValueData) {
      if (!value.is_binary()) return errSecParam;
      newValue = bytesOf(value);
    } else {
      return errSecParam;
    }
  }

  std::lock_guard lock(mutex_);
  if (!isOpen()) return errSecNotAvailable;
  SqliteTransaction transaction = writeTransaction();
  if (!transaction.isOpen()) return errSecNotAvailable;
  std::vector<Item> found;
  if (!findItems(search, &found)) return errSecNotAvailable;
  if (found.empty()) return errSecItemNotFound;
  std::optional<PasscodeRecord> record;
  for (auto& item : found) {
    for (const auto& [key, value] : attributesToUpdate.items()) {
      // The same changes go to every matching item, so renaming several items to one identity can
      // end in errSecDuplicateItem.
      if (key == kSecAttrService) item.service = value.get<std::string>();
      else if (key == kSecAttrAccount) item.account = value.get<std::string>();
      else if (key == kSecAttrAccessGroup) item.accessGroup = value.get<std::string>();
      else if (isOtherTextAttribute(key)) item.attributes[key] = value.get<std::string>();
    }
    if (newAccessible && *newAccessible != item.accessible) {
      // Moving into or out of the passcode class would dodge its rules; protection is fixed at add.
      if (item.isProtected || needsPasscode(item.accessible) || needsPasscode(*newAccessible)) return errSecParam;
      item.accessible = *newAccessible;
    }
    if (newValue) {
      if (item.isProtected) {
        // The passcode record is loaded at most once per call, and only when a protected item gets
        // a new value.
        if (!record && !loadPasscode(&record)) return errSecNotAvailable;
        if (!record) return errSecNotAvailable;
        try {
          item.value = PresenceCrypto::sealTo(record->publicKey, *newValue);
        } catch (const std::exception&) {
          return errSecNotAvailable;
        }
      } else {
        item.value = *newValue;
      }
    }
    SqliteStatement st;
    st.prepare(db_, "UPDATE items SET service = ?, account = ?, accessGroup = ?, attributes = ?, accessible = ?,"
                    " value = ? WHERE id = ?;");
    bindItemTexts(st, item);
    st.bindBlob(6, item.value.data);
    st.bindInt64(7, item.id);
    int rc = st.step();
    // Any failing row returns before commit, so no item of this call is stored changed.
    if (rc == SQLITE_CONSTRAINT) return errSecDuplicateItem;
    if (rc != SQLITE_DONE) {
      DeviceLog::write("keychain: updating an item failed: " + db_.lastErrorMessage());
      return errSecNotAvailable;
    }
  }
  if (newValue) PresenceCrypto::erase(*newValue);
  // Commit only after every matching row has been written.
  if (!transaction.commit().ok()) return errSecNotAvailable;
  return errSecSuccess;
}

OSStatus FileKeychain::remove(const Value& query) {
  KeychainSearch search;
  if (OSStatus s = parseSearchImpl(query, search); s != errSecSuccess) return s;
  std::lock_guard lock(mutex_);
  if (!isOpen()) return errSecNotAvailable;
  SqliteTransaction transaction = writeTransaction();
  if (!transaction.isOpen()) return errSecNotAvailable;
  std::vector<Item> found;
  if (!findItems(search, &found)) return errSecNotAvailable;
  int removed = 0;
  for (const auto& item : found) {
    SqliteStatement st;
    st.prepare(db_, "DELETE FROM items WHERE id = ?;");
    st.bindInt64(1, item.id);
    if (st.step() != SQLITE_DONE) {
      DeviceLog::write("keychain: deleting an item failed: " + db_.lastErrorMessage());
      return errSecNotAvailable;
    }
    ++removed;
  }
  // No match means errSecItemNotFound, returned without a commit since nothing was deleted.
  if (removed == 0) return errSecItemNotFound;
  if (!transaction.commit().ok()) return errSecNotAvailable;
  return errSecSuccess;
}

}  // namespace qv

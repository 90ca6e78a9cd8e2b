/*
 * Keeps the background sync's state: two keychain items hold the credentials, and user defaults
 * hold the start time, the running flag and the fetch status. All of it is reached through the
 * keychain and defaults of the Options, which the constructor checks for null. Saving credentials
 * first checks all three texts, then snapshots both items and writes them; when a write is
 * refused, it puts each item back or deletes it before rethrowing. Each defaults write or removal
 * is followed by a synchronise whose failure goes only to the device log. The date formatter turns
 * dates into local wall-clock texts with six fraction digits and parses only that exact shape
 * back, and a fixed table maps the store's error codes to texts.
 */
#include "backgroundsync/BackgroundSyncSettings.h"

#include "backgroundsync/KeychainItemUtil.h"
#include "common/DictionaryHelpers.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/LocalTime.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/KeychainAttributes.h"

#include <array>
#include <cmath>
#include <string_view>

namespace qv {

namespace {

constexpr char kUserIdKey[] = "userId";
constexpr char kDeviceKeyKey[] = "deviceKey";
constexpr char kEncryptedDeviceKeyKey[] = "encryptedDeviceKey";
// Stored and answered by loadBackroundFetchStatus when no status has been stored yet.
constexpr char kPendingStatus[] = "pending";

// ---- Credentials ---------------------------------------------------------------------------------

// The text stored under `key` (case-tolerant), or an InvalidArgumentException naming the key. The
// reason never quotes what was found: a wrong kind under "deviceKey" may still be the key.
const std::string& requiredText(const Value& credentials, const char* key) {
  const Value* found = stringForKey(credentials, key);
  if (found == nullptr) throw InvalidArgumentException(std::string("Sync credentials: \"") + key + "\" is missing");
  if (!found->is_string()) throw InvalidArgumentException(std::string("Sync credentials: \"") + key + "\" is not a text");
  // The reference points into `credentials`, so it must be copied before that value goes away;
  // saveSyncCredentials copies each one into a Value at once.
  return found->get_ref<const std::string&>();
}

// What one credential item held before a save, so that a save that fails half-way can put it back.
struct ItemState {
  const char* identifier;
  bool stored;  // a search found the item (a blank wrapper carries no service)
  Value account;
  Value value;
};

ItemState stateOf(Keychain& keychain, const char* identifier) {
  KeychainItemUtil item(keychain, identifier, std::nullopt);
  // Account and value are captured even when nothing was stored; restore uses them only when
  // `stored` is true.
  return {identifier, !item.objectForKey(kSecAttrService).is_null(), item.objectForKey(kSecAttrAccount),
          item.objectForKey(kSecValueData)};
}

// One add or update: the item holds the whole of its service, account and value, or what it held.
void writeItem(Keychain& keychain, const char* identifier, const Value& account, const Value& value) {
  KeychainItemUtil item(keychain, identifier, std::nullopt);
  // Service, account and value go in one setObjects call. Both credential items take the user id
  // as account, and loadSyncCredentials reads it back from the device-key item.
  item.setObjects(Value{{kSecAttrService, identifier}, {kSecAttrAccount, account}, {kSecValueData, value}});
}

// Best effort: a keychain that just refused a write may refuse this too. What cannot be put back is
// deleted instead, so a load answers nothing rather than a device key of one set with the encrypted
// key of another.
void restore(Keychain& keychain, const ItemState& before) {
  try {
    // An item that existed gets its old account and value written back; one that did not is
    // deleted, so a half-written new item does not survive.
    if (before.stored) {
      writeItem(keychain, before.identifier, before.account, before.value);
    } else {
      KeychainItemUtil(keychain, before.identifier, std::nullopt).resetKeychainItem();
    }
    return;
  } catch (const std::exception&) {
  }
  // Reached only when the first attempt threw: deleting is the fallback, so no item from a mixed
  // set remains.
  try {
    KeychainItemUtil(keychain, before.identifier, std::nullopt).resetKeychainItem();
  } catch (const std::exception&) {
    // Only the identifier is logged, never the account or value being restored.
    DeviceLog::write(std::string("Background sync: could not restore or delete the keychain item ") + before.identifier +
                     " after a failed save");
  }
}

void synchronizeDefaults(UserDefaults& defaults, const char* key) {
  // The change is already set in the defaults object; a failed synchronise is only logged, by key,
  // and never reaches the caller.
  if (!defaults.synchronize()) DeviceLog::write(std::string("Background sync: could not save the user default ") + key);
}

// ---- Dates ---------------------------------------------------------------------------------------

constexpr char kSecondsPattern[] = "yyyy-MM-dd'T'HH:mm:ss";
// dateFromString accepts only this exact length: 19 characters of date and time, a dot, and six
// fraction digits.
constexpr std::size_t kTextLength = 26;  // "yyyy-MM-ddTHH:mm:ss.SSSSSS"
// 9.0e12 seconds times this gives 9.0e18, just under the signed 64-bit limit of about 9.22e18, so
// the llround in stringFromDate cannot overflow.
constexpr long long kMicrosPerSecond = 1000000;
// Beyond this many seconds from 1970 a date in microseconds no longer fits 64 bits.
constexpr double kLargestMicrosecondSeconds = 9.0e12;

// The digits text[from, from + count) as a number; -1 when one of them is not an ASCII digit. The
// test is on the bytes themselves, so no locale can widen what counts as a digit.
long long digitsAt(std::string_view text, std::size_t from, std::size_t count) {
  long long n = 0;
  // There is no bounds check: every call in dateFromString stays within the 26 characters its
  // length check ensures.
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = text[i];
    // Returning -1 lets callers reject a non-digit through their range checks, since every valid
    // field is at least 0.
    if (c < '0' || c > '9') return -1;
    // At most six digits are read, so n stays far below overflow.
    n = n * 10 + (c - '0');
  }
  return n;
}

// ---- Error texts ---------------------------------------------------------------------------------

struct ErrorText {
  std::int64_t code;
  const char* text;
};

// Labels and the sentences of -50, -41, -6, -24, 0, 22 and 32 are the store's published texts and
// stay exactly as written, misspellings included.
constexpr std::array<ErrorText, 62> kErrorTexts = {{
    {-100, "UNKNOWN_FAILURE An unknown failure occurred in Kovalt."},
    {-75, "OS_SECURITY_FAILURE The operating system's security services failed."},
    {-50, "PERSISTENT_STORE_NOT_OPEN Kovalt is closed. Try calling the open method in the Kovalt class class first to "
          "enable access to the store."},
    {-48, "TRANSACTION_FAILURE_DURING_ROLLBACK The transaction could not be rolled back."},
    {-47, "TRANSACTION_FAILURE_DURING_REMOVE_COLLECTION A collection cannot be removed while a transaction is in "
          "progress."},
    {-46, "TRANSACTION_FAILURE_DURING_DESTROY Kovalt cannot be destroyed while a transaction is in progress."},
    {-45, "TRANSACTION_FAILURE_DURING_CLOSE_ALL Kovalt cannot be closed while a transaction is in progress."},
    {-44, "TRANSACTION_FAILURE_DURING_INIT Kovalt cannot be opened while a transaction is in progress."},
    {-43, "TRANSACTION_FAILURE The transaction failed."},
    {-42, "NO_TRANSACTION_IN_PROGRESS There is no transaction in progress to commit or roll back."},
    {-41, "TRANSACTION_IN_POGRESS Cannot start a new transaction while another transaction is in progress."},
    {-40, "FIPS_ENABLEMENT_FAILURE The FIPS-validated cryptography could not be enabled."},
    {-24, "KOV_ALT_FILE_INFO_ERROR Problem getting the file information from the file system."},
    {-23, "KOV_ALT_REPLACE_DOCUMENTS_FAILURE The documents could not be replaced."},
    {-22, "KOV_ALT_REMOVE_WITH_QUERIES_FAILURE The documents matching the queries could not be removed."},
    {-21, "KOV_ALT_STORE_DATA_PROTECTION_KEY_FAILURE The data protection key could not be stored."},
    {-20, "KOV_ALT_INVALID_JSON_STRUCTURE The JSON structure is not valid."},
    {-12, "INVALID_SEARCH_FIELD_TYPES The search fields have types that are not valid. Use string, integer, number or "
          "boolean."},
    {-11, "OPERATION_FAILED_ON_SPECIFIC_DOCUMENT The operation failed on one of the documents."},
    {-10, "ACCEPT_CONDITION_FAILED The accept function rejected the adapter's answer."},
    {-9, "OFFSET_WITHOUT_LIMIT An offset needs a limit."},
    {-8, "INVALID_LIMIT_OR_OFFSET The limit or the offset is not valid."},
    {-7, "INVALID_USERNAME The user name must be an alphanumeric text."},
    {-6, "USERNAME_MISMATCH_DETECTED To log out, a Kovalt user must call the closeAll method first. There can be only "
         "one user at a time."},
    {-5, "DESTROY_REMOVE_PERSISTENT_STORE_FAILED The store's files could not be removed while destroying Kovalt."},
    {-4, "DESTROY_REMOVE_KEYS_FAILED The store's keys could not be removed while destroying Kovalt."},
    {-3, "INVALID_KEY_ON_PROVISION The password does not open the collection."},
    {-2, "PROVISION_TABLE_SEARCH_FIELDS_MISMATCH The search fields do not match those the collection was created "
         "with."},
    {-1, "PERSISTENT_STORE_FAILURE The store could not be read or written."},
    {0, "SUCCESS In some cases, Kovalt native code returns 0 to indicate success."},
    {1, "BAD_PARAMETER_EXPECTED_INT An integer was expected."},
    {2, "BAD_PARAMETER_EXPECTED_STRING A text was expected."},
    {3, "BAD_PARAMETER_EXPECTED_FUNCTION A function was expected."},
    {4, "BAD_PARAMETER_EXPECTED_ALPHANUMERIC_STRING An alphanumeric text was expected."},
    {5, "BAD_PARAMETER_EXPECTED_OBJECT An object was expected."},
    {6, "BAD_PARAMETER_EXPECTED_SIMPLE_OBJECT A simple object was expected."},
    {7, "BAD_PARAMETER_EXPECTED_DOCUMENT A document was expected."},
    {8, "FAILED_TO_GET_UNPUSHED_DOCUMENTS_FROM_DB The documents not yet pushed could not be read from the store."},
    {9, "NO_ADAPTER_LINKED_TO_COLLECTION No adapter is linked to the collection."},
    {10, "BAD_PARAMETER_EXPECTED_DOCUMENT_OR_ARRAY_OF_DOCUMENTS A document or an array of documents was expected."},
    {11, "INVALID_PASSWORD_EXPECTED_ALPHANUMERIC_STRING_WITH_LENGTH_GREATER_THAN_ZERO The password must be an "
         "alphanumeric text of at least one character."},
    {12, "ADAPTER_FAILURE The adapter call failed."},
    {13, "BAD_PARAMETER_EXPECTED_DOCUMENT_OR_ID A document or a document id was expected."},
    {14, "CAN_NOT_REPLACE_DEFAULT_FUNCTIONS The collection's default functions cannot be replaced."},
    {15, "COULD_NOT_MARK_DOCUMENT_PUSHED The document could not be marked as pushed."},
    {16, "COULD_NOT_GET_SECURE_KEY The secure key could not be obtained."},
    {17, "FAILED_TO_LOAD_INITIAL_DATA_FROM_ADAPTER The initial data could not be loaded from the adapter."},
    {18, "FAILED_TO_LOAD_INITIAL_DATA_FROM_ADAPTER_INVALID_LOAD_OBJ The initial data could not be loaded from the "
         "adapter: the load object is not valid."},
    {19, "INVALID_KEY_IN_LOAD_OBJECT The load object holds a key that is not valid."},
    {20, "UNDEFINED_PUSH_OPERATION The push operation is not defined."},
    {21, "INVALID_ADD_INDEX_KEY The additional search field key is not valid."},
    {22, "INVALID_SEARCH_FIELD One of your search fields is invalid. Verify that none of the search fields that are "
         "passed in are _id,json,_deleted, or _operation."},
    {23, "ERROR_CLOSING_ALL Kovalt could not be closed."},
    {24, "ERROR_CHANGING_PASSWORD The password could not be changed."},
    {25, "ERROR_DURING_DESTROY Kovalt could not be destroyed."},
    {26, "ERROR_CLEARING_COLLECTION The collection could not be cleared."},
    {27, "INVALID_PARAMETER_FOR_FIND_BY_ID The document ids to find are not valid."},
    {28, "INVALID_SORT_OBJECT The sort object is not valid."},
    {29, "INVALID_FILTER_ARRAY The filter array is not valid."},
    {30, "BAD_PARAMETER_EXPECTED_ARRAY_OF_OBJECTS An array of objects was expected."},
    {31, "BAD_PARAMETER_EXPECTED_ARRAY_OF_CLEAN_DOCUMENTS An array of documents without local changes was expected."},
    {32, "BAD_PARAMETER_WRONG_SEARCH_CRITERIA: Validation error."},
}};

}  // namespace

// ---- SyncDateFormatter ---------------------------------------------------------------------------

std::string SyncDateFormatter::stringFromDate(Date date) const {
  const double unixSeconds = date.sinceUnix();
  // A NaN, an infinity or a date beyond 9.0e12 seconds either side of 1970 would overflow the
  // microsecond count. Such a date goes to LocalTime::format with the full pattern instead.
  if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > kLargestMicrosecondSeconds) {
    return LocalTime::format(date, kPattern);
  }
  // The nearest microsecond, not the fraction cut: a date parsed from a text lies a hair either side
  // of its microsecond (a double holds no decimal fraction exactly), and cutting would turn
  // ".123456" into ".123455" on its way back.
  const long long micros = std::llround(unixSeconds * static_cast<double>(kMicrosPerSecond));
  // Integer division truncates toward zero, so before 1970 the remainder is negative. For example,
  // -0.25 seconds gives micros -250000, seconds 0 and fraction -250000, which becomes seconds -1
  // and fraction 750000, and the text ends in ":59.750000".
  long long seconds = micros / kMicrosPerSecond;
  long long fraction = micros % kMicrosPerSecond;
  if (fraction < 0) {
    fraction += kMicrosPerSecond;
    --seconds;
  }
  // Only the whole seconds go through the local-zone formatter; the six fraction digits are
  // appended by hand.
  std::string text = LocalTime::format(Date::fromUnix(static_cast<double>(seconds)), kSecondsPattern);
  std::string digits = std::to_string(fraction);
  text += '.';
  // Left-pads to six digits: fraction 42 gives "42" plus four zeros, and the text ends in
  // ".000042".
  text.append(6 - digits.size(), '0');
  text += digits;
  return text;
}

std::optional<Date> SyncDateFormatter::dateFromString(const std::string& text) const {
  // Any text other than 26 characters fails here, which also keeps every index read below in
  // range.
  if (text.size() != kTextLength) return std::nullopt;
  // The positions of the fixed separators in "yyyy-MM-ddTHH:mm:ss.SSSSSS"; the digit runs between
  // them are read below.
  constexpr std::array<std::pair<std::size_t, char>, 6> kSeparators = {
      {{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}, {16, ':'}, {19, '.'}}};
  for (const auto& [at, separator] : kSeparators) {
    if (text[at] != separator) return std::nullopt;
  }
  const long long year = digitsAt(text, 0, 4);
  const long long month = digitsAt(text, 5, 2);
  const long long day = digitsAt(text, 8, 2);
  const long long hour = digitsAt(text, 11, 2);
  const long long minute = digitsAt(text, 14, 2);
  const long long second = digitsAt(text, 17, 2);
  const long long micros = digitsAt(text, 20, 6);
  // Because digitsAt answers -1 for a non-digit, these bounds reject bad bytes as well, and year
  // 0000 fails year < 1. The day limit of 31 is only coarse; the month's real length is checked
  // after conversion.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || micros < 0) {
    return std::nullopt;
  }
  // The whole seconds are converted first; the microseconds are added afterwards, so the
  // conversion deals only in whole fields.
  const Date whole = LocalTime::moment(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                                       static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second));
  // A day past the month's end, or a wall-clock time the local zone skips when its clocks go
  // forward, names no moment: the conversion carries it over into another time, which shows here.
  const LocalTime::Fields expected{year, static_cast<int>(month), static_cast<int>(day),
                                   static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second)};
  // For example, day 31 of a 30-day month converts to the first of the next month, so the fields
  // read back differ and the text is refused.
  if (LocalTime::fields(whole) != expected) return std::nullopt;
  // A fraction of 123456 adds 0.123456 seconds; stringFromDate rounds to the nearest microsecond,
  // so it gives the same digits back.
  return whole.addingSeconds(static_cast<double>(micros) / static_cast<double>(kMicrosPerSecond));
}

// ---- BackgroundSyncSettings ----------------------------------------------------------------------

BackgroundSyncSettings::BackgroundSyncSettings(Options options) : options_(std::move(options)) {
  // Both pointers are checked once here, so the members below dereference them with no further
  // checks.
  if (!options_.keychain) throw InvalidArgumentException("Background sync settings: Options.keychain is required");
  if (!options_.userDefaults) {
    throw InvalidArgumentException("Background sync settings: Options.userDefaults is required");
  }
}

void BackgroundSyncSettings::saveSyncCredentials(const Value& credentials) const {
  if (!credentials.is_object()) throw InvalidArgumentException("Sync credentials must be a dictionary");
  // All three are checked before the keychain is touched, so a bad set leaves the stored one whole.
  const Value userId = requiredText(credentials, kUserIdKey);
  const Value deviceKey = requiredText(credentials, kDeviceKeyKey);
  const Value encryptedDeviceKey = requiredText(credentials, kEncryptedDeviceKeyKey);

  Keychain& keychain = *options_.keychain;
  // The snapshots are taken before either write; if reading them throws, nothing has been written
  // yet.
  const ItemState deviceKeyBefore = stateOf(keychain, kDeviceKeyItem);
  const ItemState encryptedBefore = stateOf(keychain, kEncryptedDeviceKeyItem);
  try {
    // The device key goes first; if the second write fails, the first has already changed and must
    // be undone.
    writeItem(keychain, kDeviceKeyItem, userId, deviceKey);
    writeItem(keychain, kEncryptedDeviceKeyItem, userId, encryptedDeviceKey);
  } catch (const std::exception&) {
    // The two items are one set: never leave the device key of this save beside the encrypted key
    // of the last one.
    restore(keychain, deviceKeyBefore);
    // Each restore swallows its own std::exception, so both are attempted, and the rethrow carries
    // the write's original exception.
    restore(keychain, encryptedBefore);
    throw;
  }
}

std::optional<Value> BackgroundSyncSettings::loadSyncCredentials() const {
  KeychainItemUtil deviceKeyItem(*options_.keychain, kDeviceKeyItem, std::nullopt);
  // Each wrapper gets its service set to its own identifier before reading, the same service that
  // writeItem stores.
  deviceKeyItem.setObject(kDeviceKeyItem, kSecAttrService);
  KeychainItemUtil encryptedItem(*options_.keychain, kEncryptedDeviceKeyItem, std::nullopt);
  encryptedItem.setObject(kEncryptedDeviceKeyItem, kSecAttrService);

  const Value userId = deviceKeyItem.objectForKey(kSecAttrAccount);
  const Value deviceKey = deviceKeyItem.objectForKey(kSecValueData);
  const Value encryptedDeviceKey = encryptedItem.objectForKey(kSecValueData);
  // An absent value reads as a non-string, and an empty text counts as absent too, so a blank item
  // left by an earlier load gives nullopt.
  const auto present = [](const Value& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); };
  if (!present(userId) || !present(deviceKey) || !present(encryptedDeviceKey)) return std::nullopt;
  Value credentials = Value::object();
  // The user id comes only from the device-key item.
  credentials[kUserIdKey] = userId;
  credentials[kDeviceKeyKey] = deviceKey;
  credentials[kEncryptedDeviceKeyKey] = encryptedDeviceKey;
  return credentials;
}

void BackgroundSyncSettings::clearSyncCredentials() const {
  // The two deletions run in order; if the first throws, the second is not attempted.
  KeychainItemUtil(*options_.keychain, kDeviceKeyItem, std::nullopt).resetKeychainItem();
  KeychainItemUtil(*options_.keychain, kEncryptedDeviceKeyItem, std::nullopt).resetKeychainItem();
}

void BackgroundSyncSettings::saveSyncStartTime(Date date) const {
  UserDefaults& defaults = *options_.userDefaults;
  defaults.setDate(kSyncStartTimeKey, date);
  // Every save and clear of the defaults in this class ends with a synchronise of the same key.
  synchronizeDefaults(defaults, kSyncStartTimeKey);
}

Date BackgroundSyncSettings::loadSyncStartTime() const {
  // A missing or non-date value falls back to the fixed reference date, not to the current time.
  return options_.userDefaults->dateForKey(kSyncStartTimeKey).value_or(Date::reference());
}

void BackgroundSyncSettings::clearSyncStartTime() const {
  UserDefaults& defaults = *options_.userDefaults;
  defaults.removeObjectForKey(kSyncStartTimeKey);
  synchronizeDefaults(defaults, kSyncStartTimeKey);
}

void BackgroundSyncSettings::saveSyncRunningFlag(bool running) const {
  UserDefaults& defaults = *options_.userDefaults;
  defaults.setBool(kRunningFlagKey, running);
  synchronizeDefaults(defaults, kRunningFlagKey);
}

bool BackgroundSyncSettings::loadSyncRunningFlag() const { return options_.userDefaults->boolForKey(kRunningFlagKey); }

void BackgroundSyncSettings::clearSyncRunningFlag() const {
  UserDefaults& defaults = *options_.userDefaults;
  defaults.removeObjectForKey(kRunningFlagKey);
  synchronizeDefaults(defaults, kRunningFlagKey);
}

void BackgroundSyncSettings::saveBackroundFetchStatus(const std::string& status) const {
  UserDefaults& defaults = *options_.userDefaults;
  defaults.setString(kFetchStatusKey, status);
  synchronizeDefaults(defaults, kFetchStatusKey);
}

std::string BackgroundSyncSettings::loadBackroundFetchStatus() const {
  UserDefaults& defaults = *options_.userDefaults;
  // A stored status is answered as it is, without checking it against "pending" or "running".
  if (auto status = defaults.stringForKey(kFetchStatusKey)) return *status;
  // When nothing is stored, this load writes "pending" and synchronises it, so the next load finds
  // a stored value.
  defaults.setString(kFetchStatusKey, kPendingStatus);
  synchronizeDefaults(defaults, kFetchStatusKey);
  return kPendingStatus;
}

const SyncDateFormatter& BackgroundSyncSettings::syncDataFormatter() {
  // A function-local static is built once, on the first call, and the language makes that
  // initialisation thread-safe.
  static const SyncDateFormatter formatter;
  return formatter;
}

std::string BackgroundSyncSettings::KovaltErrorForErrorCode(std::int64_t code) {
  // A linear scan over the 62 rows; each code appears once, so the first match is the only one.
  for (const ErrorText& row : kErrorTexts) {
    if (row.code == code) return row.text;
  }
  // An unlisted code such as 99 gives the fallback text ending in "error code 99.".
  return "Unknown Kovalt error code " + std::to_string(code) + ".";
}

}  // namespace qv

#pragma once
// What the background sync keeps between calls and between launches: the sync credentials (two
// keychain items), the sync start time, the running flag and the background-fetch status (user
// defaults), the shared formatter of the sync's date texts, and the user texts of the document
// store's error codes.
//
// Keychain items (generic passwords through KeychainItemUtil, one per identifier whatever the user):
//   "com.zelmora.backgroundsync.backgroundsyncadapter.DK"   account: the sync user id, value: the device key
//   "com.zelmora.backgroundsync.backgroundsyncadapter.EDK"  account: the sync user id, value: the encrypted device key
// User defaults (UserDefaults::standard(); every write and removal is synchronised at once):
//   "BackgroundSyncAdapter.syncStartTime"         date, the start time and the hold-off marker
//   "BackgroundSyncAdapter.backgroundSync"        boolean, a sync run is in progress
//   "BackgroundSyncAdapter.backgroundFetchStatus" text, "pending" or "running"
//
// The device key and the encrypted device key are secrets: they never reach a log line, an error
// text or an exception reason.
//
// Failures: keychain failures raise the wrapper's exception (KeychainItemUtil.h);
// saveSyncCredentials raises InvalidArgumentException, before touching the keychain, when one of
// the three values is missing or not a text (the reason names the key, never a value). User-default
// operations report no failure.
//
// Threads: the main thread (plug-in actions, the wait timer, the client's callbacks).

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// The sync's date texts: pattern "yyyy-MM-dd'T'HH:mm:ss.SSSSSS", Gregorian calendar, ASCII digits,
// the local time zone, whatever the locale. "0001-01-01T00:00:00.000000" stands for never.
class SyncDateFormatter {
 public:
  std::string stringFromDate(Date date) const;
  // nullopt for any text not exactly of the pattern (strict: lengths, separators, digits, ranges).
  std::optional<Date> dateFromString(const std::string& text) const;
  static constexpr const char* kPattern = "yyyy-MM-dd'T'HH:mm:ss.SSSSSS";
};

class BackgroundSyncSettings {
 public:
  static constexpr const char* kDeviceKeyItem = "com.zelmora.backgroundsync.backgroundsyncadapter.DK";
  static constexpr const char* kEncryptedDeviceKeyItem = "com.zelmora.backgroundsync.backgroundsyncadapter.EDK";
  static constexpr const char* kSyncStartTimeKey = "BackgroundSyncAdapter.syncStartTime";
  static constexpr const char* kRunningFlagKey = "BackgroundSyncAdapter.backgroundSync";
  static constexpr const char* kFetchStatusKey = "BackgroundSyncAdapter.backgroundFetchStatus";

  // Writes both items from {"userId", "deviceKey", "encryptedDeviceKey"} (keys read case-tolerantly).
  static void saveSyncCredentials(const Value& credentials);
  // {"userId", "deviceKey", "encryptedDeviceKey"} when all three are stored and not empty, else
  // nullopt. Leaves two blank items behind when none were stored.
  static std::optional<Value> loadSyncCredentials();
  // Deletes both items.
  static void clearSyncCredentials();

  static void saveSyncStartTime(Date date);
  // The stored date, or the reference date 2001-01-01 00:00:00 UTC when absent or not a date.
  static Date loadSyncStartTime();
  static void clearSyncStartTime();

  static void saveSyncRunningFlag(bool running);
  static bool loadSyncRunningFlag();  // false when absent
  static void clearSyncRunningFlag();

  static void saveBackroundFetchStatus(const std::string& status);
  // The stored text; when absent, stores "pending" and answers it.
  static std::string loadBackroundFetchStatus();

  static const SyncDateFormatter& syncDataFormatter();

  // "<LABEL> <sentence>" for each of the store's error codes; "Unknown Kovalt error code <n>." else.
  static std::string KovaltErrorForErrorCode(std::int64_t code);
};

}  // namespace qv

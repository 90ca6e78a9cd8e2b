#pragma once
// What the background sync keeps between calls and between launches: the sync credentials (two
// keychain items), the sync start time, the running flag and the background-fetch status (user
// defaults), the shared formatter of the sync's date texts, and the user texts of the document
// store's error codes.
//
// Keychain items (generic passwords through KeychainItemUtil, one per identifier whatever the user):
//   "com.zelmora.backgroundsync.backgroundsyncadapter.DK"   account: the sync user id, value: the device key
//   "com.zelmora.backgroundsync.backgroundsyncadapter.EDK"  account: the sync user id, value: the encrypted device key
// User defaults (the app's, from Options; every write and removal is synchronised at once):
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
// operations report no failure to the caller; a write the defaults could not save to their file is
// reported on the device log (by key, never by value).
//
// A settings object works on the keychain and user defaults of its Options: each caller (the plug-in,
// the wait, the sync run) builds one from its own Options, so two app instances in one process keep
// their settings apart. The constants, the date formatter and the error texts hold no state and are
// the class's own.
//
// Threads: the main thread (plug-in actions, the wait timer, the client's callbacks).

#include "platform/foundation/Date.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/security/Keychain.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv {

// The sync's date texts: pattern "yyyy-MM-dd'T'HH:mm:ss.SSSSSS", Gregorian calendar, ASCII digits,
// the local time zone (TZ, read again on every call), whatever the locale: nothing here consults the
// C library's locale. "0001-01-01T00:00:00.000000" stands for never. Stateless: any thread.
class SyncDateFormatter {
 public:
  // The local wall-clock time of `date` to the nearest microsecond (so a date parsed from a text
  // gives that text back). A date that is not finite, or too far from 1970 to count in microseconds
  // (about 285,000 years), is formatted as LocalTime::format() formats it.
  std::string stringFromDate(Date date) const;
  // The moment the local wall clock shows `text`, for years 0001 to 9999. nullopt for any text not
  // exactly of the pattern: another length, separator or fraction width, a byte that is not an
  // ASCII digit where a digit belongs, a field out of its range (month 1-12, the month's days,
  // hour 0-23, minute 0-59, second 0-59), or a wall-clock time the zone skips when its clocks go
  // forward. A time that occurs twice when clocks go back gives either moment.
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

  struct Options {
    // The app's keychain, where the credential items live; required.
    std::shared_ptr<Keychain> keychain;
    // The app's user defaults, where the start time, the running flag and the fetch status live;
    // required.
    std::shared_ptr<UserDefaults> userDefaults;
  };

  // Keeps both parts (copies share them). Raises InvalidArgumentException, naming the member, when
  // one of them is null.
  explicit BackgroundSyncSettings(Options options);

  // Writes both items from {"userId", "deviceKey", "encryptedDeviceKey"} (keys read case-tolerantly,
  // their first letter in either case; empty texts are stored as they are). Only values that differ
  // from the stored ones are written. Raises InvalidArgumentException, writing nothing, when
  // `credentials` is not a dictionary or a value is missing or not a text. When the keychain
  // refuses a write, both items are put back as they were before the call (or deleted when that
  // too fails, so that a device key never stands beside the encrypted key of another set), then
  // the wrapper's exception is raised.
  void saveSyncCredentials(const Value& credentials) const;
  // {"userId", "deviceKey", "encryptedDeviceKey"} when all three are stored and not empty, else
  // nullopt. Leaves two blank items behind when none were stored. The user id is the device-key
  // item's account; the encrypted-key item's account is not compared. Raises on keychain failure.
  std::optional<Value> loadSyncCredentials() const;
  // Deletes both items (an item not stored is no failure). Raises on keychain failure.
  void clearSyncCredentials() const;

  void saveSyncStartTime(Date date) const;
  // The stored date, or the reference date 2001-01-01 00:00:00 UTC when absent or not a date.
  Date loadSyncStartTime() const;
  void clearSyncStartTime() const;

  void saveSyncRunningFlag(bool running) const;
  bool loadSyncRunningFlag() const;  // false when absent
  void clearSyncRunningFlag() const;

  void saveBackroundFetchStatus(const std::string& status) const;
  // The stored text (a stored number or boolean answers as its text, as UserDefaults::stringForKey
  // does); when absent, or stored as a date, bytes, array or dictionary, stores "pending" and
  // answers it.
  std::string loadBackroundFetchStatus() const;

  // The one formatter of the process, made on first use.
  static const SyncDateFormatter& syncDataFormatter();

  // "<LABEL> <sentence>" for each of the store's error codes; "Unknown Kovalt error code <n>." else.
  static std::string KovaltErrorForErrorCode(std::int64_t code);

 private:
  Options options_;
};

}  // namespace qv

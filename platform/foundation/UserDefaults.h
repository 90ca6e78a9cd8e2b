#pragma once
// Persistent key-value preferences of the app (the stand-in for the system's user defaults).
//
// Values keep their kind across a restart: bool, integer, double, text, Date, Bytes, array and
// dictionary stay apart. The store is one JSON file under Library/Preferences of the app home,
// rewritten atomically (temporary file + rename) on every change. A file that cannot be read is
// reported on the device log and moved aside as "<name>.corrupt-<unix time>", never silently emptied.

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace qv {

// One stored object: a JSON value (bool, integer, double, text, array, dictionary), a date or bytes.
using DefaultsObject = std::variant<Value, Date, Bytes>;

// Any thread may call any member; each call holds the object's lock while it reads or writes.
class UserDefaults {
 public:
  // The app's defaults, in <Library>/Preferences/<bundle identifier>.json. Created on first use.
  static UserDefaults& standard();
  // Drops the shared instance so the next standard() reads the file again (tests of persistence).
  static void resetStandard();

  // Defaults kept in `file` (created on the first write).
  explicit UserDefaults(std::filesystem::path file);

  // Whole objects. objectForKey answers nullopt for an absent key.
  std::optional<DefaultsObject> objectForKey(const std::string& key) const;
  // Stores `object` under `key` (a null Value removes the key, as storing nil does) and rewrites the
  // file. Returns true when the object was taken. Returns false, and changes nothing in memory or on
  // disk, when the object could never be written to the file: a key or text that is not valid
  // UTF-8, a NaN or infinite number inside an array or dictionary (a bare NaN or infinite double is
  // kept), a Date that is not a finite moment, or arrays and dictionaries nested deeper than the
  // file can hold (kMaxValueDepth less the file's own three levels). The refusal and its reason
  // (never the value) go to the device log. Whether the file was written is synchronize()'s answer.
  // The typed setters below are setObject() with the matching kind, and answer as it does.
  bool setObject(const std::string& key, DefaultsObject object);
  void removeObjectForKey(const std::string& key);

  // Typed access as the system answers it: absent or unconvertible keys give false / 0 / 0.0 /
  // nullopt. boolForKey answers true for a true boolean, a non-zero number and the texts "YES",
  // "yes", "true", "1" (case-insensitive first letter Y/T or a non-zero integer).
  bool boolForKey(const std::string& key) const;
  std::int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  std::optional<Date> dateForKey(const std::string& key) const;
  std::optional<Bytes> dataForKey(const std::string& key) const;
  std::optional<Value> valueForKey(const std::string& key) const;  // JSON kinds only

  bool setBool(const std::string& key, bool v) { return setObject(key, Value(v)); }
  bool setInteger(const std::string& key, std::int64_t v) { return setObject(key, Value(v)); }
  bool setDouble(const std::string& key, double v) { return setObject(key, Value(v)); }
  bool setString(const std::string& key, const std::string& v) { return setObject(key, Value(v)); }
  bool setDate(const std::string& key, Date v) { return setObject(key, v); }
  bool setData(const std::string& key, Bytes v) { return setObject(key, std::move(v)); }
  bool setValue(const std::string& key, Value v) { return setObject(key, std::move(v)); }

  // Every key present.
  std::vector<std::string> keys() const;

  // Writes are synchronous already; kept for callers that ask for it. Returns false when the last
  // write of the file failed (folder or file not writable, disk full), true again once a later
  // change is written. The in-memory state is kept either way.
  bool synchronize() const;

 private:
  void load();
  void save();  // with mutex_ held

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, DefaultsObject> values_;
  bool lastWriteOk_ = true;
};

}  // namespace qv

#pragma once
// Persistent key-value preferences of the app (the stand-in for the system's user defaults).
//
// Values keep their kind across a restart: bool, integer, double, text, Date, Bytes, array and
// dictionary stay apart. The store is one JSON file under Library/Preferences of the app home,
// rewritten atomically (temporary file + rename) on every change but setObjectInMemory()'s.
//
// A file that exists is never taken for a missing one (fileState() tells them apart), and the file is
// never reached through a symbolic link:
//   - a damaged file (not the store's JSON) is reported on the device log and moved aside as
//     "<name>.corrupt-<unix time>"; the store starts empty and its changes make a new file;
//   - a file that cannot be read (permissions, an I/O error, not a regular file), a symbolic link in
//     its place (dangling or not), or a damaged file that cannot be moved aside, is reported and left
//     where it is, untouched: the store starts empty and refuses every change for the life of the
//     object, so nothing ever writes over it or through it.
// The temporary file of a rewrite ("<name>.tmp") is never written through a symbolic link either: a link
// there fails the write (reported, left as it is).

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
  // The app's defaults, in <Library>/Preferences/<bundle identifier>.json, read on the first call and
  // kept for the life of the process. Only the app's environment (app/AppEnvironment) asks for them;
  // services take their defaults from their Options, and tests build their own on a file.
  static UserDefaults& standard();

  // The file of standard(): <Library>/Preferences/<bundle identifier>.json of the app home, its folders
  // made owner-only when missing. Throws std::filesystem::filesystem_error when a folder cannot be made
  // or a symbolic link stands in the place of one (AppFolders::ensureDirectory). Any thread.
  static std::filesystem::path standardFile();

  // Defaults kept in `file` (created on the first write).
  explicit UserDefaults(std::filesystem::path file);

  // How the file stood when this object read it.
  enum class FileState {
    kNone,        // no file, and no damaged one set aside beside it: this home never had preferences
    kRead,        // the file was read whole
    kSetAside,    // the file, now or at an earlier start, was damaged and lies beside it as
                  // "<name>.corrupt-<unix time>"; the store started empty
    kUnreadable,  // the file could not be read, is a symbolic link, or was damaged and could not be
                  // moved aside: it is kept as it is, the store is empty and refuses every change
  };
  FileState fileState() const { return fileState_; }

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
  // While the file is kUnreadable every object is refused (false, device log) and nothing changes.
  bool setObject(const std::string& key, DefaultsObject object);
  void removeObjectForKey(const std::string& key);
  // setObject() without the write, for a value whose loss costs nothing because it says only what
  // the key's absence says already (a starting value that a missing key stands for as well). The
  // file takes it with the next change that is written, whoever makes it; until then a restart reads
  // the key as the file has it. Answers and refuses as setObject() does; synchronize() does not
  // write it.
  bool setObjectInMemory(const std::string& key, DefaultsObject object);

  // For callers that must answer whether a change was kept: stores `object` under `key` (a null
  // Value removes the key) and writes the file at once. Answers nullopt when the change is in the
  // file (removing a key that is not there writes nothing and succeeds). Otherwise answers why not,
  // and the change is undone in memory, so that what the store answers is what a restart reads:
  // the object could never be saved (setObject's refusals), the file could not be written (the
  // system's reason, e.g. "No space left on device"), or the file is kUnreadable. The reason holds
  // no value and no path; the device log has the path.
  std::optional<std::string> saveObject(const std::string& key, DefaultsObject object);
  std::optional<std::string> saveRemoval(const std::string& key);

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
  // change is written; always false while the file is kUnreadable. The in-memory state of setObject
  // and removeObjectForKey is kept either way.
  bool synchronize() const;

 private:
  void load();
  // setObject(), writing the file when `write` is set.
  bool change(const std::string& key, DefaultsObject object, bool write);
  // Writes values_ to the file, with mutex_ held. Answers nullopt on success, else why not.
  std::optional<std::string> save();
  // Why no change may be made (the file is kUnreadable), or nullopt. With mutex_ held.
  std::optional<std::string> refusesChanges() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, DefaultsObject> values_;
  FileState fileState_ = FileState::kNone;
  bool lastWriteOk_ = true;
};

}  // namespace qv

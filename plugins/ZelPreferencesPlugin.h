#pragma once
// The web content's small persistent key/value store over the user defaults.
//
// Every action takes its options as argument 0, a dictionary; a call without arguments stands for
// {"_key": "_value"}, which names no key. Each call is answered exactly once on its callback id, on
// the main thread, never with keep-callback:
//   write   {"key": text, "value": any}  stores the value under the key and saves it: status 1
//                                         without a message. Without "value" the entry is removed,
//                                         as storing nothing does.
//   read    {"key": text}                 status 1 with {key: stored value} when the key is present,
//                                         status 1 without a message when it is not.
//   remove  {"key": text}                 removes the entry (present or not) and saves: status 1.
// Every failure is answered with status 8 (JSON error) and {"error": reason}, and leaves the store
// untouched:
//   - options that are not a dictionary;
//   - "key" absent or not a text: kMissingKeyText;
//   - write or remove of a key the native code owns (Options::reservedKeys): kReservedKeyText. Such
//     keys can still be read;
//   - a value the user defaults cannot hold: JSON null, anywhere in it, or a value they refuse
//     (UserDefaults::setObject);
//   - read of a stored date or bytes, which have no JSON form;
//   - write or remove that the defaults could not save to their file (disk full, folder not
//     writable, a preferences file that could not be read and is kept as it is): kNotSavedText
//     followed by the reason. The change is undone in memory too, so a read answers what a restart
//     would find.
// Status 1 for write and remove means the change is in the file.

#include "platform/shell/Plugin.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {

class UserDefaults;

// User-defaults keys the native code owns: exact keys and key prefixes.
struct ReservedDefaultsKeys {
  std::set<std::string> keys;
  std::vector<std::string> prefixes;
  bool contains(const std::string& key) const;
};

class ZelPreferencesPlugin : public Plugin {
 public:
  static constexpr const char* kMissingKeyText = "Missing key.";
  static constexpr const char* kReservedKeyText = "Key is reserved.";
  // Begins the error of a change that was not saved; the reason follows.
  static constexpr const char* kNotSavedText = "The preference was not saved: ";

  struct Options {
    // The store: the app's user defaults; required.
    std::shared_ptr<UserDefaults> userDefaults;
    // Keys the web content may read but never write or remove.
    ReservedDefaultsKeys reservedKeys;
  };

  // There is no default: a preferences service made without its reserved keys would let the web
  // content overwrite the native code's state. Throws InvalidArgumentException without userDefaults.
  explicit ZelPreferencesPlugin(Options options);

  void write(const CommandRecord& command);
  void read(const CommandRecord& command);
  void remove(const CommandRecord& command);

 private:
  UserDefaults& defaults() const;

  Options options_;
};

}  // namespace qv

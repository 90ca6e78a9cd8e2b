#pragma once
// The keychain cache: small text values of the web content, one keychain item per entry key, each tied
// to a user. An entry is written, read back only for the user it was written for, and removed.
//
// Every entry is one generic-password item kept through KeychainItemUtil in the keychain of Options
// (the app's keychain):
//   identifier and service  "com.zelmora.cache.<key>"; a missing key is rendered "(null)", so that
//                           every call without a key shares the entry "com.zelmora.cache.(null)"
//   account                 the user
//   value                   the entry's text, stored as UTF-8
// The user is a namespace, not a protection: the item has no access control and is readable without
// the owner. A read for another user reveals nothing of the stored value; its answer names only the
// requested user.
//
// Options of every action: argument 0 when the call has any arguments, otherwise {"_key": "_value"}
// (under which every lookup finds nothing). Keys are looked up exactly: "user", "key", "value". A
// missing or null option counts as absent.
//
// Actions, each answered once through the command delegate on the call's callback id:
//   write   {"user", "key", "value"}: sets the service, the account to the user and the value, written
//           through in one change (one add, or one update of the stored item), so the entry is
//           stored whole or, when the write fails or the process dies in it, keeps what it held (a
//           new entry stays absent): never a new user without the new value, nor an empty value.
//           An absent user or value is left as it is (so a write without a value stores only the
//           blank item). Status 1 without a message.
//   read    {"user", "key"}: sets the service (which adds a blank item, account "" and value "", for a
//           key that has none yet), then compares the stored account with the user, exactly.
//           Equal: status 1 with {<key>: value}. Otherwise (another user, an absent user, a blank
//           item read for a user): status 8 {"error": "Unknown user <user>"}, "(null)" for an absent
//           user.
//   remove  {"key"}: deletes the entry's item (an entry that does not exist is no failure). Status 1
//           without a message.
//
// Failures: any exception inside an action is answered with status 8 and {"error": reason}: the
// wrapper's text for a keychain failure (the entry then keeps its stored state); "Options must be a
// dictionary" for options of another kind; "The <name> must be a text" for a user, key or value of
// another kind, refused before anything is written; "The entry key is missing" for a read without a
// key whose blank entry matches the user.
//
// Threads: the main thread; the plug-in keeps nothing between calls (one wrapper per action).

#include "platform/security/Keychain.h"
#include "platform/shell/CommandRecord.h"
#include "platform/shell/Plugin.h"

#include <memory>

namespace qv {

class ZelKeychainPlugin : public Plugin {
 public:
  // The identifier of every entry starts with this, then "." and the entry key.
  static constexpr const char* kIdentifierPrefix = "com.zelmora.cache";

  struct Options {
    // The app's keychain, where the entries live; required.
    std::shared_ptr<Keychain> keychain;
  };

  // Raises InvalidArgumentException, naming the member, when the keychain is missing.
  explicit ZelKeychainPlugin(Options options);

  void write(const CommandRecord& command);
  void read(const CommandRecord& command);
  void remove(const CommandRecord& command);

 private:
  Options options_;
};

}  // namespace qv

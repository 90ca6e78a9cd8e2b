#pragma once
// Reads every person of the device address book, after asking for access, and answers them as
// contact dictionaries: {"contacts": [...]}, sorted by contact id. People that the address book links
// together are folded into one unified contact that carries the linked records as well.
//
// The access check and its immediate refusals run on the calling thread (the main thread); once the
// user is asked, the load and the answer run on the address book's reply queue
// (AddressBook::replyQueue()), never on the caller's thread.

#include "platform/device/contacts/AddressBook.h"
#include "platform/foundation/Value.h"

#include <functional>

namespace qv {

class NativeContacts {
 public:
  // Called exactly once: success with {"contacts": [...]}, or failure with {"error": text}.
  using Callback = std::function<void(bool success, Value result)>;

  // The fixed refusals.
  static constexpr const char* kRestrictedText =
      "Authorization error: The app is not authorized to access address book data. The user cannot change "
      "this access, possibly due to restrictions such as parental controls.";
  static constexpr const char* kDeniedText =
      "Authorization error: The user explicitly denied access to address book data for this app.";
  static constexpr const char* kNotGrantedText =
      "Authorization error: User did not provide access to AddressBook database.";
  static constexpr const char* kNoAddressBookText = "Unable to initialize AddressBook framework.";

  // A reader over the address book that `addressBook` describes (folder, authorizer, limits). The
  // default options name the app home, which is made when missing: that throws
  // std::filesystem::filesystem_error when it cannot be made.
  explicit NativeContacts(AddressBook::Options addressBook = AddressBook::defaultOptions());

  // Restricted or denied access: calls `callback` at once, on this thread, with false and the fixed
  // text. Otherwise opens the address book (failing at once with "Critical error: <description>" when
  // it cannot be opened) and asks for access; the answer comes on the reply queue: granted, the load
  // below; not granted, false and kNotGrantedText. `options` is not used. Any thread; throws only
  // InvalidArgumentException for options without an authorizer, before anything is answered.
  void getContactList(const Value& options, Callback callback);

  // Reads every person of `addressBook` and calls `callback` with true and the rendered contacts. A
  // person linked to others is replaced by the unified contact of its linked people (id = minus the
  // sum of their ids), listed once per set of members however many of them lead to it; two groups
  // with equal sums are both listed. Called on the thread that may use `addressBook`.
  static void loadContactList(const Value& options, AddressBook& addressBook, const Callback& callback);

 private:
  AddressBook::Options addressBook_;
};

}  // namespace qv

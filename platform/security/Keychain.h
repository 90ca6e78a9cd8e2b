#pragma once
// The keychain: generic-password items addressed by service and account, and the device passcode that
// guards the protected ones.
//
// Items are Value dictionaries with the keys of KeychainAttributes.h. The four item operations follow
// one set of rules:
//
// Matching. Every item attribute named in a query (service, account, access group, generic, label,
//   description, comment, accessible) must be equal to the item's; an attribute the query leaves out
//   matches anything. Value data in a query is no search criterion and is ignored. kSecClass must be
//   kSecClassGenericPassword. A key this keychain does not know, or a value of the wrong kind,
//   answers errSecParam.
// Identity. Two items are the same item when service, account and access group are equal (a missing
//   one counts as ""). add() of an existing item, and update() that would make two items the same,
//   answer errSecDuplicateItem and change nothing.
// Return. copyMatching() finds the first item in creation order (kSecMatchLimitOne, the default) or
//   all of them (kSecMatchLimitAll). With kSecReturnData alone the result is the value data (a binary
//   Value); with kSecReturnAttributes it is a dictionary of the item's attributes (service, account,
//   accessible always; the other texts when set) plus kSecValueData when data was asked for too; with
//   neither it is null. With kSecMatchLimitAll the result is an array of those. No match:
//   errSecItemNotFound and *result untouched.
// Protection. An item added with an access control that has kSecAccessControlUserPresence is
//   protected: its value is sealed under a key that only the device passcode opens. Any search that
//   would return a protected item needs the owner: with kSecUseAuthenticationUIAllow the owner is asked
//   for the passcode (up to three times; kSecUseOperationPrompt is the reason shown); a dismissed
//   prompt answers errSecUserCanceled, three wrong passcodes errSecAuthFailed, no prompt available
//   errSecInteractionNotAllowed. With kSecUseAuthenticationUIFail the search answers
//   errSecInteractionNotAllowed without asking (so the caller learns that a protected item exists
//   without reading it); with kSecUseAuthenticationUISkip protected items are left out. Updating and
//   deleting a protected item does not read it and asks nobody.
// Lockout. Wrong passcodes are counted across processes; after five in a row passcode entry is locked
//   (passcodeLockoutSeconds()): while it is, every check of a passcode answers LockedOut without
//   looking at the passcode (a protected read errSecAuthFailed), and the right passcode resets the count.
// Passcode. Adding a protected item, or one accessible kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly,
//   without a passcode answers errSecNotAvailable. Removing the passcode deletes all such items.
//
// Every change is one transaction: after a crash an item is either as before or as after, never
// half-written. No value, passcode or key is ever logged.

#include "platform/security/SecurityStatus.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv {

// How a passcode change, removal or owner check came out.
enum class PasscodeOutcome {
  Succeeded,
  WrongPasscode,     // the current passcode given (or entered) was not the passcode
  NotSet,            // the operation needs a passcode and none is set
  AlreadySet,        // setPasscode() without the current passcode while one is set
  InvalidPasscode,   // the new passcode breaks the passcode rules (PasscodeRules)
  Cancelled,         // the owner dismissed the prompt
  NotInteractive,    // no prompt is available to ask the owner
  Unavailable,       // the keychain cannot be opened or written
  LockedOut          // too many wrong passcodes: none is checked until the delay has passed
                     // (passcodeState().lockedOutSeconds says how long)
};

// Where the passcode stands, for a caller that must know before it asks anyone for one.
struct PasscodeState {
  bool available = true;        // false: the keychain cannot be opened or read (nothing else holds)
  bool isSet = false;           // a passcode is set
  double lockedOutSeconds = 0;  // > 0: no passcode is checked for this many seconds more
};

// How long passcode entry is locked after `failures` consecutive wrong passcodes: nothing for the first
// four, then 1 minute after the fifth, 5 after the sixth, 15 after the seventh, 60 after each later one.
double passcodeLockoutSeconds(std::int64_t failures);

// The rules for a new passcode: 4 to 128 bytes of UTF-8 text, no control characters.
namespace PasscodeRules {
inline constexpr std::size_t kMinimumLength = 4;
inline constexpr std::size_t kMaximumLength = 128;
bool isAcceptable(const std::string& passcode);
}  // namespace PasscodeRules

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The app's keychain: a FileKeychain in <Library>/Keychains of the app home, opened on the first
  // call and asking the process-wide Authenticator; it stays open for the life of the process, and
  // its write-ahead log is folded into keychain.db when the process exits normally (FileKeychain.h). Only
  // the app's environment (app/AppEnvironment) asks for it; services take their keychain from their
  // Options, and tests build their own. Any thread.
  static std::shared_ptr<Keychain> sharedPointer();

  // Searches for items (rules above). On success stores the result in *result when result is not
  // null. Any thread; blocks while the owner is asked.
  virtual OSStatus copyMatching(const Value& query, Value* result) = 0;

  // Adds one item. `attributes` holds kSecClass, the item attributes, kSecValueData (bytes, empty
  // when absent) and at most one of kSecAttrAccessible (default kSecAttrAccessibleWhenUnlocked) and
  // kSecAttrAccessControl; kSecReturnData / kSecReturnAttributes make *result the added item as
  // copyMatching() would return it. Any thread.
  virtual OSStatus add(const Value& attributes, Value* result) = 0;

  // Changes every item that `query` matches (match limit and return keys are ignored) to carry
  // the attributes and value data in `attributesToUpdate`, which may hold item attributes,
  // kSecAttrAccessible (between the classes that need no passcode) and kSecValueData. A protected
  // item's new value is sealed like the old. errSecItemNotFound when nothing matches. Any thread.
  virtual OSStatus update(const Value& query, const Value& attributesToUpdate) = 0;

  // Deletes every item that `query` matches (whatever its match limit). errSecItemNotFound when
  // nothing matches. Any thread.
  virtual OSStatus remove(const Value& query) = 0;

  // --- The device passcode -------------------------------------------------------------------

  // True when a passcode is set. Any thread.
  virtual bool hasPasscode() = 0;

  // Whether the keychain can be used, whether a passcode is set and whether passcode entry is locked
  // out. Never asks anyone. This default answers from hasPasscode() for keychains without a lockout.
  // Any thread.
  virtual PasscodeState passcodeState() { return {true, hasPasscode(), 0}; }

  // Sets the passcode (when none is set, `current` must be nullopt) or changes it (`current` must be
  // the passcode; checking it counts towards the lockout, and LockedOut answers while locked out).
  // Protected items stay readable under the new passcode. Any thread.
  virtual PasscodeOutcome setPasscode(const std::optional<std::string>& current, const std::string& newPasscode) = 0;

  // Removes the passcode after checking `current` (counted towards the lockout; LockedOut while locked
  // out), deleting every protected item and every item of the "when passcode set" class in the same
  // transaction. *deletedItems (when not null) receives how many were deleted. Any thread.
  virtual PasscodeOutcome removePasscode(const std::string& current, int* deletedItems) = 0;

  // Asks the owner for the passcode through the authenticator (up to three times) and verifies it.
  // Succeeded only for the right passcode; NotSet when there is no passcode (nobody is asked);
  // LockedOut, after showing the authenticator the time left, while passcode entry is locked out or
  // as soon as a wrong passcode starts a lockout.
  // Any thread but the one that delivers the authenticator's answers; blocks until answered.
  virtual PasscodeOutcome authenticateOwner(const std::string& reason) = 0;
};

}  // namespace qv

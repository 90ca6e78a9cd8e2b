#pragma once
// The vocabulary of keychain queries and items: dictionary keys and their fixed values.
//
// A query or an item is a Value dictionary keyed by these names. Attribute values are texts;
// kSecValueData holds bytes as a binary Value (Value::binary), never as text, so that text and bytes
// cannot be confused; kSecReturn* take booleans; kSecAttrAccessControl takes the dictionary made by
// makeAccessControl(). keychainData() and keychainDataText() convert between text and value data.

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Item class. Only generic passwords exist in this keychain.
inline constexpr char kSecClass[] = "class";
inline constexpr char kSecClassGenericPassword[] = "genericPassword";

// Item attributes (texts). Generic passwords are told apart by service, account and access group;
// the others are free descriptive texts that can be searched on.
inline constexpr char kSecAttrService[] = "service";
inline constexpr char kSecAttrAccount[] = "account";
inline constexpr char kSecAttrAccessGroup[] = "accessGroup";
inline constexpr char kSecAttrGeneric[] = "generic";
inline constexpr char kSecAttrLabel[] = "label";
inline constexpr char kSecAttrDescription[] = "description";
inline constexpr char kSecAttrComment[] = "comment";

// When an item may be read. Items without a passcode protection are readable whenever the app runs;
// the "when passcode set" class needs a device passcode: adding such an item without one fails with
// errSecNotAvailable, and removing the passcode deletes every item of the class.
inline constexpr char kSecAttrAccessible[] = "accessible";
inline constexpr char kSecAttrAccessibleWhenUnlocked[] = "whenUnlocked";
inline constexpr char kSecAttrAccessibleAfterFirstUnlock[] = "afterFirstUnlock";
inline constexpr char kSecAttrAccessibleWhenUnlockedThisDeviceOnly[] = "whenUnlockedThisDeviceOnly";
inline constexpr char kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly[] = "afterFirstUnlockThisDeviceOnly";
inline constexpr char kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly[] = "whenPasscodeSetThisDeviceOnly";

// Access control of an item (add only): a protection class plus flags, made by makeAccessControl().
inline constexpr char kSecAttrAccessControl[] = "accessControl";

// The item's value: bytes (binary Value).
inline constexpr char kSecValueData[] = "valueData";

// What a search returns (booleans) and how many items (kSecMatchLimitOne, the default, or All).
inline constexpr char kSecReturnData[] = "returnData";
inline constexpr char kSecReturnAttributes[] = "returnAttributes";
inline constexpr char kSecMatchLimit[] = "matchLimit";
inline constexpr char kSecMatchLimitOne[] = "one";
inline constexpr char kSecMatchLimitAll[] = "all";

// Whether a search may ask the owner to authenticate for a protected item: Allow (the default)
// asks; Fail answers errSecInteractionNotAllowed instead; Skip leaves protected items out.
inline constexpr char kSecUseAuthenticationUI[] = "authenticationUI";
inline constexpr char kSecUseAuthenticationUIAllow[] = "allow";
inline constexpr char kSecUseAuthenticationUIFail[] = "fail";
inline constexpr char kSecUseAuthenticationUISkip[] = "skip";
// The reason shown to the owner when a search asks for authentication (a text).
inline constexpr char kSecUseOperationPrompt[] = "operationPrompt";

// Flags of an access control.
enum SecAccessControlCreateFlags : std::uint32_t {
  // Reading the item needs the owner to prove their presence (the device passcode).
  kSecAccessControlUserPresence = 1u << 0,
};

// An access control value for kSecAttrAccessControl. `protection` must be one of the
// kSecAttrAccessible values and `flags` a combination of SecAccessControlCreateFlags. On a bad
// protection or unknown flags it stores an error record (domain "NSOSStatusErrorDomain", code
// errSecParam) in *error when error is not null and returns nullopt.
std::optional<Value> makeAccessControl(std::string_view protection, std::uint32_t flags, Error* error);

// Value data of a text: its UTF-8 bytes as a binary Value.
Value keychainData(std::string_view text);
// The bytes of value data as text (UTF-8 taken as is); nullopt when `data` is not a binary Value.
std::optional<std::string> keychainDataText(const Value& data);

}  // namespace qv

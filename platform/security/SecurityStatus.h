#pragma once
// Result codes of the keychain, as every keychain call answers them. Callers compare against these
// names; the values are the ones stored records, peers and error texts use.

#include <cstdint>
#include <string>

namespace qv {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
// The owner dismissed the authentication prompt.
inline constexpr OSStatus errSecUserCanceled = -128;
// A query or attribute set that the keychain does not accept (unknown key, wrong value kind).
inline constexpr OSStatus errSecParam = -50;
// The keychain cannot serve: its files cannot be opened, or an item needs a passcode and none is set.
inline constexpr OSStatus errSecNotAvailable = -25291;
// The owner did not prove their presence (wrong passcode every time it was asked).
inline constexpr OSStatus errSecAuthFailed = -25293;
// An item with the same class, service, account and access group exists already.
inline constexpr OSStatus errSecDuplicateItem = -25299;
// No item matches the query.
inline constexpr OSStatus errSecItemNotFound = -25300;
// Reading the item needs the owner, and the query forbids asking.
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
// A stored value failed its integrity check and was not returned.
inline constexpr OSStatus errSecDecode = -26275;

// A short English description of a status ("The item was not found in the keychain."), for error
// texts and logs. Unknown codes give "Keychain error <code>.". Never throws.
std::string securityStatusMessage(OSStatus status);

}  // namespace qv

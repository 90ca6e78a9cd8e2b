/*
 * Maps keychain status codes to fixed English sentences for error texts and logs. A switch covers
 * each named code, and any other code falls back to a sentence carrying its number.
 */
#include "platform/security/SecurityStatus.h"

namespace qv {

std::string securityStatusMessage(OSStatus status) {
  switch (status) {
    case errSecSuccess: return "No error.";
    case errSecUserCanceled: return "The user cancelled the operation.";
    case errSecParam: return "One or more parameters passed to the keychain were not valid.";
    case errSecNotAvailable: return "The keychain is not available (or the item needs a device passcode).";
    case errSecAuthFailed: return "The user name or passcode you entered is not correct.";
    case errSecDuplicateItem: return "The specified item already exists in the keychain.";
    case errSecItemNotFound: return "The specified item could not be found in the keychain.";
    case errSecInteractionNotAllowed: return "User interaction is not allowed.";
    case errSecDecode: return "Unable to decode the provided data.";
    // Any code not listed above, positive or negative, is printed in decimal; for example, -34018
    // reads "Keychain error -34018.".
    default: return "Keychain error " + std::to_string(status) + ".";
  }
}

}  // namespace qv

#pragma once
// Local authentication: may the device owner be asked to prove their presence, and ask them.
//
// This device has no biometric hardware: the biometric policy always answers "not available"
// (LAError::BiometryNotAvailable, -6). Device-owner authentication asks for the passcode through the
// keychain's authenticator (Keychain::authenticateOwner), so it works only while a passcode is set.
//
// Replies of evaluatePolicy() arrive on a queue of local authentication's own, never on the caller's
// thread and never on the main thread; the prompt also waits there, so one evaluation at a time is in
// progress, as with a system prompt.

#include "platform/foundation/Error.h"
#include "platform/foundation/SerialQueue.h"
#include "platform/security/Keychain.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

enum class LAPolicy {
  DeviceOwnerAuthenticationWithBiometrics = 1,
  DeviceOwnerAuthentication = 2,
};

// Error records of local authentication: domain kLAErrorDomain, one of these codes, and a
// "NSLocalizedDescription" text in the user info.
inline constexpr char kLAErrorDomain[] = "LocalAuthenticationErrorDomain";
namespace LAError {
inline constexpr std::int64_t AuthenticationFailed = -1;  // wrong passcode every time it was asked, or locked out
inline constexpr std::int64_t UserCancel = -2;            // the owner dismissed the prompt
inline constexpr std::int64_t PasscodeNotSet = -5;        // no passcode is set
inline constexpr std::int64_t BiometryNotAvailable = -6;  // no biometric hardware
inline constexpr std::int64_t BiometryNotEnrolled = -7;   // hardware without an enrolled identity (never here)
inline constexpr std::int64_t InvalidContext = -10;       // the keychain behind the context cannot be used
inline constexpr std::int64_t NotInteractive = -1004;     // no prompt is attached to ask the owner
}  // namespace LAError

// The error record for a code, with its localized description.
Error makeLAError(std::int64_t code);

class LAContext {
 public:
  using Reply = std::function<void(bool success, const std::optional<Error>& error)>;

  // A context asking through `keychain`, the app's keychain; required (InvalidArgumentException when
  // null). Cheap; make one per question.
  explicit LAContext(std::shared_ptr<Keychain> keychain);

  // Whether `policy` can be evaluated now. On NO stores the reason in *error when error is not null:
  // BiometryNotAvailable for the biometric policy, PasscodeNotSet for device-owner authentication
  // without a passcode. Any thread; never prompts.
  bool canEvaluatePolicy(LAPolicy policy, Error* error) const;

  // Evaluates `policy`, asking the owner for the passcode when it is device-owner authentication
  // and one is set, and calls `reply` exactly once on replyQueue() with YES and no error, or NO and
  // the reason (codes above). Returns at once. `localizedReason` is shown to the owner and must be a
  // non-empty text: an empty one throws InvalidArgumentException here, before anything is asked.
  void evaluatePolicy(LAPolicy policy, const std::string& localizedReason, Reply reply);

  // The queue that runs prompts and replies; created on first use, lives for the whole process.
  static SerialQueue& replyQueue();

 private:
  std::shared_ptr<Keychain> keychain_;
};

}  // namespace qv

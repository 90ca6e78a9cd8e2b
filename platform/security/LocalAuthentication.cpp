/*
 * Maps local-authentication codes to error records and answers policy questions from the
 * keychain's passcode state and its owner authenticator. canEvaluatePolicy answers at once without
 * prompting. evaluatePolicy checks the reason, then posts the prompt and the reply onto one serial
 * queue for the whole process, turning each PasscodeOutcome into an LAError code through
 * makeLAError. In both paths the biometric policy is answered without touching the keychain.
 */
#include "platform/security/LocalAuthentication.h"

namespace qv {

Error makeLAError(std::int64_t code) {
  std::string text;
  switch (code) {
    case LAError::AuthenticationFailed: text = "Authentication was not successful: the passcode was not correct."; break;
    case LAError::UserCancel: text = "Authentication was cancelled by the user."; break;
    case LAError::PasscodeNotSet: text = "Authentication could not start because the passcode is not set on the device."; break;
    case LAError::BiometryNotAvailable: text = "Biometry is not available on this device."; break;
    case LAError::BiometryNotEnrolled: text = "No biometric identity is enrolled."; break;
    case LAError::InvalidContext: text = "The authentication context cannot be used."; break;
    case LAError::NotInteractive: text = "Authentication needs the user, and no prompt is available."; break;
    // Any code not listed keeps its own value in the record but gets this generic text; for
    // example, -3 gives domain kLAErrorDomain, code -3 and "Authentication failed.".
    default: text = "Authentication failed."; break;
  }
  Error error{kLAErrorDomain, code, Value::object()};
  error.userInfo["NSLocalizedDescription"] = text;
  return error;
}

LAContext::LAContext(std::shared_ptr<Keychain> keychain) : keychain_(std::move(keychain)) {
  if (!keychain_) throw InvalidArgumentException("LAContext: the keychain is required");
}

bool LAContext::canEvaluatePolicy(LAPolicy policy, Error* error) const {
  std::optional<std::int64_t> reason;
  // The biometric policy is tested first, so it is refused even when a passcode is set, and
  // hasPasscode is not called for it.
  if (policy == LAPolicy::DeviceOwnerAuthenticationWithBiometrics)
    reason = LAError::BiometryNotAvailable;
  else if (!keychain_->hasPasscode())
    reason = LAError::PasscodeNotSet;
  if (!reason) return true;
  if (error) *error = makeLAError(*reason);
  return false;
}

SerialQueue& LAContext::replyQueue() {
  // Never destroyed: a prompt may still be waiting on it when the process ends.
  static SerialQueue* queue = new SerialQueue("qv.localauthentication");
  return *queue;
}

void LAContext::evaluatePolicy(LAPolicy policy, const std::string& localizedReason, Reply reply) {
  if (localizedReason.empty()) throw InvalidArgumentException("the authentication reason must be a non-empty text");
  // A copy of the shared pointer is captured rather than this, so the queued task keeps the
  // keychain alive even if the context is destroyed before the task runs.
  auto keychain = keychain_;
  replyQueue().async([policy, localizedReason, reply = std::move(reply), keychain] {
    // Every branch below returns straight after one call to answer, which is what makes reply run
    // exactly once per evaluation.
    auto answer = [&](std::optional<std::int64_t> code) {
      if (code)
        reply(false, makeLAError(*code));
      else
        reply(true, std::nullopt);
    };
    if (policy == LAPolicy::DeviceOwnerAuthenticationWithBiometrics) return answer(LAError::BiometryNotAvailable);
    // This runs on the reply queue, so the passcode prompt is waited for there and later
    // evaluations queue behind it.
    switch (keychain->authenticateOwner(localizedReason)) {
      case PasscodeOutcome::Succeeded: return answer(std::nullopt);
      case PasscodeOutcome::NotSet: return answer(LAError::PasscodeNotSet);
      case PasscodeOutcome::Cancelled: return answer(LAError::UserCancel);
      case PasscodeOutcome::NotInteractive: return answer(LAError::NotInteractive);
      case PasscodeOutcome::Unavailable: return answer(LAError::InvalidContext);
      // Locked out after too many wrong passcodes: the owner was told when to try again.
      case PasscodeOutcome::LockedOut:
      // LockedOut, and any outcome not listed above, such as WrongPasscode, is reported as
      // AuthenticationFailed.
      default: return answer(LAError::AuthenticationFailed);
    }
  });
}

}  // namespace qv

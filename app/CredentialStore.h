#pragma once
// The credential store: secrets of the web content (in practice the representative's portal password)
// kept in the keychain so that reading one back needs the device owner. On Linux the app passcode
// stands in for the device passcode and there are no biometrics.
//
// Secret items are generic passwords of the service kService, the account named by the web content,
// the secret's UTF-8 bytes as value, accessible only while a passcode is set, on this device only, and
// with user presence required: reading one back asks the owner for the passcode through the keychain's
// Authenticator, with the reason given. Checking, storing and erasing never ask anybody.
//
// Actions (the call's arguments by position; a valid account is an argument that is present, a text
// and not empty). Each is answered exactly once through the command delegate on the call's callback
// id, from the thread it ends on: credentialStoreAvailable on the main thread, authenticateWithBiometric
// on local authentication's reply queue (LAContext::replyQueue()), every other action on the shell's
// background queue (runInBackground). Messages of status 9 are plain texts.
//   credentialStoreAvailable         status 1 with true.
//   hasBiometricFeature              status 1 with hasBiometricFeature().
//   isBiometricAuthenticationEnabled status 1 with isBiometricAuthenticationEnabled().
//   isPasscodeAuthenticationEnabled  status 1 with isPasscodeEnabled().
//   authenticateWithBiometric        [reason]: evaluates the biometric policy with argument 0 as the
//                                    reason when the call has exactly one argument and it is a non-empty
//                                    text, else "Sign In". Status 1 without a message, or status 9 with
//                                    the error's localized description (here always "not available").
//   authenticateWithPasscode         makes the owner enter the passcode by reading the item of the
//                                    account kPasscodePromptAccount (stored first, holding a fresh UUID
//                                    text, when there is none). Status 1 without a message, or status 9
//                                    "Could not authenticate".
//   hasStoredSecret                  [account]: status 1 with whether a protected item exists (never
//                                    read, never a prompt); status 9 "" when the check reports an error
//                                    (an item without protection under the account is one);
//                                    status 9 "Credentials not provided" without a valid account.
//   retrieveSecret                   [account]: status 9 "Credential store not enabled" without a
//                                    passcode (nobody is asked); status 9 "Credentials not provided"
//                                    unless the call has exactly one argument, a valid account; then
//                                    reads the item with the reason "Sign In": status 1 with the secret,
//                                    or status 9 with kCancelledText (prompt dismissed),
//                                    kNotVerifiedText (wrong passcodes or locked out) or
//                                    kNotRetrievedText (anything else: no item, no prompt available, an
//                                    item whose bytes are not UTF-8 text).
//   storeSecret                      [account, secret]: status 9 "Credentials were not provided 1" unless
//                                    the call has exactly two arguments; status 9
//                                    "Credentials were not provided—key:<account as given>" when either
//                                    is not a non-empty text (the secret never appears in any answer);
//                                    then stores it (secureSecretWithPasscodeThisDeviceOnly()): status 1,
//                                    or status 9 "Could not store credentials: <localized description>".
//   eraseSecret                      [account]: status 1 without a message (also when there was nothing
//                                    to erase), status 9 "Failed to delete the password from the
//                                    keychain.", or status 9 "Credentials not provided".
//   eraseAll                         every account of kService: status 1, or status 9 "Failed to delete
//                                    the password from the keychain.".
// An exception inside an action (which none of the above raises) is logged without any argument and
// answered with status 9 and {"error": reason}, as the shell answers actions that throw.
//
// Error records of the keychain layer carry the keychain status as code and no user information, in
// the domain kReadDomain for reading, checking and storing and kEraseDomain for erasing (the two
// spellings differ on purpose: they reach the web content inside localized descriptions).
//
// Serialisation: one process-wide lock is held around the check, erase and add of a store and around
// every erase, so two stores for one account end with exactly one secret, the last one stored. It is
// never held while the owner is asked: reads, which prompt, do not take it.
//
// Secrets: a secret is copied out of the call's arguments into a SecretString at once and stays in
// wiping buffers until the answer is built; no argument, account or secret is ever written to a log.
//
// Launch clean-up: pluginInitialize() registers the plug-in on the notification centre for
// Application::kDidFinishLaunchingNotification, handled by finishLaunching(). The shell makes plug-ins
// only after the launch has finished, so in the running app the clean-up never runs.

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/Value.h"
#include "platform/security/Keychain.h"
#include "platform/security/LocalAuthentication.h"
#include "platform/shell/CommandRecord.h"
#include "platform/shell/Plugin.h"
#include "platform/shell/PluginResult.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class UserDefaults;

class CredentialStore : public Plugin {
 public:
  static constexpr const char* kService = "com.zelmora.credentialstore";
  static constexpr const char* kPasscodePromptAccount = "com.zelmora.passcodePrompt";
  // The probe account is this prefix and the first three characters of a fresh UUID text.
  static constexpr const char* kPasscodeProbePrefix = "com.zelmora.passcodeenabledtest.";
  static constexpr const char* kPasscodeProbeSecret = "test passcode availability";
  static constexpr const char* kLegacyService = "com.zelmora.quorvex.password";
  static constexpr const char* kLegacyAccount = "com.zelmora.quorvex.credentialstore";
  static constexpr const char* kInstalledDefault = "credentialStoreInstalled";
  static constexpr const char* kReadDomain = "CredentalStoreErrorDomain";
  static constexpr const char* kEraseDomain = "CredentialStoreErrorDomain";
  static constexpr const char* kDefaultReason = "Sign In";

  static constexpr const char* kCancelledText = "Authentication Cancelled";
  static constexpr const char* kNotVerifiedText =
      "Entered passcode/fingerprint cannot be verified at this time.\n\nBecause the device cannot verify your "
      "passcode/fingerprint, your current KWZ password must be entered.";
  static constexpr const char* kNotRetrievedText =
      "Could not retrieve stored password.\n\nPlease enter your KWZ password.";

  struct Options {
    // The keychain of the secrets: the app's keychain; required.
    std::shared_ptr<Keychain> keychain;
    // The launch clean-up's defaults and notification centre: the app's; required. The centre must
    // outlive the plug-in.
    std::shared_ptr<UserDefaults> userDefaults;
    NotificationCenter* notificationCenter = nullptr;
    // The biometric policy's two questions; null: a fresh LAContext over the keychain for each.
    // canEvaluateBiometrics answers as LAContext::canEvaluatePolicy (an error is reported when it
    // writes one); evaluateBiometrics as LAContext::evaluatePolicy, replying on LAContext::replyQueue().
    std::function<bool(Error* error)> canEvaluateBiometrics;
    std::function<void(const std::string& reason, LAContext::Reply reply)> evaluateBiometrics;
  };

  // Throws InvalidArgumentException without keychain, userDefaults or notificationCenter.
  explicit CredentialStore(Options options);
  // Stops observing the launch notification. Main thread.
  ~CredentialStore() override;

  // Registers finishLaunching() for the launch notification (on the posting thread). Main thread.
  void pluginInitialize() override;

  // --- Actions (above) ---------------------------------------------------------------------------
  void credentialStoreAvailable(const CommandRecord& command);
  void hasBiometricFeature(const CommandRecord& command);
  void isBiometricAuthenticationEnabled(const CommandRecord& command);
  void isPasscodeAuthenticationEnabled(const CommandRecord& command);
  void authenticateWithBiometric(const CommandRecord& command);
  void authenticateWithPasscode(const CommandRecord& command);
  void hasStoredSecret(const CommandRecord& command);
  void retrieveSecret(const CommandRecord& command);
  void storeSecret(const CommandRecord& command);
  void eraseSecret(const CommandRecord& command);
  void eraseAll(const CommandRecord& command);

  // --- The keychain and device layer. Any thread; each blocks its thread while the owner is asked. ---
  // An operation that fails stores its error record in *error when error is not null and leaves it
  // untouched otherwise, so an error of code 0 is still told apart from none.

  // True when the device has biometric hardware: the policy can be evaluated, or it cannot only
  // because no identity is enrolled (LAError::BiometryNotEnrolled). Never asks anybody.
  bool hasBiometricFeature();
  // True only when the biometric policy can be evaluated and no error is reported.
  bool isBiometricAuthenticationEnabled();
  // True when a passcode is set: stores kPasscodeProbeSecret under a fresh probe account and erases it
  // again (whatever the store did), so no probe item is left behind. Never asks anybody.
  bool isPasscodeEnabled();

  // Reads the secret of `account`, asking the owner for the passcode with `description` as the reason.
  // Returns the secret, or nullopt and an error in kReadDomain in *error (when not null): the keychain's
  // status as code (errSecUserCanceled, errSecAuthFailed, errSecItemNotFound, ...), errSecDecode for
  // an item whose bytes are not UTF-8 text.
  std::optional<SecretString> retrieveStoredSecretForAccount(const std::string& account, const std::string& description,
                                                              std::optional<Error>* error);
  // Whether a protected item exists for `account`, found without reading it and without a prompt.
  // NO without an error when there is no item; NO with an error of code 0 when an item was readable
  // without the owner; NO with the status as code on any other failure (errors in kReadDomain).
  bool checkForStoredSecretForAccount(const std::string& account, std::optional<Error>* error);
  // Stores `secret` under `account` as a protected item, replacing a stored one; an add that still
  // finds an item there (one without protection, or one another process added) erases it and adds
  // once more. Returns false and an
  // error in *error: the erase's error when the old item cannot be erased, NSOSStatusErrorDomain when
  // the access control cannot be made, else kReadDomain with the keychain's status (errSecNotAvailable
  // without a passcode). A store is never reported done unless this secret was stored.
  bool secureSecretWithPasscodeThisDeviceOnly(const SecretString& secret, const std::string& account,
                                              std::optional<Error>* error);
  // Erases the item of `account` in kService. True also when there was none.
  bool eraseSecretForAccount(const std::string& account, std::optional<Error>* error);
  // Erases the item of `account` in `service`, or every item of `service` when `account` is nullopt.
  // True also when there was none; false and an error in kEraseDomain with the keychain's status.
  bool eraseSecretForAccountService(const std::optional<std::string>& account, const std::string& service,
                                    std::optional<Error>* error);
  // Adds kSecUseAuthenticationUI to `query`: Allow when `requireUI`, else Fail.
  static void addRequireUIKeyValue(bool requireUI, Value& query);

  // The launch clean-up: on the first launch (the default kInstalledDefault absent) sets it to "true",
  // synchronises the defaults and erases every item of kService; always erases the legacy item.
  // Failures are ignored. The thread that posts the notification.
  void finishLaunching(const Notification& notification);

 private:
  std::shared_ptr<Keychain> keychain() const { return options_.keychain; }
  bool canEvaluateBiometrics(Error* error);
  // Runs `work` on the shell's background queue and answers `callbackId` with what it returns (nothing
  // when it answers by itself); an exception is answered with status 9 {"error": reason}.
  void inBackground(const CommandRecord& command, std::function<std::optional<PluginResult>()> work);
  void answer(const std::string& callbackId, const PluginResult& result);
  bool check(Keychain& keychain, const std::string& account, std::optional<Error>* error);
  // The store and erase with the process-wide lock already held.
  bool storeLocked(Keychain& keychain, const SecretString& secret, const std::string& account,
                   std::optional<Error>* error);
  bool eraseLocked(Keychain& keychain, const std::optional<std::string>& account, const std::string& service,
                   std::optional<Error>* error);

  Options options_;
  std::optional<NotificationCenter::Token> launchObserver_;
};

}  // namespace qv

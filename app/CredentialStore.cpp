/*
 * Keeps one secret per account in the keychain as generic-password items under the service
 * kService, each readable only when the owner is present and only on this device, and answers the
 * shell's commands about them. The constructor maps each action name to a method. Most actions
 * check their arguments on the calling thread and hand the keychain work to inBackground, which
 * sends its result, or a thrown exception's text, to the command's callback. Every store and erase
 * runs under one process-wide mutex. Once pluginInitialize has run, the did-finish-launching
 * notification triggers a clean-up of old items.
 */
#include "app/CredentialStore.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Uuid.h"
#include "platform/security/KeychainAttributes.h"
#include "platform/shell/Application.h"

#include <exception>
#include <future>
#include <mutex>
#include <string_view>
#include <utility>

namespace qv {

namespace {

// Failure texts sent back as the answer's message, word for word; the passcode, retrieval and
// reason texts used further down are members of CredentialStore.
constexpr char kNotProvided[] = "Credentials not provided";
constexpr char kNotEnabled[] = "Credential store not enabled";
// Sent whenever storeSecret gets any number of arguments other than two.
constexpr char kStoreArgumentCount[] = "Credentials were not provided 1";
constexpr char kStoreNotProvided[] = "Credentials were not provided\u2014key:";
constexpr char kStoreFailed[] = "Could not store credentials: ";
constexpr char kEraseFailed[] = "Failed to delete the password from the keychain.";
constexpr char kNotAuthenticated[] = "Could not authenticate";

// Held around every check-erase-add of a store and every erase, so that stores and erases of one
// account never interleave. Never held while the owner is asked.
std::mutex& storeMutex() {
  // A function-local static is made on the first call, with thread-safe initialisation, so there
  // is one mutex for the process, shared by every CredentialStore instance.
  static std::mutex mutex;
  return mutex;
}

// A null `error` means the caller wants no detail; otherwise it gets the domain and status with an
// empty user-info object.
void setError(std::optional<Error>* error, const char* domain, OSStatus status) {
  if (error) *error = Error{domain, status, Value::object()};
}

// Item data handed to or returned by the keychain is a plain byte vector; a secret's copy there is
// wiped as soon as it has been used.
void wipeData(Value& data) {
  // Only binary values are wiped; a value of any other type is left as it is.
  if (data.is_binary()) {
    auto& bytes = data.get_binary();
    detail::wipeMemory(bytes.data(), bytes.size());
  }
}

// Matches on class, account and service, so an item with the same account under another service is
// never read, replaced or erased through this query.
Value secretQuery(const std::string& account) {
  return Value{{kSecClass, kSecClassGenericPassword},
               {kSecAttrAccount, account},
               {kSecAttrService, CredentialStore::kService}};
}

// Argument `index` when it is a text and not empty.
std::optional<std::string> validAccount(const CommandRecord& command, std::size_t index) {
  // Example: "alice" gives "alice"; "", 42, null or a missing argument give nullopt.
  const Value argument = command.argumentAtIndex(index, nullptr);
  if (!argument.is_string() || argument.get_ref<const std::string&>().empty()) return std::nullopt;
  return argument.get<std::string>();
}

PluginResult failure(const std::string& text) { return PluginResult(CommandStatus::Error, text); }

}  // namespace

// A missing keychain, user defaults or notification centre throws before any action is registered,
// so a constructed store always has all three.
CredentialStore::CredentialStore(Options options) : options_(std::move(options)) {
  if (!options_.keychain) throw InvalidArgumentException("CredentialStore: Options.keychain is required");
  if (!options_.userDefaults) throw InvalidArgumentException("CredentialStore: Options.userDefaults is required");
  if (!options_.notificationCenter) {
    throw InvalidArgumentException("CredentialStore: Options.notificationCenter is required");
  }
  addAction("credentialStoreAvailable", &CredentialStore::credentialStoreAvailable);
  // These two go through lambdas because each name also has a bool overload with no parameters,
  // which would make a member pointer ambiguous.
  addAction("hasBiometricFeature", [this](const CommandRecord& c) { hasBiometricFeature(c); });
  addAction("isBiometricAuthenticationEnabled", [this](const CommandRecord& c) { isBiometricAuthenticationEnabled(c); });
  addAction("isPasscodeAuthenticationEnabled", &CredentialStore::isPasscodeAuthenticationEnabled);
  addAction("authenticateWithBiometric", &CredentialStore::authenticateWithBiometric);
  addAction("authenticateWithPasscode", &CredentialStore::authenticateWithPasscode);
  addAction("hasStoredSecret", &CredentialStore::hasStoredSecret);
  addAction("retrieveSecret", &CredentialStore::retrieveSecret);
  addAction("storeSecret", &CredentialStore::storeSecret);
  addAction("eraseSecret", &CredentialStore::eraseSecret);
  addAction("eraseAll", &CredentialStore::eraseAll);
}

// The observer's block captures `this`; removing it here keeps a later notification from calling
// into a destroyed store. It exists only if pluginInitialize ran.
CredentialStore::~CredentialStore() {
  if (launchObserver_) options_.notificationCenter->removeObserver(*launchObserver_);
}

// The base class is initialised first, then the launch observer is added; finishLaunching runs
// only when that notification arrives.
void CredentialStore::pluginInitialize() {
  Plugin::pluginInitialize();
  launchObserver_ = options_.notificationCenter->addObserver(Application::kDidFinishLaunchingNotification, nullptr,
                                                             [this](const Notification& notification) {
                                                               finishLaunching(notification);
                                                             });
}

void CredentialStore::answer(const std::string& callbackId, const PluginResult& result) {
  commandDelegate()->sendPluginResult(result, callbackId);
}

// Callback id and method name are copied into the block so it does not depend on `command` once
// this returns. A work that returns nullopt has already answered by itself; an exception becomes
// an error dictionary carrying e.what() and a device-log line.
void CredentialStore::inBackground(const CommandRecord& command, std::function<std::optional<PluginResult>()> work) {
  commandDelegate()->runInBackground([this, callbackId = command.callbackId(), action = command.methodName(),
                                      work = std::move(work)] {
    std::optional<PluginResult> result;
    try {
      result = work();
    } catch (const std::exception& e) {
      // The reason names what failed, never an argument.
      DeviceLog::write("CredentialStore: " + action + " failed: " + e.what());
      result = PluginResult::errorDictionary(CommandStatus::Error, e.what());
    }
    if (result) answer(callbackId, *result);
  });
}

// --- Actions ------------------------------------------------------------------------------------

void CredentialStore::credentialStoreAvailable(const CommandRecord& command) {
  // Answers at once, on the calling thread, with true.
  answer(command.callbackId(), PluginResult::ok(true));
}

void CredentialStore::hasBiometricFeature(const CommandRecord& command) {
  inBackground(command, [this] { return PluginResult::ok(hasBiometricFeature()); });
}

void CredentialStore::isBiometricAuthenticationEnabled(const CommandRecord& command) {
  inBackground(command, [this] { return PluginResult::ok(isBiometricAuthenticationEnabled()); });
}

// isPasscodeEnabled writes and then erases a probe item, so it runs in the background like the
// other keychain checks.
void CredentialStore::isPasscodeAuthenticationEnabled(const CommandRecord& command) {
  inBackground(command, [this] { return PluginResult::ok(isPasscodeEnabled()); });
}

void CredentialStore::authenticateWithBiometric(const CommandRecord& command) {
  // The reason shown to the owner is the default unless there is exactly one non-empty text
  // argument. Example: ("Unlock") uses "Unlock"; no arguments or two arguments use kDefaultReason.
  std::string reason = kDefaultReason;
  if (command.argumentCount() == 1) {
    if (auto given = validAccount(command, 0)) reason = std::move(*given);
  }
  inBackground(command, [this, callbackId = command.callbackId(), reason]() -> std::optional<PluginResult> {
    // The reply answers from local authentication's queue. This block waits for it, so that the shell,
    // which waits for its background work before the plug-in goes, never lets the reply outlive us.
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> done = answered->get_future();
    // Success answers ok; failure answers with the error's description, or with an
    // AuthenticationFailed error's description when none is given. The promise is set only after
    // the answer is sent.
    auto reply = [this, callbackId, answered](bool success, const std::optional<Error>& error) {
      answer(callbackId, success ? PluginResult::ok()
                                 : failure((error ? *error : makeLAError(LAError::AuthenticationFailed)).localizedDescription()));
      answered->set_value();
    };
    // An evaluateBiometrics set in Options takes the place of the device's biometric evaluation.
    if (options_.evaluateBiometrics)
      options_.evaluateBiometrics(reason, reply);
    else
      LAContext(keychain()).evaluatePolicy(LAPolicy::DeviceOwnerAuthenticationWithBiometrics, reason, reply);
    done.wait();
    return std::nullopt;
  });
}

void CredentialStore::authenticateWithPasscode(const CommandRecord& command) {
  // Authenticates by reading a protected item: if no item exists under kPasscodePromptAccount and
  // the check reported no error, a random UUID text is stored there first. The read, with UI
  // allowed, is what asks the owner; the secret it returns is dropped.
  inBackground(command, [this] {
    std::optional<Error> error;
    if (!checkForStoredSecretForAccount(kPasscodePromptAccount, &error) && !error) {
      secureSecretWithPasscodeThisDeviceOnly(SecretString(Uuid::random().text()), kPasscodePromptAccount, &error);
    }
    // A check error includes an item that was readable without the owner, so such an item fails
    // authentication rather than being used.
    if (error) return failure(kNotAuthenticated);
    if (!retrieveStoredSecretForAccount(kPasscodePromptAccount, kDefaultReason, nullptr)) return failure(kNotAuthenticated);
    return PluginResult::ok();
  });
}

void CredentialStore::hasStoredSecret(const CommandRecord& command) {
  // The account is validated when the command arrives; a check error answers with an empty failure
  // text.
  inBackground(command, [this, account = validAccount(command, 0)] {
    if (!account) return failure(kNotProvided);
    std::optional<Error> error;
    const bool found = checkForStoredSecretForAccount(*account, &error);
    return error ? failure("") : PluginResult::ok(found);
  });
}

void CredentialStore::retrieveSecret(const CommandRecord& command) {
  std::optional<std::string> account;
  // The account is read only when there is exactly one argument. kNotEnabled is checked before
  // kNotProvided, so a device without a passcode refuses even a valid request.
  if (command.argumentCount() == 1) account = validAccount(command, 0);
  inBackground(command, [this, account] {
    if (!isPasscodeEnabled()) return failure(kNotEnabled);
    if (!account) return failure(kNotProvided);
    std::optional<Error> error;
    if (std::optional<SecretString> secret = retrieveStoredSecretForAccount(*account, kDefaultReason, &error)) {
      return PluginResult::ok(std::string(secret->view()));
    }
    // With no error recorded the code is 0 and falls to the generic not-retrieved text.
    switch (error ? error->code : 0) {
      case errSecUserCanceled: return failure(kCancelledText);
      case errSecAuthFailed: return failure(kNotVerifiedText);
      default: return failure(kNotRetrievedText);
    }
  });
}

void CredentialStore::storeSecret(const CommandRecord& command) {
  // Checked here, where the arguments are, so that only the refusal text or a wiping copy of the
  // secret travels to the background.
  std::optional<std::string> refusal;
  std::optional<std::string> account;
  // std::function needs a copyable callable, so the secret is shared through a pointer and every
  // copy of the block refers to one SecretString.
  auto secret = std::make_shared<SecretString>();
  // Example: one argument gives kStoreArgumentCount; ("alice", "") gives kStoreNotProvided
  // followed by the described first argument.
  if (command.argumentCount() != 2) {
    refusal = kStoreArgumentCount;
  } else {
    account = validAccount(command, 0);
    const Value& given = command.argumentAtIndex(1);
    if (account && given.is_string() && !given.get_ref<const std::string&>().empty()) {
      secret->append(given.get_ref<const std::string&>());
    } else {
      refusal = kStoreNotProvided + describe(command.argumentAtIndex(0));
    }
  }
  inBackground(command, [this, refusal, account, secret] {
    // Without a refusal, both arguments passed the checks, so `account` is set and the dereference
    // below holds.
    if (refusal) return failure(*refusal);
    std::optional<Error> error;
    if (!secureSecretWithPasscodeThisDeviceOnly(*secret, *account, &error)) {
      return failure(kStoreFailed + (error ? error->localizedDescription() : std::string()));
    }
    return PluginResult::ok();
  });
}

void CredentialStore::eraseSecret(const CommandRecord& command) {
  // Erasing an account with no item still answers ok, since eraseLocked counts not-found as
  // success.
  inBackground(command, [this, account = validAccount(command, 0)] {
    if (!account) return failure(kNotProvided);
    return eraseSecretForAccount(*account, nullptr) ? PluginResult::ok() : failure(kEraseFailed);
  });
}

void CredentialStore::eraseAll(const CommandRecord& command) {
  inBackground(command, [this] {
    // With no account the query matches every item of kService.
    return eraseSecretForAccountService(std::nullopt, kService, nullptr) ? PluginResult::ok() : failure(kEraseFailed);
  });
}

// --- The keychain and device layer --------------------------------------------------------------

bool CredentialStore::canEvaluateBiometrics(Error* error) {
  // A canEvaluateBiometrics set in Options takes the place of the device check.
  if (options_.canEvaluateBiometrics) return options_.canEvaluateBiometrics(error);
  return LAContext(keychain()).canEvaluatePolicy(LAPolicy::DeviceOwnerAuthenticationWithBiometrics, error);
}

bool CredentialStore::hasBiometricFeature() {
  Error error;
  // Biometry is present even when it cannot be used yet because nothing is enrolled.
  return canEvaluateBiometrics(&error) || error.code == LAError::BiometryNotEnrolled;
}

bool CredentialStore::isBiometricAuthenticationEnabled() {
  // An error is reported when the answer wrote one.
  Error error;
  // Enabled only if evaluation is possible and the call left `error` equal to a default Error.
  return canEvaluateBiometrics(&error) && error == Error{};
}

bool CredentialStore::isPasscodeEnabled() {
  // The probe account is kPasscodeProbePrefix plus the first three characters of a random UUID
  // text, so it rarely meets an item already stored.
  const std::string probe = kPasscodeProbePrefix + Uuid::random().text().substr(0, 3);
  std::optional<Error> error;
  const bool stored = secureSecretWithPasscodeThisDeviceOnly(SecretString(kPasscodeProbeSecret), probe, &error);
  // A stored probe, or an item-not-found error from the attempt, counts as enabled; the probe is
  // erased on every path.
  const bool enabled = stored || (error && error->code == errSecItemNotFound);
  eraseSecretForAccount(probe, nullptr);
  return enabled;
}

std::optional<SecretString> CredentialStore::retrieveStoredSecretForAccount(const std::string& account,
                                                                             const std::string& description,
                                                                             std::optional<Error>* error) {
  Value query = secretQuery(account);
  query[kSecReturnData] = true;
  query[kSecUseOperationPrompt] = description;
  // UI allowed: reading a protected item may ask the owner, with `description` as the prompt text.
  addRequireUIKeyValue(true, query);
  Value data;
  const OSStatus status = keychain()->copyMatching(query, &data);
  if (status != errSecSuccess) {
    setError(error, kReadDomain, status);
    return std::nullopt;
  }
  std::optional<SecretString> secret;
  // Only binary data that is valid UTF-8 becomes a secret; anything else is reported as
  // errSecDecode. The keychain's copy is wiped either way.
  if (data.is_binary()) {
    const auto& bytes = data.get_binary();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (isValidUTF8(text)) secret.emplace(text);
  }
  wipeData(data);
  if (!secret) setError(error, kReadDomain, errSecDecode);
  return secret;
}

bool CredentialStore::checkForStoredSecretForAccount(const std::string& account, std::optional<Error>* error) {
  return check(*keychain(), account, error);
}

bool CredentialStore::check(Keychain& keychain, const std::string& account, std::optional<Error>* error) {
  Value query = secretQuery(account);
  query[kSecReturnData] = false;
  // UI set to fail: a protected item answers errSecInteractionNotAllowed without prompting, which
  // counts as present.
  addRequireUIKeyValue(false, query);
  const OSStatus status = keychain.copyMatching(query, nullptr);
  switch (status) {
    case errSecInteractionNotAllowed: return true;
    case errSecItemNotFound: return false;
    default:
      // Success means the item was readable without the owner: not one of ours.
      setError(error, kReadDomain, status);
      return false;
  }
}

bool CredentialStore::secureSecretWithPasscodeThisDeviceOnly(const SecretString& secret, const std::string& account,
                                                            std::optional<Error>* error) {
  const auto chain = keychain();
  // keychain() is called before the lock is taken; the lock covers only the check, erase and add.
  std::lock_guard lock(storeMutex());
  return storeLocked(*chain, secret, account, error);
}

bool CredentialStore::storeLocked(Keychain& keychain, const SecretString& secret, const std::string& account,
                                  std::optional<Error>* error) {
  // An existing protected item is erased first; if that erase fails, its error is returned and
  // nothing is added. The check's own error is ignored, so an unprotected item is left for the
  // duplicate path below.
  if (check(keychain, account, nullptr) && !eraseLocked(keychain, account, kService, error)) return false;
  Error accessError;
  // The item is readable only while a device passcode is set, only on this device, and only with
  // the owner present; if the access control cannot be made, its error is returned.
  std::optional<Value> access =
      makeAccessControl(kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly, kSecAccessControlUserPresence, &accessError);
  if (!access) {
    if (error) *error = accessError;
    return false;
  }
  Value item = secretQuery(account);
  item[kSecValueData] = keychainData(secret.view());
  item[kSecAttrAccessControl] = std::move(*access);
  OSStatus status = keychain.add(item, nullptr);
  if (status == errSecDuplicateItem) {
    // An item the check did not count as ours (one without protection, or one added since by another
    // process) holds the account: replace it, and report failure unless this secret is what is stored.
    if (!eraseLocked(keychain, account, kService, error)) {
      wipeData(item[kSecValueData]);
      return false;
    }
    status = keychain.add(item, nullptr);
  }
  // The item's copy of the secret is wiped on each path once add has run.
  wipeData(item[kSecValueData]);
  // This status is that of the second add when a duplicate was replaced.
  if (status != errSecSuccess) {
    setError(error, kReadDomain, status);
    return false;
  }
  return true;
}

bool CredentialStore::eraseSecretForAccount(const std::string& account, std::optional<Error>* error) {
  return eraseSecretForAccountService(account, kService, error);
}

bool CredentialStore::eraseSecretForAccountService(const std::optional<std::string>& account,
                                                   const std::string& service, std::optional<Error>* error) {
  const auto chain = keychain();
  std::lock_guard lock(storeMutex());
  return eraseLocked(*chain, account, service, error);
}

// Callers hold storeMutex. Success and not-found both return true. Example: erasing "alice" when
// no such item exists returns true without setting `error`.
bool CredentialStore::eraseLocked(Keychain& keychain, const std::optional<std::string>& account,
                                  const std::string& service, std::optional<Error>* error) {
  Value query{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}};
  if (account) query[kSecAttrAccount] = *account;
  const OSStatus status = keychain.remove(query);
  if (status == errSecSuccess || status == errSecItemNotFound) return true;
  setError(error, kEraseDomain, status);
  return false;
}

void CredentialStore::addRequireUIKeyValue(bool requireUI, Value& query) {
  // Allow lets the keychain ask the owner; Fail makes a protected item report
  // errSecInteractionNotAllowed instead.
  query[kSecUseAuthenticationUI] = requireUI ? kSecUseAuthenticationUIAllow : kSecUseAuthenticationUIFail;
}

void CredentialStore::finishLaunching(const Notification&) {
  // On the first launch without kInstalledDefault, the marker is written and synchronised before
  // every item of kService is erased. The legacy item is erased on every launch.
  try {
    UserDefaults& defaults = *options_.userDefaults;
    if (!defaults.objectForKey(kInstalledDefault)) {
      defaults.setString(kInstalledDefault, "true");
      defaults.synchronize();
      eraseSecretForAccountService(std::nullopt, kService, nullptr);
    }
    eraseSecretForAccountService(kLegacyAccount, kLegacyService, nullptr);
  } catch (const std::exception& e) {
    // Nothing of the clean-up is owed to anybody; a failure is only noted.
    DeviceLog::write(std::string("CredentialStore: the launch clean-up failed: ") + e.what());
  }
}

}  // namespace qv

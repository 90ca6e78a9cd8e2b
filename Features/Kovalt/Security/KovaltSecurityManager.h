#pragma once
// The store's data protection key (DPK) and its keychain record.
//
// A password-protected store file is encrypted under a DPK: 32 random bytes as 64 lower-case hex
// digits, fixed for the life of the file. The DPK is kept in one keychain item per store user,
// wrapped under a key derived from the user's password, so a password change re-wraps the same DPK
// and never re-encrypts the file.
//
// Keychain item (generic password, accessible after first unlock):
//   service  "KovaltKey_" + the bundle identifier without dots (_dpkIdentifierWithBundleId())
//   account  the store user; the default user "kovalt" is written as "KovaltKey"
//   value    UTF-8 of the compact JSON record {"iv", "jsonSalt", "dpk", "iterations": 10000,
//            "version": "1.0"}: "jsonSalt" 64 hex digits kept for the record's life, "iv" 32 fresh hex
//            digits per wrap (stored, not used by the cipher), "dpk" the Base64 of the wrapped DPK
//            (SecurityHelper's format) whose password is the wrapping key.
// Wrapping key: PBKDF2-HMAC-SHA1 (10,000 rounds, 32 bytes, lower-case hex) of the password with the
// 64 characters of "jsonSalt" as salt, both by SecurityHelper's text-to-bytes rule.
// A legacy item with the service "KovaltKey" alone is copied to the current service by the
// populated check and deleted at destroy; it is never written.
//
// Instances are made per operation and hold only the user name; the store serialises its calls.
// Keychain statuses are reported only in trace lines of the "KOVALT" logger; answers are YES/NO or
// nullopt. Exceptions of the security helper (a record without "jsonSalt", "dpk" or "iv", an empty
// password) are not caught: they reach the caller. No password, key or salt value is ever logged.

#include "platform/foundation/Value.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecurityStatus.h"

#include <memory>
#include <optional>
#include <string>

namespace qv {

class KovaltSecurityManager {
 public:
  // Every manager works on `keychain`: the store environment's keychain; required (a null one throws
  // InvalidArgumentException naming it).
  //
  // The default user's manager (username "kovalt", not mapped); used for destroying everything.
  explicit KovaltSecurityManager(std::shared_ptr<Keychain> keychain);
  // The manager of one store user. A missing (nullopt) or empty name traces
  // "KOV_ALT_EXCEPTION raised, Username was <name>" and raises Exception "KOV_ALT_EXCEPTION" with
  // the reason "Username was <name>" ("(null)" for a missing one). "kovalt" becomes "KovaltKey".
  explicit KovaltSecurityManager(const std::optional<std::string>& username, std::shared_ptr<Keychain> keychain);

  const std::string& username() const { return username_; }

  // Deletes every record of the legacy service and then, only if that worked, of the current
  // service, for all users. YES when both worked (nothing to delete counts as success).
  bool clearKeyChain();
  // Deletes the items of the lookup's class and service, whatever their account.
  bool clearKeyChainWithDpk(Value lookup);

  // Re-wraps the DPK under `newPassword`: the DPK and "jsonSalt" stay, "iv" and "dpk" change. NO when
  // the old password does not unwrap the DPK or the update fails (the old record stays valid).
  bool changeOldPassword(const std::string& oldPassword, const std::string& newPassword);

  // The DPK unwrapped with `password`; nullopt when there is no readable record, the password is
  // wrong, the record is damaged, or what unwraps is not exactly 64 hex digits.
  std::optional<std::string> getDPK(const std::string& password);

  // Whether the user's current record exists, copying a legacy record to the current service first.
  bool isKeyChainFullyPopulated();
  bool isKeyChainFullyPopulatedWithDpkDoc(const Value& lookup, bool usingOldDPK);

  // Stores a new record whose DPK is derived from the secure-random text and the salt.
  bool storeDPK(const std::string& secureRandom, const std::string& password, const std::string& salt);
  // Stores a new record with a random DPK.
  bool generateAndStoreDpkUsingPassword(const std::string& password, const std::string& salt);

  // Deletes one store user's records: the current item and the legacy item of the user's account
  // ("KovaltKey" for "kovalt"). errSecSuccess when something was deleted, errSecItemNotFound when
  // nothing was there, otherwise the first failing keychain status. For destroying one user. A null
  // keychain throws InvalidArgumentException.
  static OSStatus removeKeyRecordsOfUser(const std::string& username, std::shared_ptr<Keychain> keychain);

  // The keychain account of a store user.
  static std::string accountForUser(const std::string& username);

 private:
  // The store's own helpers (KovaltSecurityManagerInternal.h).
  friend class KovaltSecurityManagerInternal;

  Keychain& keychain();

  std::string username_;
  std::shared_ptr<Keychain> keychain_;
};

}  // namespace qv

#pragma once
// The key record's helpers that the store uses inside itself: the keychain queries of a user's
// record, reading and writing the record, the wrapping key and the record's service. Internal to
// the store: only Features/Kovalt and the store's tests include this header.
//
// Each works on the manager it is given (its user and keychain) as the manager's own methods do,
// with the same failures: answers are YES/NO or nullopt, keychain statuses go to trace lines only,
// and exceptions of the security helper (an empty password, a damaged record) reach the caller.
// Threads: as the manager (the store serialises its calls).

#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace qv {

class KovaltSecurityManagerInternal {
 public:
  // The 64-hex wrapping key of a password and a salt text.
  static std::string _passwordToKey(const std::string& password, const std::string& salt);
  // {class, account, service, match limit one, return attributes NO, return data YES}.
  static Value _getGenericPwLookupDict(const KovaltSecurityManager& manager, const std::string& service);
  // {class, account, service, value data = UTF-8 of text, accessible after first unlock}.
  static Value _getGenericPwStoreDict(const KovaltSecurityManager& manager, const std::string& service,
                                      const std::string& text);
  // The lookup of the legacy service.
  static Value _getDpkDocumentLookupDict(const KovaltSecurityManager& manager);
  // The parsed record of the current service, or nullopt (also when "iterations" is not 10000).
  static std::optional<Value> _getDpKDocFromKeyChain(KovaltSecurityManager& manager);
  static std::optional<std::string> _getSalt(KovaltSecurityManager& manager);
  static std::optional<std::string> _getIV(KovaltSecurityManager& manager);
  // Wraps and writes a record (isUpdate: replace the value of the existing item; otherwise add).
  static bool _storeDPK(KovaltSecurityManager& manager, const std::string& dpk, const std::string& password,
                        const std::string& salt, bool isUpdate, bool dpkRequiresKeyDerivation);

  // "KovaltKey_" + the main bundle's identifier with every "." removed.
  static std::string _dpkIdentifierWithBundleId();
};

}  // namespace qv

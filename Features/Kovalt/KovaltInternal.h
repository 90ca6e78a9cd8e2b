#pragma once
// The facade's helpers that the store uses inside itself: provisioning one collection, making the
// key record, destroying through a queue, the open check, the version markers in the user defaults,
// and the state's flags as the facade shows them. Internal to the store: only Features/Kovalt and
// the store's tests include this header; code above the store uses Kovalt's public face.
//
// Each works on the facade it is given, with the facade's own rules (Kovalt.h): failures write
// their line and error record as stated there, and the callers serialise the multi-step ones.

#include "Features/Kovalt/Kovalt.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace qv {

class KovaltQueue;
class KovaltSecurityManager;

namespace kovalt_internal {

// The state's flags and table, as the facade shows them.
inline bool _isAnalyticsEnabled(const Kovalt& store) { return store.state()->_isAnalyticsEnabled(); }
inline bool _isTransactionInProgress(const Kovalt& store) { return store.state()->_isTransactionInProgress(); }
inline bool _transactionActive(const Kovalt& store) { return store.state()->_isTransactionInProgress(); }
inline void _removeAccessor(Kovalt& store, const std::string& name) { store.state()->_removeAccessor(name); }

// isStoreEncrypted of the open store; NO with -50 when none is open.
bool _isStoreEncryptedAndReturnError(Kovalt& store, Error* error);
// Provisions one collection: 0 created, 1 existed, negative a failure (the queue is closed after
// any failure but a key failure, -3).
int _provisionCollection(Kovalt& store, const std::string& collectionName, const Value& searchFields,
                         const Value& additionalSearchFields, const std::optional<std::string>& username,
                         const SecretString& password, bool dropFirst, int syncPolicy, Error* error);
// Makes and stores a new key record (derived from `dpkClear` when not empty, else random).
bool _storeDataProtectionKey(Kovalt& store, const std::optional<std::string>& username, const std::string& salt,
                             const SecretString& dpkClear, const SecretString& cbkClear,
                             KovaltSecurityManager& securityManager);
bool _destroyClearKeyChainAndClose(Kovalt& store, KovaltQueue& queue);
// A current queue exists and is open.
bool _checkIfDBIsOpened(Kovalt& store);
void _clearUserDefaults(Kovalt& store);
void _updateSecurityVersion(Kovalt& store);

}  // namespace kovalt_internal
}  // namespace qv

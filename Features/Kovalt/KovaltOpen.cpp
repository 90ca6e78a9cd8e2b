// Opening collections: the user's key record, then each collection's table on the user's queue.

#include "Features/Kovalt/Kovalt.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltFacadeSupport.h"
#include "Features/Kovalt/KovaltInternal.h"
#include "Features/Kovalt/KovaltMigrationManager.h"
#include "Features/Kovalt/KovaltQueue.h"
#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "platform/client/SecurityHelper.h"

namespace qv {

using namespace kovalt_facade;

bool Kovalt::openCollections(const std::vector<std::shared_ptr<KovaltCollection>>& collections,
                             const KovaltOpenOptions& options, Error* error) {
  return open(collections, options, error, nullptr);
}

bool Kovalt::openCollections(const std::vector<std::shared_ptr<KovaltCollection>>& collections,
                             const KovaltOpenOptions& options, Error* error, CompletionHandler completionHandler) {
  return open(collections, options, error, &completionHandler);
}

bool Kovalt::open(const std::vector<std::shared_ptr<KovaltCollection>>& collections, const KovaltOpenOptions& options,
                  Error* error, const CompletionHandler* completionHandler) {
  try {
    state_->set_analytics(options.analytics);
    const std::int64_t start = analyticsStart(*state_);
    state_->makeAccessorsIfAbsent();

    if (state_->_isTransactionInProgress()) {
      reportFailure(error, "KOV_ALT_TRANSACTION_FAILURE_DURING_INIT", KOV_ALT_TRANSACTION_FAILURE_DURING_INIT);
      return false;
    }

    // The name becomes file names and a keychain account: a name that could reach another path, or
    // that the file system cannot hold, is refused before any key record is made or any file is
    // opened. An empty name is the default user's file, as provisioning reads it; the key step below
    // refuses it by exception.
    const std::string username = options.username.value_or(KOV_ALT_DEFAULT_USER);
    const std::string fileUser = username.empty() ? std::string(KOV_ALT_DEFAULT_USER) : username;
    if (!acceptUserName(fileUser, environment().storeFolder(), error)) return false;

    if (!options.password.empty()) {
      KovaltSecurityManager securityManager(username, environment().keychain);
      if (!securityManager.isKeyChainFullyPopulated()) {
        const std::string salt = SecurityHelper::generateRandomString(KOV_ALT_DEFAULT_SALT_SIZE).value_or("");
        if (salt.empty() || !kovalt_internal::_storeDataProtectionKey(*this, options.username, salt, options.secureRandom,
                                                                       options.password, securityManager)) {
          reportFailure(error, "KOV_ALT_STORE_DATA_PROTECTION_KEY_FAILURE", KOV_ALT_STORE_DATA_PROTECTION_KEY_FAILURE,
                        lineDetail("username", shownUser(options.username)) +
                            lineDetail("salt length", std::to_string(salt.size())) +
                            lineDetail("dpkClear length", std::to_string(SecurityHelper::utf16Length(options.secureRandom.view()))) +
                            lineDetail("cbkClear length", std::to_string(SecurityHelper::utf16Length(options.password.view()))) +
                            lineDetail("securityMgr username", securityManager.username()));
          return false;
        }
      }
    }

    bool result = true;
    for (const auto& collection : collections) {
      if (!collection) continue;
      const std::string& name = collection->collectionName();
      const int code = kovalt_internal::_provisionCollection(
          *this, name, collection->searchFields(), collection->additionalSearchFields(), options.username,
          options.password, collection->_dropFirst(), options.syncPolicy, error);
      analyticsRecord(*state_, name, "open", start, code);
      if (code < 0) {
        // Callers that look only at the answer must see the failure too; the error record names it.
        result = false;
        continue;
      }
      collection->setState(state_);
      collection->setReopened(code == KOV_ALT_PROVISION_TABLE_EXISTS);
      if (!state_->addAccessor(collection)) result = false;
      collection->set_syncPolicy(options.syncPolicy);
      collection->set_syncAdapterPath(options.syncAdapterPath);
      if (completionHandler) {
        if (*completionHandler) collection->set_completionHandler(*completionHandler);
        if (options.syncPolicy == 0) collection->syncDownstream();
      }
      // Confirmations the adapter gave while this store was closed belong in it now.
      collection->_writeBackUnwritten();
    }
    return result;
  } catch (const std::exception& e) {
    KovaltErrors::logException(e);
    KovaltErrors::set(error, KOV_ALT_PERSISTENT_STORE_FAILURE);
    return false;
  }
}

namespace kovalt_internal {

int _provisionCollection(Kovalt& store, const std::string& collectionName, const Value& searchFields,
                         const Value& additionalSearchFields, const std::optional<std::string>& username,
                         const SecretString& password, bool dropFirst, int syncPolicy, Error* error) {
  const std::string user = username && !username->empty() ? *username : std::string(KOV_ALT_DEFAULT_USER);
  if (!acceptUserName(user, store.environment().storeFolder(), error)) return KOV_ALT_PERSISTENT_STORE_FAILURE;
  store.migrationManager().checkForUpgrade();

  auto queue = store.state()->queueForUser(user);
  if (!queue) {
    reportFailure(error, "KOV_ALT_USERNAME_MISMATCH", KOV_ALT_USERNAME_MISMATCH,
                  lineDetail("username passed", user) + lineDetail("accessor username", "nil") +
                      lineDetail("collection name", collectionName));
    return KOV_ALT_USERNAME_MISMATCH;
  }
  // A file that cannot be opened (a folder or a link in its place, no permission) fails as what it
  // is before any key is tried on it: a key cannot be checked without the file, and calling it wrong
  // would send the user after a password. The queue goes, so that another user may open next.
  if (const std::optional<std::string> failure = queue->fileOpenFailure()) {
    reportFailure(error, "KOV_ALT_PERSISTENT_STORE_FAILURE", KOV_ALT_PERSISTENT_STORE_FAILURE,
                  lineDetail("username", user) + lineDetail("collection name", collectionName) +
                      lineDetail("reason", "the store file cannot be opened: " + *failure));
    queue->close();
    return KOV_ALT_PERSISTENT_STORE_FAILURE;
  }

  int code = KOV_ALT_RC_OK;
  if (!password.empty()) {
    code = store.migrationManager().checkForSecurityUpgrade(user, password);
    const bool keyWorked = queue->setDatabaseKey(password);
    if (code == KOV_ALT_RC_OK && !keyWorked) {
      // The queue stays open: the caller may try again with another password.
      reportFailure(error, "KOV_ALT_PROVISION_KEY_FAILURE", KOV_ALT_PROVISION_KEY_FAILURE,
                    lineDetail("checkForSecurityUpgrade return code", std::to_string(code)) +
                        lineDetail("setDBKeyWorked", yesNo(keyWorked)));
      return KOV_ALT_PROVISION_KEY_FAILURE;
    }
  }
  if (code == KOV_ALT_RC_OK) {
    if (dropFirst) {
      queue->dropTable(collectionName);
      // Its document ids are free again: answers still to come belong to documents that are gone.
      store.state()->pushesInFlight()->forgetPlace({user, collectionName});
    }
    code = queue->provisionCollection(collectionName, searchFields, additionalSearchFields, syncPolicy);
  }
  if (code >= 0) return code;

  reportFailure(error, "KOV_ALT_EXCEPTION", code,
                lineDetail("username", user) + lineDetail("accessor username", queue->username()) +
                    lineDetail("collection name", collectionName) + lineDetail("searchFields", shownValue(searchFields)) +
                    lineDetail("additionalSearchFields", shownValue(additionalSearchFields)));
  queue->close();
  return code;
}

bool _storeDataProtectionKey(Kovalt& store, const std::optional<std::string>& username, const std::string& salt,
                             const SecretString& dpkClear, const SecretString& cbkClear,
                             KovaltSecurityManager& securityManager) {
  bool stored = false;
  {
    const PlainSecretText password(cbkClear);
    if (dpkClear.empty()) {
      stored = securityManager.generateAndStoreDpkUsingPassword(password.text(), salt);
    } else {
      const PlainSecretText secureRandom(dpkClear);
      stored = securityManager.storeDPK(secureRandom.text(), password.text(), salt);
    }
  }
  if (stored && username == std::optional<std::string>(KOV_ALT_DEFAULT_USER)) _updateSecurityVersion(store);
  return stored;
}

}  // namespace kovalt_internal
}  // namespace qv

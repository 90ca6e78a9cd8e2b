// Closing the store, changing a user's password, destroying one user's store or all stored data.

#include "Features/Kovalt/Kovalt.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltFacadeSupport.h"
#include "Features/Kovalt/KovaltInternal.h"
#include "Features/Kovalt/KovaltQueue.h"
#include "Features/Kovalt/KovaltUserName.h"
#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "platform/client/SecurityHelper.h"

#include <filesystem>
#include <system_error>

namespace qv {

using namespace kovalt_facade;

namespace {

// Removes a database file and its companions (a journal left behind would be played into the next
// file of the same name). False when one exists and would not go. A name longer than the file system
// takes names no file: a user whose name is too long for its journal may still have a database file
// (and a key record) from an earlier version, and destroying that user removes them.
bool removeDatabaseFiles(const std::filesystem::path& file) {
  bool removed = true;
  for (std::string_view suffix : KovaltUserName::kCompanionSuffixes) {
    std::error_code code;
    std::filesystem::path path = file;
    path += suffix;
    std::filesystem::remove(path, code);
    if (code && code != std::errc::filename_too_long) {
      kovaltLogger().trace("Unable to remove store file, path: " + path.string() + ", error: " + code.message());
      removed = false;
    }
  }
  return removed;
}

std::string describeQueue(const std::shared_ptr<KovaltQueue>& queue) {
  return queue ? "KovaltQueue(username: " + queue->username() + ")" : "(null)";
}

}  // namespace

bool Kovalt::closeAllCollectionsAndReturnError(Error* error) {
  try {
    const std::int64_t start = analyticsStart(*state_);
    int code = KOV_ALT_RC_OK;
    if (state_->_isTransactionInProgress()) {
      code = KOV_ALT_TRANSACTION_FAILURE_DURING_CLOSE_ALL;
      reportFailure(error, "KOV_ALT_TRANSACTION_FAILURE_DURING_CLOSE_ALL", code);
    } else {
      auto queue = state_->currentQueue();
      if (queue && queue->isOpen() && !queue->close()) {
        code = KOV_ALT_ERROR_CLOSING_ALL;
        reportFailure(error, "KOV_ALT_ERROR_CLOSING_ALL", code);
      } else {
        state_->clearAccessors();
      }
    }
    analyticsRecord(*state_, "", "closeAll", start, code);
    return code == KOV_ALT_RC_OK;
  } catch (const std::exception& e) {
    KovaltErrors::logException(e);
    return false;
  }
}

bool Kovalt::changeCurrentPassword(const SecretString& oldPassword, const SecretString& newPassword,
                                   const std::string& username, Error* error) {
  try {
    const std::int64_t start = analyticsStart(*state_);
    int code = KOV_ALT_RC_OK;
    auto queue = state_->currentQueue();
    const bool opened = kovalt_internal::_checkIfDBIsOpened(*this);
    if (!queue || !opened) {
      code = KOV_ALT_DATABASE_NOT_OPEN;
      reportFailure(error, "KOV_ALT_DATABASE_NOT_OPEN", code,
                    lineDetail("accessor", describeQueue(queue)) + lineDetail("_checkIfDBIsOpened", yesNo(opened)));
    } else if (!queue->changePassword(oldPassword, newPassword, username)) {
      code = KOV_ALT_ERROR_CHANGING_PASSWORD;
      reportFailure(error, "KOV_ALT_ERROR_CHANGING_PASSWORD", code,
                    lineDetail("username", username) +
                        lineDetail("newPwdLength", std::to_string(SecurityHelper::utf16Length(newPassword.view()))) +
                        lineDetail("oldPwdLength", std::to_string(SecurityHelper::utf16Length(oldPassword.view()))));
    }
    analyticsRecord(*state_, "", "changePassword", start, code);
    return code == KOV_ALT_RC_OK;
  } catch (const std::exception& e) {
    KovaltErrors::logException(e);
    return false;
  }
}

bool Kovalt::destroyWithUsername(const std::string& username, Error* error) {
  try {
    const std::int64_t start = analyticsStart(*state_);
    int code = KOV_ALT_RC_OK;
    if (state_->_isTransactionInProgress()) {
      code = KOV_ALT_TRANSACTION_FAILURE_DURING_DESTROY;
      reportFailure(error, "KOV_ALT_TRANSACTION_FAILURE_DURING_DESTROY with username", code);
    } else if (KovaltUserName::check(username, environment().storeFolder()) == KovaltUserName::Fit::kNotAFileName) {
      // Refused before anything is closed or deleted: the name would reach outside the store folder.
      code = -18;
    } else {
      if (auto queue = state_->currentQueue()) queue->close();
      // The user's documents are going: nothing the adapter answers for them is written anywhere.
      state_->pushesInFlight()->forgetUser(username);
      const OSStatus status = KovaltSecurityManager::removeKeyRecordsOfUser(username, environment().keychain);
      if (status != errSecSuccess && status != errSecItemNotFound) {
        code = -19;
      } else if (!removeDatabaseFiles(environment().storeFolder() / (username + KOV_ALT_DB_FILE_EXTENSION))) {
        code = -18;
      }
    }
    // -18 and -19 have no line of their own.
    if (code == -18 || code == -19) KovaltErrors::set(error, code);
    analyticsRecord(*state_, "", "destroy", start, code);
    return code == KOV_ALT_RC_OK;
  } catch (const std::exception& e) {
    KovaltErrors::logException(e);
    return false;
  }
}

bool Kovalt::destroyDataAndReturnError(Error* error) {
  try {
    const std::int64_t start = analyticsStart(*state_);
    // Every collection's sequence id goes, open or not, so no later downstream sync starts from a
    // position in data that no longer exists.
    UserDefaults& defaults = environment().defaults();
    const std::string sequenceIdPrefix = KovaltCollection::downstreamSequenceIdKey("");
    for (const std::string& key : defaults.keys())
      if (key.starts_with(sequenceIdPrefix)) defaults.removeObjectForKey(key);

    int code = KOV_ALT_RC_OK;
    if (state_->_isTransactionInProgress()) {
      code = KOV_ALT_TRANSACTION_FAILURE_DURING_DESTROY;
      reportFailure(error, "KOV_ALT_TRANSACTION_FAILURE_DURING_DESTROY", code);
    } else {
      auto queue = state_->currentQueue();
      if (!queue) queue = state_->queueForUser(KOV_ALT_DEFAULT_USER);
      state_->pushesInFlight()->forgetAll();
      const bool destroyed = queue && kovalt_internal::_destroyClearKeyChainAndClose(*this, *queue);
      // An older installation's single file would otherwise come back through the next file
      // migration.
      const bool legacyRemoved = removeDatabaseFiles(environment().documents() / KOV_ALT_DEFAULT_SQLITE_FILE);
      if (destroyed && legacyRemoved) {
        if (!closeAllCollectionsAndReturnError(error)) code = KOV_ALT_ERROR_CLOSING_ALL;
      } else {
        code = KOV_ALT_ERROR_DURING_DESTROY;
        reportFailure(error, "KOV_ALT_ERROR_DURING_DESTROY", code,
                      lineDetail("accessor user", queue ? queue->username() : std::string("nil")));
      }
    }
    analyticsRecord(*state_, "", "destroy", start, code);
    return code == KOV_ALT_RC_OK;
  } catch (const std::exception& e) {
    KovaltErrors::logException(e);
    return false;
  }
}

namespace kovalt_internal {

bool _destroyClearKeyChainAndClose(Kovalt& store, KovaltQueue& queue) {
  const int destroyed = queue.destroy();
  _clearUserDefaults(store);
  queue.close();
  return destroyed == KOV_ALT_RC_OK;
}

}  // namespace kovalt_internal

}  // namespace qv

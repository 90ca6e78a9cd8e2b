/*
 * Runs the store's one-time upgrades, each guarded by its own mutex and flag so it runs at most
 * once per manager. checkForUpgrade moves the old single database file and its journal into the
 * store folder, sets the version marker in the user defaults, then logs analytics for each file
 * when analytics is enabled. checkForSecurityUpgrade rewrites the default user's key record under
 * the given password and sets the security marker only when that succeeds. Both read the facade's
 * environment through a held reference, so the facade must outlive the manager.
 */
#include "Features/Kovalt/KovaltMigrationManager.h"

#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltFacadeSupport.h"
#include "Features/Kovalt/KovaltInternal.h"
#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "platform/client/Analytics.h"
#include "platform/client/SecurityHelper.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qv {

using namespace kovalt_facade;

namespace {

constexpr const char* kJournalSuffix = "-journal";

std::string errnoText(int error) { return std::generic_category().message(error); }

// Moves `from` to `to` unless something is at `to` already: a store file is never replaced by the
// move. Answers 0 or the errno of the failure.
int moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // RENAME_NOREPLACE makes the kernel refuse with EEXIST when `to` exists, so the rename either
  // moves the file whole or leaves both names as they were.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only EINVAL and ENOSYS, meaning the flag or the call is unsupported, fall back to linking; any
  // other errno, EEXIST included, is returned as the failure.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace flag: a hard link fails when the target exists.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // After the link both names point at the file. If the old name cannot be removed, the new link
  // is dropped so the file stays only where it was, and the first errno is kept because the second
  // unlink may overwrite errno.
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  return 0;
}

// symlink_status does not follow links, so a dangling symbolic link at the path still counts as
// present; the error_code keeps a lookup failure from throwing and makes it read as absent.
bool pathExists(const std::filesystem::path& path) {
  std::error_code code;
  return std::filesystem::exists(std::filesystem::symlink_status(path, code));
}

}  // namespace

KovaltMigrationManager::KovaltMigrationManager(Kovalt& facade) : facade_(facade) {}

bool KovaltMigrationManager::checkedForUpgrade() const {
  std::lock_guard lock(upgradeMutex_);
  return checkedForUpgrade_;
}

bool KovaltMigrationManager::checkedForSecurityUpgrade() const {
  std::lock_guard lock(securityMutex_);
  return checkedForSecurityUpgrade_;
}

void KovaltMigrationManager::checkForUpgrade() {
  std::lock_guard lock(upgradeMutex_);
  // The flag is set before any step runs, so a failed move or a failed analytics lookup is not
  // retried by later calls. A concurrent caller waits on the mutex and then returns here.
  if (checkedForUpgrade_) return;
  checkedForUpgrade_ = true;

  Logger& log = kovaltLogger();
  const KovaltEnvironment& environment = facade_.environment();
  UserDefaults& defaults = environment.defaults();
  // A missing marker compares unequal to the version, so a first launch runs this block just as an
  // older install does.
  if (defaults.stringForKey(KOV_ALT_VERSION_LABEL) != std::optional<std::string>(KOV_ALT_VERSION_2_0)) {
    const std::filesystem::path documents = environment.documents();
    const std::filesystem::path folder = environment.storeFolder();
    // A failure is only traced, including EEXIST when the folder is already there; if the folder
    // is really absent, the moves below fail on their own and are traced.
    if (::mkdir(folder.c_str(), 0700) != 0) {
      log.trace("Unable to create directory error: " + errnoText(errno) + ", path: " + folder.string());
    } else {
      ::chmod(folder.c_str(), 0700);  // owner-only whatever the umask
    }

    const std::filesystem::path oldPath = documents / KOV_ALT_DEFAULT_SQLITE_FILE;
    const std::filesystem::path newPath = folder / KOV_ALT_DEFAULT_SQLITE_FILE;
    if (pathExists(oldPath)) {
      log.trace("Migration Kovalt files to new location, old path: " + oldPath.string() +
                ", new path: " + newPath.string());
      // The journal goes first and comes back when the database does not move, so a database never
      // sits apart from the journal that completes it.
      std::filesystem::path oldJournal = oldPath, newJournal = newPath;
      oldJournal += kJournalSuffix;
      newJournal += kJournalSuffix;
      const bool withJournal = pathExists(oldJournal);
      // Without a journal the database moves alone. With one, a journal that cannot move (one
      // already at the new path, say) skips the database move entirely.
      int error = withJournal ? moveWithoutReplacing(oldJournal, newJournal) : 0;
      if (error == 0) {
        error = moveWithoutReplacing(oldPath, newPath);
        // The journal is put back with the same no-replace move, and the result of that move is
        // not checked.
        if (error != 0 && withJournal) moveWithoutReplacing(newJournal, oldJournal);
      }
      if (error != 0) log.trace("Unable to migrate existing Kovalt: " + errnoText(error));
    } else {
      log.trace("Database file does not exist, path: " + oldPath.string());
    }
    // A failed move is not tried again: the marker is set either way.
    defaults.setString(KOV_ALT_VERSION_LABEL, KOV_ALT_VERSION_2_0);
    defaults.synchronize();
  }

  // Analytics runs on every manager's first call, even when the marker was already set and nothing
  // moved.
  if (!kovalt_internal::_isAnalyticsEnabled(facade_)) return;
  Error error;
  const std::optional<Value> files = facade_.fileInfoAndReturnError(&error);
  if (!files) {
    log.error("Failure getting kovalt file information, error: " + error.localizedDescription());
    return;
  }
  // Logs one analytics event for each file entry, copying its name, size and encryption flag under
  // the "$js" keys.
  for (const Value& file : *files) {
    Value metadata = Value::object();
    metadata["$src"] = Logger::kSourceLanguage;
    metadata["$js.user"] = file[KOV_ALT_KEY_FILE_NAME];
    metadata["$js.size"] = file[KOV_ALT_KEY_FILE_SIZE];
    metadata["$js.encryption"] = file[KOV_ALT_KEY_FILE_IS_ENCRYPTED];
    Analytics::shared().log("", metadata);
  }
}

int KovaltMigrationManager::checkForSecurityUpgrade(const std::string& username, const SecretString& password) {
  std::lock_guard lock(securityMutex_);
  // Once this manager has run the check, later calls answer OK even if the first call failed; a
  // new manager tries again, because the marker is set only on success or for other users.
  if (checkedForSecurityUpgrade_) return KOV_ALT_RC_OK;
  checkedForSecurityUpgrade_ = true;

  UserDefaults& defaults = facade_.environment().defaults();
  if (defaults.stringForKey(KOV_ALT_SECURITY_VERSION_LABEL) == std::optional<std::string>(KOV_ALT_VERSION_2_0))
    return KOV_ALT_RC_OK;
  if (username != KOV_ALT_DEFAULT_USER) {
    // Only the default user's key record was ever kept in the older form.
    defaults.setString(KOV_ALT_SECURITY_VERSION_LABEL, KOV_ALT_VERSION_2_0);
    defaults.synchronize();
    return KOV_ALT_RC_OK;
  }

  KovaltSecurityManager securityManager(username, facade_.environment().keychain);
  // The length is taken here so that the log lines below carry only the password's length, never
  // its value.
  const std::size_t passwordLength = SecurityHelper::utf16Length(password.view());
  const PlainSecretText plain(password);
  // A key is answered only when the password unwraps the stored record; nullopt stops the upgrade
  // with the key failure and leaves the marker unset.
  std::optional<std::string> key = securityManager.getDPK(plain.text());
  const bool unwrapped = key.has_value();
  if (key) detail::wipeMemory(key->data(), key->size());  // only whether it unwraps matters here
  if (!unwrapped) {
    kovaltLogger().trace(
        "KOV_ALT_PROVISION_KEY_FAILURE. An error occurred retrieving data during Kovalt migration, username: " +
        username + ", secMgr username: " + securityManager.username() +
        ", pwd length: " + std::to_string(passwordLength));
    return KOV_ALT_PROVISION_KEY_FAILURE;
  }
  // The same text is passed as both the old and the new password, so the record is rewritten
  // without changing the password; on failure the marker stays unset.
  if (!securityManager.changeOldPassword(plain.text(), plain.text())) {
    kovaltLogger().trace(
        "KOV_ALT_PERSISTENT_STORE_FAILURE. An error occurred storing data during Kovalt migration, pwd length: " +
        std::to_string(passwordLength));
    return KOV_ALT_PERSISTENT_STORE_FAILURE;
  }
  // Reached only after a successful rewrite, so the next manager skips the check.
  defaults.setString(KOV_ALT_SECURITY_VERSION_LABEL, KOV_ALT_VERSION_2_0);
  defaults.synchronize();
  return KOV_ALT_RC_OK;
}

}  // namespace qv

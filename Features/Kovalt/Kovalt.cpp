// The facade object: the shared instance, the state it reads, the user-defaults markers and the
// listing of the store files. Opening, destroying and the transactions live in Kovalt<Concern>.cpp.

#include "Features/Kovalt/Kovalt.h"

#include "Features/Kovalt/KovaltAnalytics.h"
#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltFacadeSupport.h"
#include "Features/Kovalt/KovaltInternal.h"
#include "Features/Kovalt/KovaltMigrationManager.h"
#include "Features/Kovalt/KovaltQueue.h"
#include "Features/Kovalt/KovaltUserName.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>

namespace qv {

namespace kovalt_facade {

void reportFailure(Error* error, std::string_view label, std::int32_t code, std::string_view details,
                   std::source_location where) {
  std::string line = KovaltErrors::line(label, code);
  line += details;
  kovaltLogger().write(LogLevel::Error, line, nullptr, where);
  KovaltErrors::set(error, code);
}

std::string lineDetail(std::string_view name, std::string_view value) {
  std::string text;
  KovaltErrors::appendDetail(text, name, value);
  return text;
}

bool acceptUserName(const std::string& user, const std::filesystem::path& storeFolder, Error* error,
                    std::source_location where) {
  const KovaltUserName::Fit fit = KovaltUserName::check(user, storeFolder);
  if (fit == KovaltUserName::Fit::kUsable) return true;
  const std::string reason = fit == KovaltUserName::Fit::kTooLong
                                 ? "too long for a file name on this file system (at most " +
                                       std::to_string(KovaltUserName::nameLimit(storeFolder)) +
                                       " bytes with the store's longest file suffix)"
                                 : std::string("not usable as a file name");
  reportFailure(error, "KOV_ALT_PERSISTENT_STORE_FAILURE", KOV_ALT_PERSISTENT_STORE_FAILURE,
                lineDetail("username", user) + lineDetail("reason", reason), where);
  return false;
}

std::string shownValue(const Value& value) { return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }

std::string shownUser(const std::optional<std::string>& username) { return username ? *username : "nil"; }

std::int64_t analyticsStart(const KovaltState& state) {
  return KovaltAnalytics::startTime(state._isAnalyticsEnabled(), state.environment().now());
}

void analyticsRecord(const KovaltState& state, const std::string& collection, const std::string& operation,
                     std::int64_t start, std::int64_t rc) {
  if (!state._isAnalyticsEnabled()) return;
  std::optional<std::string> user;
  if (auto queue = state.currentQueue()) user = queue->username();
  KovaltAnalytics::write(true, user, collection, operation, start, rc, state.environment().now());
}

}  // namespace kovalt_facade

using namespace kovalt_facade;

namespace {

// The shared facade is never destroyed (its queue may still be closing a file while other statics go
// at exit).
std::mutex sharedMutex;
Kovalt* sharedFacade = nullptr;

// The file system's own error record, as the file listing hands it through.
Error fileSystemError(const std::error_code& code, const std::filesystem::path& path) {
  Error error;
  error.domain = "NSPOSIXErrorDomain";
  error.code = code.value();
  error.userInfo = Value::object();
  error.userInfo["NSLocalizedDescription"] = code.message();
  error.userInfo["NSFilePath"] = path.string();
  return error;
}

// An unencrypted database begins with the engine's header text; an encrypted one has only random
// bytes there. A file shorter than the header, or empty, holds no header either.
bool looksEncrypted(const std::filesystem::path& file, std::error_code& code) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    code = std::make_error_code(std::errc::permission_denied);
    return false;
  }
  std::array<char, 16> head{};
  in.read(head.data(), head.size());
  const std::string_view read(head.data(), static_cast<std::size_t>(in.gcount()));
  return read.find("SQLite") == std::string_view::npos;
}

std::string withoutExtension(std::string name) {
  const std::string_view extension = KOV_ALT_DB_FILE_EXTENSION;
  for (auto at = name.find(extension); at != std::string::npos; at = name.find(extension, at))
    name.erase(at, extension.size());
  return name;
}

}  // namespace

bool Kovalt::setUpShared(KovaltEnvironment environment) { return KovaltState::setUpShared(std::move(environment)); }

Kovalt& Kovalt::sharedInstance() {
  std::lock_guard lock(sharedMutex);
  if (!sharedFacade) sharedFacade = new Kovalt(KovaltState::shared());
  return *sharedFacade;
}

Kovalt::Kovalt(KovaltEnvironment environment) : Kovalt(std::make_shared<KovaltState>(std::move(environment))) {}

Kovalt::Kovalt(std::shared_ptr<KovaltState> state)
    : state_(std::move(state)), migration_(std::make_unique<KovaltMigrationManager>(*this)) {}

// An open collection holds its state and the state's table holds the collection: the table goes
// with its facade, so neither keeps the other alive.
Kovalt::~Kovalt() { state_->clearAccessors(); }

namespace kovalt_internal {

bool _isStoreEncryptedAndReturnError(Kovalt& store, Error* error) {
  try {
    auto queue = store.state()->currentQueue();
    if (!queue) {
      reportFailure(error, "KOV_ALT_DATABASE_NOT_OPEN", KOV_ALT_DATABASE_NOT_OPEN);
      return false;
    }
    return queue->isStoreEncrypted();
  } catch (const std::exception& e) {
    KovaltErrors::logException(e);
    return false;
  }
}

bool _checkIfDBIsOpened(Kovalt& store) {
  auto queue = store.state()->currentQueue();
  return queue && queue->isOpen();
}

void _clearUserDefaults(Kovalt& store) {
  UserDefaults& defaults = store.environment().defaults();
  defaults.removeObjectForKey(KOV_ALT_VERSION_LABEL);
  defaults.removeObjectForKey(KOV_ALT_SECURITY_VERSION_LABEL);
  defaults.synchronize();
}

void _updateSecurityVersion(Kovalt& store) {
  UserDefaults& defaults = store.environment().defaults();
  defaults.setString(KOV_ALT_SECURITY_VERSION_LABEL, KOV_ALT_VERSION_2_0);
  defaults.synchronize();
}

}  // namespace kovalt_internal

std::optional<Value> Kovalt::fileInfoAndReturnError(Error* error) {
  namespace fs = std::filesystem;
  const fs::path folder = environment().storeFolder();
  Value files = Value::array();

  std::error_code code;
  if (!fs::is_directory(folder, code)) return files;  // a missing folder holds no files

  // The listing is sorted, so the answer does not depend on the order the file system keeps.
  std::vector<fs::path> entries;
  fs::recursive_directory_iterator it(folder, code), end;
  for (; !code && it != end; it.increment(code)) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());

  fs::path failed = folder;
  for (const fs::path& entry : entries) {
    if (code) break;
    const fs::file_status status = fs::status(entry, code);
    if (code) {
      failed = entry;
      break;
    }
    if (!fs::is_regular_file(status)) continue;
    const std::uintmax_t size = fs::file_size(entry, code);
    const bool encrypted = code ? false : looksEncrypted(entry, code);
    if (code) {
      failed = entry;
      break;
    }
    Value file = Value::object();
    file[KOV_ALT_KEY_FILE_NAME] = withoutExtension(entry.lexically_relative(folder).string());
    file[KOV_ALT_KEY_FILE_SIZE] = static_cast<std::uint64_t>(size);
    file[KOV_ALT_KEY_FILE_IS_ENCRYPTED] = encrypted;
    files.push_back(std::move(file));
  }
  if (code) {
    Error fsError = fileSystemError(code, failed);
    kovaltLogger().error("Error getting file attributes: " + fsError.localizedDescription());
    if (error) *error = std::move(fsError);
    return std::nullopt;
  }
  return files;
}

}  // namespace qv

/*
 * Stands in for the marketing service by appending each call as one JSON line to a record file
 * through record(). Calls that change state keep that state under mutex_: the app id and key, the
 * defined variables and the variables-changed blocks. A successful start() sets started_. After
 * that, start() and forceContentUpdate() both reach deliverVariables(), which seals the values
 * into the user defaults and then runs the blocks. setAppId() must come before start() for the
 * session to begin. The device id is created once and then read from the user defaults.
 */
#include "platform/marketing/RecordingMarketingService.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Uuid.h"

#include <fcntl.h>
#include <unistd.h>

namespace qv {

namespace {

// Prefix that marks a sealed cache; unsealing checks for it and strips exactly its length.
constexpr std::string_view kCacheFrame = "QVMC\x01";

// Keeps the texts' order; an empty vector gives an empty array rather than null, so the record
// shows [].
Value textList(const std::vector<std::string>& texts) {
  Value list = Value::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace

const char* marketingVariableKindName(MarketingVariableKind kind) {
  switch (kind) {
    case MarketingVariableKind::Untyped: return "untyped";
    case MarketingVariableKind::Int: return "int";
    case MarketingVariableKind::Float: return "float";
    case MarketingVariableKind::Double: return "double";
    case MarketingVariableKind::CGFloat: return "cgfloat";
    case MarketingVariableKind::Short: return "short";
    case MarketingVariableKind::Char: return "char";
    case MarketingVariableKind::Bool: return "bool";
    case MarketingVariableKind::Integer: return "integer";
    case MarketingVariableKind::Long: return "long";
    case MarketingVariableKind::LongLong: return "longlong";
    case MarketingVariableKind::UnsignedChar: return "unsignedchar";
    case MarketingVariableKind::UnsignedLong: return "unsignedlong";
    case MarketingVariableKind::UnsignedLongLong: return "unsignedlonglong";
    case MarketingVariableKind::UnsignedShort: return "unsignedshort";
    case MarketingVariableKind::String: return "string";
    case MarketingVariableKind::Number: return "number";
    case MarketingVariableKind::File: return "file";
    case MarketingVariableKind::Dictionary: return "dictionary";
    case MarketingVariableKind::Array: return "array";
    case MarketingVariableKind::Color: return "color";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to the enum.
  return "unknown";
}

// Copies the value under the variable's lock, then describes the copy.
std::string MarketingVariable::stringValue() const { return describe(value()); }

// AppFolders::library() is called only when no record file is given, so it can throw before the
// userDefaults check below runs.
RecordingMarketingService::RecordingMarketingService(Options options)
    : recordFile_(options.recordFile.empty() ? AppFolders::library() / "Marketing" / "calls.jsonl"
                                             : std::move(options.recordFile)),
      userDefaults_(std::move(options.userDefaults)) {
  if (!userDefaults_) throw InvalidArgumentException("RecordingMarketingService: Options.userDefaults is required");
}

// Never null: the constructor throws without userDefaults.
UserDefaults& RecordingMarketingService::defaults() const {
  return *userDefaults_;
}

// Sealing "{}" gives the frame followed by "{}"; unsealing that gives "{}" back.
Bytes RecordingMarketingService::sealVariableCache(const std::string& archiveText) {
  return Bytes::fromString(std::string(kCacheFrame) + archiveText);
}

std::optional<std::string> RecordingMarketingService::unsealVariableCache(const Bytes& cache) {
  std::string text = cache.toString();
  // Empty bytes, or bytes shorter than the frame, fail this test and give nullopt.
  if (!text.starts_with(kCacheFrame)) return std::nullopt;
  return text.substr(kCacheFrame.size());
}

void RecordingMarketingService::record(Value line) {
  std::string text;
  try {
    text = jsonText(line);
  } catch (const InvalidArgumentException&) {
    // A value JSON cannot carry makes jsonText throw; the line then keeps only the call name
    // (empty when absent) and the description text.
    text = jsonText(Value{{"call", line.value("call", "")}, {"description", describe(line)}});
  }
  text += "\n";

  // Serializes this service's writers, so the folder check, the open and the append happen as one
  // step per line.
  std::lock_guard lock(fileMutex_);
  try {
    // The folder is ensured on every line, so one that is removed between calls is made again.
    AppFolders::ensureDirectory(recordFile_.parent_path());
  } catch (const std::exception&) {
    DeviceLog::write("marketing: cannot make the folder of " + recordFile_.string());
    return;
  }
  // Never through a symbolic link and only into a regular file: a link planted here would have every
  // call appended to, and the mode of, a file elsewhere.
  const OpenedEntry entry = openEntry(recordFile_, EntryKind::kRegularFile, true);
  if (entry.status != EntryStatus::kOpened) {
    DeviceLog::write("marketing: cannot record into " + recordFile_.string() + ": it " +
                     entry.problem(EntryKind::kRegularFile) + "; it is left as it is");
    return;
  }
  // Lines of several writers follow one another, never overwrite one another; an existing file only
  // loses the bits that others have (a new one is 0600 already).
  const int flags = ::fcntl(entry.fd, F_GETFL);
  // The && chain stops at the first failing step, and a failure anywhere skips the write.
  bool ok = flags >= 0 && ::fcntl(entry.fd, F_SETFL, flags | O_APPEND) == 0 && restrictToOwner(entry.fd) &&
            writeAll(entry.fd, text.data(), text.size());
  // close is evaluated first, so the descriptor is closed even when an earlier step failed; a
  // failing close also marks the line unwritten.
  ok = (::close(entry.fd) == 0) && ok;
  if (!ok) DeviceLog::write("marketing: cannot write " + recordFile_.string());
}

std::shared_ptr<MarketingVariable> RecordingMarketingService::defineVariable(const Value& name,
                                                                             MarketingVariableKind kind,
                                                                             const Value& defaultValue) {
  Value line{{"call", "defineVariable"}, {"name", name}, {"kind", marketingVariableKindName(kind)}};
  // An untyped variable's record has no default, though the variable below still starts with
  // defaultValue.
  if (kind != MarketingVariableKind::Untyped) line["default"] = defaultValue;
  record(std::move(line));
  auto variable = std::make_shared<MarketingVariable>(name, kind, defaultValue);
  std::lock_guard lock(mutex_);
  // Variables are only ever added; two with the same name are both kept, and at delivery the later
  // one's value wins in the cache.
  variables_.push_back(variable);
  return variable;
}

void RecordingMarketingService::setAppId(const std::string& appId, const SecretString& key, bool development) {
  // The key itself never reaches the record, only whether it was non-empty.
  record({{"call", "setAppId"},
          {"appId", appId},
          {"mode", development ? "development" : "production"},
          {"keyGiven", !key.empty()}});
  std::lock_guard lock(mutex_);
  appId_ = appId;
  // A later call replaces both the id and the key.
  key_ = key.duplicate();
}

void RecordingMarketingService::syncResourcesAsync() { record({{"call", "syncResourcesAsync"}}); }

void RecordingMarketingService::syncResourcePaths(const std::vector<std::string>& patterns,
                                                  const std::vector<std::string>& exclusions, bool async) {
  record({{"call", "syncResourcePaths"},
          {"patterns", textList(patterns)},
          {"exclusions", textList(exclusions)},
          {"async", async}});
}

void RecordingMarketingService::trackInAppPurchases() { record({{"call", "trackInAppPurchases"}}); }

// Blocks are never removed; each one runs on every delivery.
void RecordingMarketingService::onVariablesChanged(std::function<void()> block) {
  record({{"call", "onVariablesChanged"}});
  std::lock_guard lock(mutex_);
  changedBlocks_.push_back(std::move(block));
}

void RecordingMarketingService::start(std::function<void(bool success)> handler) {
  bool success;
  {
    std::lock_guard lock(mutex_);
    success = !appId_.empty() && !key_.empty();
    // A later start() that fails leaves started_ as it was, so an earlier session stays started.
    if (success) started_ = true;
  }
  record({{"call", "start"}, {"success", success}});
  if (success) deliverVariables();
  // Called outside mutex_, so a handler may call back into the service without deadlocking on the
  // non-recursive lock.
  handler(success);
}

void RecordingMarketingService::deliverVariables() {
  Value values = Value::object();
  std::vector<std::function<void()>> blocks;
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    for (const auto& variable : variables_) {
      // Only variables with text names reach the cache; others are skipped silently.
      if (variable->name().is_string()) values[variable->name().get<std::string>()] = variable->value();
    }
    // Copied so the blocks run after the lock is released, where they may define variables or add
    // blocks.
    blocks = changedBlocks_;
  }
  std::string archive;
  try {
    // A value JSON cannot carry, such as a NaN, aborts the whole delivery: no cache is written and
    // no block runs.
    archive = jsonText(Value{{kVariableCacheKey, std::move(values)}});
  } catch (const InvalidArgumentException& e) {
    DeviceLog::write("marketing: the variables cannot be cached: " + e.reason());
    return;
  }
  // Replaces any earlier cache entry, then flushes it before the blocks run.
  defaults().setData(kVariableCacheKey, sealVariableCache(archive));
  defaults().synchronize();
  for (const auto& block : blocks) block();
}

void RecordingMarketingService::track(const Value& event) { record({{"call", "track"}, {"event", event}}); }

void RecordingMarketingService::track(const Value& event, const Value& parameters) {
  record({{"call", "track"}, {"event", event}, {"parameters", parameters}});
}

// Like the other tracking calls, only recorded; nothing else changes.
void RecordingMarketingService::advanceTo(const Value& state, const Value& info, const Value& parameters) {
  record({{"call", "advanceTo"}, {"state", state}, {"info", info}, {"parameters", parameters}});
}

void RecordingMarketingService::setUserAttributes(const Value& attributes) {
  record({{"call", "setUserAttributes"}, {"attributes", attributes}});
}

void RecordingMarketingService::setUserId(const Value& userId, const Value& attributes) {
  record({{"call", "setUserId"}, {"userId", userId}, {"attributes", attributes}});
}

void RecordingMarketingService::forceContentUpdate() {
  // Recorded even before a start, when the delivery that follows does nothing.
  record({{"call", "forceContentUpdate"}});
  deliverVariables();
}

std::string RecordingMarketingService::deviceId() {
  std::string id;
  {
    // The lock covers both the read and the first write, so two first calls at once get the same
    // id.
    std::lock_guard lock(mutex_);
    if (auto stored = defaults().stringForKey(kDeviceIdKey)) {
      id = *stored;
    } else {
      id = Uuid::random().text();
      defaults().setString(kDeviceIdKey, id);
      defaults().synchronize();
    }
  }
  // The id itself is not recorded.
  record({{"call", "deviceId"}});
  return id;
}

std::optional<std::string> RecordingMarketingService::decryptVariableCache(const Bytes& cache) {
  // Records only the byte count, never the cache's contents.
  record({{"call", "decryptVariableCache"}, {"bytes", cache.size()}});
  return unsealVariableCache(cache);
}

void RecordingMarketingService::logInternalError(const std::string& reason) {
  record({{"call", "internalError"}, {"reason", reason}});
  // Recorded first, then also written to the device log.
  DeviceLog::write("marketing: internal error: " + reason);
}

}  // namespace qv

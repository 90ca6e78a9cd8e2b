/*
 * Exposes the background-sync settings to the web content: storing or clearing sync credentials, a
 * block and unblock handshake over the stored sync start time, listener registration, and a report
 * on background refresh. Every action but registerSyncListener answers through answerGuarded. The
 * start time is shared with anything else using the same settings store: block stores the hold-off
 * marker or a start time, unblock rewrites it, and a waiting block hands the call to a
 * WaitOnBackgroundSync task that keeps the callback open. At most one wait task exists at a time;
 * it clears itself through setWaitTask(nullptr), and the destructor cancels it.
 */
#include "backgroundsync/BackgroundSyncAPIPlugin.h"

#include "backgroundsync/BackgroundSyncListener.h"
#include "backgroundsync/BackgroundSyncSettings.h"
#include "common/DictionaryHelpers.h"
#include "platform/shell/PluginResult.h"

#include <exception>
#include <string>
#include <utility>

namespace qv {

namespace {

// Unlike the keychain plug-in, an argument that is not an object is passed on unchecked and fails
// later in the getters.
Value optionsOf(const CommandRecord& command) {
  return command.argumentCount() > 0 ? command.argumentAtIndex(0) : Value{{"_key", "_value"}};
}

// Only the exact spelling makes these flags count, unlike the case-tolerant getters; a receiver that
// is not a dictionary still raises as the getters do.
bool flagIfPresent(const Value& options, const char* key) {
  // An object lacking the exact key gives false before boolForKey is consulted, e.g. {"Wait":
  // true} counts as no wait here.
  if (options.is_object() && !options.contains(key)) return false;
  return boolForKey(options, key);
}

// Only active and inactive get prose; any other state is reported by its integer value.
std::string applicationStateText(ApplicationState state) {
  switch (state) {
    case ApplicationState::Active:
      return "The app is running in the foreground and currently receiving events.";
    case ApplicationState::Inactive:
      return "The app is running in the foreground but is not receiving events.";
    default:
      return "Unknown app state: " + std::to_string(static_cast<int>(state));
  }
}

// The hold-off marker: a start time before the reference date.
constexpr Date kHoldOffMarker = Date::fromUnix(0);

}  // namespace

// A missing main loop or application falls back to the process-wide one; the keychain and defaults
// are moved into the plug-in's own settings object.
BackgroundSyncAPIPlugin::BackgroundSyncAPIPlugin(Options options)
    : loop_(options.mainLoop ? *options.mainLoop : MainLoop::main()),
      application_(options.application ? *options.application : Application::shared()),
      settings_(BackgroundSyncSettings::Options{std::move(options.keychain), std::move(options.userDefaults)}) {
  addAction("setSyncCredentials", &BackgroundSyncAPIPlugin::setSyncCredentials);
  addAction("clearSyncSettings", &BackgroundSyncAPIPlugin::clearSyncSettings);
  addAction("updateSyncStatus", &BackgroundSyncAPIPlugin::updateSyncStatus);
  addAction("registerSyncListener", &BackgroundSyncAPIPlugin::registerSyncListener);
  addAction("requestBackgroundSyncStatus", &BackgroundSyncAPIPlugin::requestBackgroundSyncStatus);
}

BackgroundSyncAPIPlugin::~BackgroundSyncAPIPlugin() {
  // The registry and the wait answer through our delegate, which may go with us.
  if (commandDelegate()) BackgroundSyncListener::sharedInstance().removeListenersOf(commandDelegate());
  // The wait task's completion captures this plug-in, so it must not run after destruction.
  if (waitTask_) waitTask_->cancel();
}

void BackgroundSyncAPIPlugin::setSyncCredentials(const CommandRecord& command) {
  answerGuarded(command, [&] {
    const Value options = optionsOf(command);
    // An absent or false "enabled" clears the stored credentials instead of storing any.
    if (boolForKey(options, "enabled")) {
      // Only the values present go in; the settings refuse an incomplete set before storing anything.
      Value credentials = Value::object();
      for (const char* key : {"userId", "deviceKey", "encryptedDeviceKey"}) {
        // Keys the lookup does not find are left out, not stored empty.
        if (const Value* value = stringForKey(options, key)) credentials[key] = *value;
      }
      settings_.saveSyncCredentials(credentials);
    } else {
      settings_.clearSyncCredentials();
    }
    return PluginResult::ok();
  });
}

void BackgroundSyncAPIPlugin::clearSyncSettings(const CommandRecord& command) {
  answerGuarded(command, [this] {
    // Credentials are cleared first; if that throws, the start time is left as it was.
    settings_.clearSyncCredentials();
    settings_.clearSyncStartTime();
    return PluginResult::ok();
  });
}

void BackgroundSyncAPIPlugin::updateSyncStatus(const CommandRecord& command) {
  answerGuarded(command, [&] { return syncStatus(command); });
}

PluginResult BackgroundSyncAPIPlugin::syncStatus(const CommandRecord& command) {
  // Without stored credentials nothing further is read or written, so neither request touches the
  // start time.
  if (!settings_.loadSyncCredentials()) {
    return PluginResult::errorDictionary(CommandStatus::Error, "Sync account not found.");
  }
  // Seconds since the reference date; the hold-off marker lies before that date, so it gives a
  // negative t.
  const double t = settings_.loadSyncStartTime().sinceReference();
  const Value options = optionsOf(command);
  const Value* request = stringForKey(options, "request");
  const bool syncing = flagIfPresent(options, "syncing");
  const bool wait = flagIfPresent(options, "wait");

  const bool isText = request && request->is_string();
  if (isText && *request == "block") {
    if (!settings_.loadSyncRunningFlag()) {
      // The hold-off marker makes a later unblock see t <= 0 and answer canSync true.
      settings_.saveSyncStartTime(kHoldOffMarker);
      return PluginResult::ok(Value{{"canSync", true}, {"syncStartTime", -1}});
    }
    if (!wait) {
      // A run is in progress and no wait is wanted: the loaded start time is stored again and
      // reported in milliseconds, e.g. t = 2.5 gives 2500.
      settings_.saveSyncStartTime(Date::fromReference(t));
      return PluginResult::ok(Value{{"canSync", false}, {"syncStartTime", t * 1000.0}});
    }
    // Checked before the start time is saved, so a refused second wait changes nothing.
    if (waitTask_) {
      return PluginResult::errorDictionary(CommandStatus::Error, "Unknown error occured. A wait task already exists");
    }
    // The wait's time limit counts from this start time unless another writer replaces it.
    settings_.saveSyncStartTime(loop_.clock().now());
    // The task gets the call and delegate to answer later, and a completion that empties waitTask_
    // so the next wait can start.
    auto task = std::make_shared<WaitOnBackgroundSync>(
        command, commandDelegate(), syncing, [this] { setWaitTask(nullptr); }, settings_, &loop_);
    setWaitTask(task);
    task->scheduleStart(kStartDelaySeconds);
    // Keeping the callback lets the task answer the same call again when the wait ends.
    return PluginResult::ok(Value{{"canSync", false}}).keepingCallback();
  }
  if (isText && *request == "unblock") {
    // A positive start time is kept unless a sync is running, otherwise 0 is stored: t = 100 with
    // syncing false answers canSync false and 100000; with syncing true it stores 0 and answers
    // canSync true with 0.
    const double stored = (t > 0 && !syncing) ? t : 0;
    settings_.saveSyncStartTime(Date::fromReference(stored));
    return PluginResult::ok(Value{{"canSync", t <= 0 || syncing}, {"syncStartTime", stored * 1000.0}});
  }
  // An absent request shows as "(null)", a text as itself, anything else in its described form.
  const std::string shown = !request ? "(null)" : isText ? request->get<std::string>() : describe(*request);
  return PluginResult::errorDictionary(CommandStatus::InvalidAction, "Unrecognized request: " + shown);
}

void BackgroundSyncAPIPlugin::registerSyncListener(const CommandRecord& command) {
  const Value name = command.argumentAtIndex(0, nullptr);
  // A missing argument and an explicit null are answered directly, outside any guard.
  if (name.is_null()) {
    commandDelegate()->sendPluginResult(
        PluginResult(CommandStatus::Error, "Failed to register sync listener: Missing 'name' parameter."),
        command.callbackId());
    return;
  }
  // A non-text name is registered under its described form; the registry answers later through the
  // delegate, so nothing is answered here.
  BackgroundSyncListener::sharedInstance().registerSyncListener(
      name.is_string() ? name.get<std::string>() : describe(name), command, commandDelegate());
}

void BackgroundSyncAPIPlugin::requestBackgroundSyncStatus(const CommandRecord& command) {
  answerGuarded(command, [this] { return backgroundSyncStatus(); });
}

PluginResult BackgroundSyncAPIPlugin::backgroundSyncStatus() const {
  // The state text is added to the answer whatever the refresh status turns out to be.
  const std::string state = applicationStateText(application_.applicationState());
  const BackgroundRefreshStatus refresh = application_.backgroundRefreshStatus();
  Value answer = Value::object();
  switch (refresh) {
    case BackgroundRefreshStatus::Available: {
      // Both flags are exact comparisons with the stored fetch status; any other value makes both
      // false.
      const std::string fetch = settings_.loadBackroundFetchStatus();
      answer = {{"enabled", true},
                {"reason", "Background updates are available for the app."},
                {"pending", fetch == "pending"},
                {"running", fetch == "running"}};
      break;
    }
    case BackgroundRefreshStatus::Restricted:
      answer = {{"enabled", false},
                {"reason",
                 "Background updates are unavailable and the user cannot enable them again. For example, this "
                 "status can occur when parental controls are in effect for the current user."}};
      break;
    case BackgroundRefreshStatus::Denied:
      answer = {{"enabled", false},
                {"reason", "The user explicitly disabled background behavior for this app or for the whole system."}};
      break;
    default:
      // An unlisted refresh status gives its integer value as the reason.
      answer = {{"enabled", false}, {"reason", std::to_string(static_cast<int>(refresh))}};
      break;
  }
  answer["applicationState"] = state;
  return PluginResult::ok(std::move(answer));
}

}  // namespace qv

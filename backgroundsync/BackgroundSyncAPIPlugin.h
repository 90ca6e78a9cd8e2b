#pragma once
// The web content's door to the background sync: it stores or clears the sync credentials,
// coordinates the page's own sync with a background run (hold the run off, release it, or wait until
// a running one ends), tells whether background refresh is allowed, and registers listeners that hear
// of each completed background run.
//
// Coordination goes through two settings (BackgroundSyncSettings.h, in the app's user defaults from
// Options, shared with the wait and the sync run): the sync start time t,
// in seconds since 2001-01-01 00:00:00 UTC (0 when none is stored), and the running flag. t < 0 (the
// hold-off marker 1970-01-01 00:00:00 UTC, t = -978307200) means the page holds background runs off;
// t = 0 means free; t > 0 is the start of a background run. Times are answered in milliseconds since
// that same reference date (t * 1000, a floating-point number), not since 1970.
//
// Options: the actions that read options take argument 0 when the call has any arguments, else
// {"_key": "_value"}. Keys are read case-tolerantly (common/DictionaryHelpers.h); "syncing" and
// "wait" count only when the exact key is present (false otherwise). Options that are not a
// dictionary raise InvalidArgumentException inside the action (status 8 below).
//
// Actions, each answered through the command delegate on the call's callback id:
//   setSyncCredentials   options "enabled" true: saves {"userId", "deviceKey", "encryptedDeviceKey"}
//                        from the options; otherwise clears the credentials. Status 1, no message.
//                        A missing or non-text value stores nothing and answers status 8.
//   clearSyncSettings    clears the credentials, then removes the start time (the running flag
//                        stays). Status 1, no message.
//   updateSyncStatus     options "request", "syncing", "wait":
//     no credentials stored          status 9 {"error": "Sync account not found."}, whatever the request
//     "block", flag clear            stores the hold-off marker; status 1 {"canSync": true, "syncStartTime": -1}
//     "block", flag set, no "wait"   stores t again; status 1 {"canSync": false, "syncStartTime": t*1000}
//     "block", flag set, "wait"      a wait already running: status 9
//                                    {"error": "Unknown error occured. A wait task already exists"};
//                                    else stores now as the start time, starts a WaitOnBackgroundSync
//                                    kStartDelaySeconds from now and answers status 1 {"canSync": false}
//                                    with keep-callback; the wait gives the final answer.
//     "unblock"                      stored = t when t > 0 and not syncing, else 0; stores it; status 1
//                                    {"canSync": t <= 0 || syncing, "syncStartTime": stored*1000}
//     anything else                  status 7 {"error": "Unrecognized request: <request>"}, with "(null)"
//                                    for a missing request and the value's description for one that
//                                    is not a text
//   registerSyncListener argument 0 = the listener's name (a text; another kind is registered under
//                        its description). Registers the call as a kept callback in
//                        BackgroundSyncListener, answered by each completed run; nothing is answered
//                        at once. Without a name (no argument, or null): status 9 with the plain text
//                        "Failed to register sync listener: Missing 'name' parameter.".
//   requestBackgroundSyncStatus  status 1 {"enabled", "reason", ["pending", "running",]
//                        "applicationState"} from the application's background-refresh status and
//                        state; "pending"/"running" (the stored fetch status) only when available.
//
// Failures: setSyncCredentials, clearSyncSettings, updateSyncStatus and requestBackgroundSyncStatus
// answer any exception (a keychain failure, options that are not a dictionary, incomplete
// credentials) with status 8 (JSON error) and {"error": reason}. registerSyncListener has no handler
// of its own: the shell answers what escapes it.
//
// Lifetime: at most one wait runs at a time. Destroying the plug-in removes the listeners registered
// through its command delegate and stops a pending or running wait without answering it.
//
// Threads: the main thread for every call (the shell calls actions there; the wait's timers run on
// the plug-in's loop).

#include "backgroundsync/BackgroundSyncSettings.h"
#include "backgroundsync/WaitOnBackgroundSync.h"
#include "platform/foundation/MainLoop.h"
#include "platform/shell/Application.h"
#include "platform/shell/CommandRecord.h"
#include "platform/shell/Plugin.h"

#include <memory>

namespace qv {

class BackgroundSyncAPIPlugin : public Plugin {
 public:
  // Seconds from a waiting "block" to the start of the wait's repeating check.
  static constexpr double kStartDelaySeconds = 5.0;

  struct Options {
    MainLoop* mainLoop = nullptr;        // timers and "now"; null: MainLoop::main()
    Application* application = nullptr;  // state and refresh status; null: Application::shared()
    // The app's keychain (the sync credentials); required.
    std::shared_ptr<Keychain> keychain;
    // The app's user defaults (start time, running flag, fetch status); required.
    std::shared_ptr<UserDefaults> userDefaults;
  };

  // Raises InvalidArgumentException, naming the member, when the keychain or the user defaults are
  // missing. There is no default: the settings live in the app's own keychain and defaults.
  explicit BackgroundSyncAPIPlugin(Options options);
  ~BackgroundSyncAPIPlugin() override;

  void setSyncCredentials(const CommandRecord& command);
  void clearSyncSettings(const CommandRecord& command);
  void updateSyncStatus(const CommandRecord& command);
  void registerSyncListener(const CommandRecord& command);
  void requestBackgroundSyncStatus(const CommandRecord& command);

  // The wait in progress, or null.
  std::shared_ptr<WaitOnBackgroundSync> waitTask() const { return waitTask_; }
  void setWaitTask(std::shared_ptr<WaitOnBackgroundSync> task) { waitTask_ = std::move(task); }

 private:
  PluginResult syncStatus(const CommandRecord& command);
  PluginResult backgroundSyncStatus() const;

  MainLoop& loop_;
  Application& application_;
  BackgroundSyncSettings settings_;
  std::shared_ptr<WaitOnBackgroundSync> waitTask_;
};

}  // namespace qv

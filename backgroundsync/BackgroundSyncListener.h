#pragma once
// The process-wide registry of the web content's sync listeners: kept callbacks that the sync run
// answers each time it has merged a server answer.
//
// Threads: the main thread (the plug-in's actions and the sync run's completion); the registry is
// not locked. No member raises.

#include "platform/foundation/Value.h"
#include "platform/shell/CommandDelegate.h"
#include "platform/shell/CommandRecord.h"

#include <map>
#include <string>

namespace qv {

class BackgroundSyncListener {
 public:
  struct Listener {
    CommandRecord command;
    // Not owned. The plug-in that registered it removes its listeners (removeListenersOf) before
    // its delegate goes, so the registry never answers through a delegate that no longer exists.
    CommandDelegate* commandDelegate = nullptr;
  };

  // The registry of the process, made empty on first use and kept for the life of the process.
  // Tests build their own instances instead.
  static BackgroundSyncListener& sharedInstance();

  // Stores the listener under `name`, replacing an earlier one of that name (delegate included). The
  // command is copied; the delegate is not owned.
  void registerSyncListener(const std::string& name, const CommandRecord& command, CommandDelegate* commandDelegate);
  void removeSyncListener(const std::string& name);
  // Removes every listener answered through `commandDelegate`.
  void removeListenersOf(const CommandDelegate* commandDelegate);
  void removeAllSyncListeners();
  // Answers every listener with status 1 (OK), `info` as the message and keep-callback set, in the
  // order of their names; a listener without a delegate is skipped. The action name is not sent;
  // the registry is not changed. A delegate may answer synchronously and whatever receives the
  // answer may change the registry: a listener removed before its turn is not answered.
  void notifyListenersOfAction(const std::string& action, const Value& info);
  // {"isSuccessful": true, "cacheAvailable": true, "cache": null}, whatever the action.
  static Value defaultInfoForAction(const std::string& action);

  const std::map<std::string, Listener>& syncListeners() const { return syncListeners_; }
  void setSyncListeners(std::map<std::string, Listener> listeners) { syncListeners_ = std::move(listeners); }

 private:
  std::map<std::string, Listener> syncListeners_;
};

}  // namespace qv

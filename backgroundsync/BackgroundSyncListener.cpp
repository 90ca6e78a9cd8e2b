#include "backgroundsync/BackgroundSyncListener.h"

#include <vector>

namespace qv {

BackgroundSyncListener& BackgroundSyncListener::sharedInstance() {
  static BackgroundSyncListener instance;
  return instance;
}

void BackgroundSyncListener::registerSyncListener(const std::string& name, const CommandRecord& command,
                                                  CommandDelegate* commandDelegate) {
  syncListeners_.insert_or_assign(name, Listener{command, commandDelegate});
}

void BackgroundSyncListener::removeSyncListener(const std::string& name) { syncListeners_.erase(name); }

void BackgroundSyncListener::removeListenersOf(const CommandDelegate* commandDelegate) {
  std::erase_if(syncListeners_, [commandDelegate](const auto& entry) { return entry.second.commandDelegate == commandDelegate; });
}

void BackgroundSyncListener::removeAllSyncListeners() { syncListeners_.clear(); }

void BackgroundSyncListener::notifyListenersOfAction(const std::string& /*action*/, const Value& info) {
  // An answer may be delivered synchronously, and whoever receives it may register or remove
  // listeners (or drop a plug-in, which removes its listeners) before the walk goes on. So the walk
  // goes by the names present now and looks each one up again: a listener removed meanwhile is not
  // answered, and no delegate is reached through a record that has gone.
  std::vector<std::string> names;
  names.reserve(syncListeners_.size());
  for (const auto& entry : syncListeners_) names.push_back(entry.first);
  for (const std::string& name : names) {
    auto it = syncListeners_.find(name);
    if (it == syncListeners_.end() || it->second.commandDelegate == nullptr) continue;
    const std::string callbackId = it->second.command.callbackId();
    CommandDelegate* delegate = it->second.commandDelegate;
    PluginResult result(CommandStatus::OK, info);
    result.setKeepCallback(true);
    delegate->sendPluginResult(result, callbackId);
  }
}

Value BackgroundSyncListener::defaultInfoForAction(const std::string& /*action*/) {
  Value info = Value::object();
  info["isSuccessful"] = true;
  info["cacheAvailable"] = true;
  info["cache"] = nullptr;
  return info;
}

}  // namespace qv

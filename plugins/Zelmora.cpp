#include "plugins/Zelmora.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ActionChannel.h"

namespace qv {

Zelmora::Zelmora(Options options) : options_(std::move(options)) {
  if (!options_.userDefaults) throw InvalidArgumentException("Zelmora: Options.userDefaults is required");
}

void Zelmora::pluginInitialize() {
  Plugin::pluginInitialize();
  if (options_.activatePlaybackAudio) {
    try {
      options_.activatePlaybackAudio();
    } catch (...) {
      // The audio mode is a nicety; the install check below must run whatever happens here.
    }
  }

  UserDefaults& defaults = *options_.userDefaults;
  ActionChannel& channel = options_.actionChannel ? *options_.actionChannel : ActionChannel::shared();
  // Deep links must never be able to send this action in the app's name.
  channel.reserveName(kDestroyCollectionAction);

  const bool installed = defaults.objectForKey(kAppInstalledKey).has_value();
  const bool verified = defaults.objectForKey(kInstallVerifiedKey).has_value();
  if (installed && verified) return;

  // Missing markers mean a fresh installation only in a home that never had preferences. Preferences
  // that were damaged, cannot be read, or were read but lack a marker (a flipped byte in its key leaves
  // valid JSON) say nothing of a new installation, and the action would wipe the page's data of one
  // that has been running.
  switch (defaults.fileState()) {
    case UserDefaults::FileState::kUnreadable:
      DeviceLog::write("Zelmora: the preferences cannot be read; no install check at this start");
      return;
    case UserDefaults::FileState::kNone: channel.sendAction(kDestroyCollectionAction); break;
    case UserDefaults::FileState::kSetAside:
      DeviceLog::write("Zelmora: the preferences were damaged; not taken for a fresh installation");
      break;
    case UserDefaults::FileState::kRead:
      DeviceLog::write(std::string("Zelmora: the preferences lack the install marker") +
                       (installed || verified ? std::string(" ") + (installed ? kInstallVerifiedKey : kAppInstalledKey)
                                              : std::string("s")) +
                       "; taken as damaged, not as a fresh installation");
      break;
  }
  // The missing markers are written again, so that later starts are known ones.
  for (const char* key : {kAppInstalledKey, kInstallVerifiedKey}) {
    if (key == kAppInstalledKey ? installed : verified) continue;
    if (!defaults.setString(key, kMarkerValue) || !defaults.synchronize()) {
      DeviceLog::write(std::string("Zelmora: the install marker ") + key + " could not be saved");
    }
  }
}

}  // namespace qv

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

  // Missing markers mean a fresh installation only in a home that never had preferences, or whose
  // preferences were read whole. Preferences that were damaged or cannot be read say nothing of the
  // markers, and the action would wipe the page's data of a known installation.
  const UserDefaults::FileState state = defaults.fileState();
  if (state == UserDefaults::FileState::kUnreadable) {
    DeviceLog::write("Zelmora: the preferences cannot be read; no install check at this start");
    return;
  }
  if (state == UserDefaults::FileState::kSetAside) {
    // The markers are written again, so that later starts are known ones.
    DeviceLog::write("Zelmora: the preferences were damaged; not taken for a fresh installation");
  } else {
    channel.sendAction(kDestroyCollectionAction);
  }
  for (const char* key : {kAppInstalledKey, kInstallVerifiedKey}) {
    if (key == kAppInstalledKey ? installed : verified) continue;
    if (!defaults.setString(key, kMarkerValue) || !defaults.synchronize()) {
      DeviceLog::write(std::string("Zelmora: the install marker ") + key + " could not be saved");
    }
  }
}

}  // namespace qv

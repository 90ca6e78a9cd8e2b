#include "plugins/Zelmora.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ActionChannel.h"

namespace qv {

void Zelmora::pluginInitialize() {
  Plugin::pluginInitialize();
  if (options_.activatePlaybackAudio) {
    try {
      options_.activatePlaybackAudio();
    } catch (...) {
      // The audio mode is a nicety; the install check below must run whatever happens here.
    }
  }

  UserDefaults& defaults = options_.userDefaults ? *options_.userDefaults : UserDefaults::standard();
  ActionChannel& channel = options_.actionChannel ? *options_.actionChannel : ActionChannel::shared();
  // Deep links must never be able to send this action in the app's name.
  channel.reserveName(kDestroyCollectionAction);

  const bool installed = defaults.objectForKey(kAppInstalledKey).has_value();
  const bool verified = defaults.objectForKey(kInstallVerifiedKey).has_value();
  if (installed && verified) return;

  channel.sendAction(kDestroyCollectionAction);
  for (const char* key : {kAppInstalledKey, kInstallVerifiedKey}) {
    if (key == kAppInstalledKey ? installed : verified) continue;
    if (!defaults.setString(key, kMarkerValue) || !defaults.synchronize()) {
      DeviceLog::write(std::string("Zelmora: the install marker ") + key + " could not be saved");
    }
  }
}

}  // namespace qv

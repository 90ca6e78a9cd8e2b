// The one list of the app's plug-in classes. To add a plug-in: include its header, add one line below
// (registry.add<ClassName>("ClassName"), or a factory for a process-wide instance), link its library in
// app/CMakeLists.txt (QUORVEX_APP_PLUGIN_LIBS), and map a service to the class in
// resources/shell/config.json.

#include "app/AppPlugins.h"

#include "Features/Kovalt/Bridge/StoragePlugin.h"
#include "app/CredentialStore.h"
#include "app/NativeDefaultsKeys.h"
#include "app/ZelKeychainPlugin.h"
#include "backgroundsync/BackgroundSyncAPIPlugin.h"
#include "platform/shell/PluginRegistry.h"
#include "plugins/MarketingPlugin.h"
#include "plugins/ZelPreferencesPlugin.h"
#include "plugins/Zelmora.h"
#include "plugins/ZelmoraAPIPlugin.h"

namespace qv {

void registerAppPlugins(PluginRegistry& registry) {
  registry.add<ZelmoraAPIPlugin>("ZelmoraAPIPlugin");
  registry.add<BackgroundSyncAPIPlugin>("BackgroundSyncAPIPlugin");
  registry.add<StoragePlugin>("StoragePlugin");
  registry.add<ZelKeychainPlugin>("ZelKeychainPlugin");
  registry.add<CredentialStore>("CredentialStore");
  registry.add<Zelmora>("Zelmora");
  registry.add("ZelPreferencesPlugin", [] {
    return std::make_shared<ZelPreferencesPlugin>(ZelPreferencesPlugin::Options{nullptr, nativeDefaultsKeys()});
  });
  registry.add("MarketingPlugin", [] { return MarketingPlugin::shared(); });
}

}  // namespace qv

// The one list of the app's plug-in classes. To add a plug-in: include its header, add one line below
// (registry.add<ClassName>("ClassName"), or a factory for a process-wide instance), link its library in
// app/CMakeLists.txt (QUORVEX_APP_PLUGIN_LIBS), and map a service to the class in
// resources/shell/config.json.

#include "app/AppPlugins.h"

#include "app/AppEnvironment.h"
#include "Features/Kovalt/Bridge/StoragePlugin.h"
#include "app/CredentialStore.h"
#include "app/NativeDefaultsKeys.h"
#include "app/ZelKeychainPlugin.h"
#include "backgroundsync/BackgroundSyncAPIPlugin.h"
#include "platform/shell/PluginRegistry.h"
#include "plugins/DocumentPreview.h"
#include "plugins/DocumentShare.h"
#include "plugins/MarketingPlugin.h"
#include "plugins/PrintPlugin.h"
#include "plugins/StoredDocumentPreview.h"
#include "plugins/ZelPreferencesPlugin.h"
#include "plugins/Zelmora.h"
#include "plugins/ZelmoraAPIPlugin.h"
#include "plugins/ZelmoraCalendarPlugin.h"

namespace qv {

void registerAppPlugins(PluginRegistry& registry, const AppEnvironment& environment) {
  registry.add("ZelmoraAPIPlugin", [bundle = environment.bundle] {
    ZelmoraAPIPlugin::Devices devices;
    devices.bundle = bundle;
    return std::make_shared<ZelmoraAPIPlugin>(std::move(devices));
  });
  registry.add<BackgroundSyncAPIPlugin>("BackgroundSyncAPIPlugin");
  registry.add<StoragePlugin>("StoragePlugin");
  registry.add<ZelKeychainPlugin>("ZelKeychainPlugin");
  registry.add<CredentialStore>("CredentialStore");
  registry.add<ZelmoraCalendarPlugin>("ZelmoraCalendarPlugin");
  registry.add<DocumentPreview>("DocumentPreview");
  registry.add<StoredDocumentPreview>("StoredDocumentPreview");
  registry.add<DocumentShare>("DocumentShare");
  registry.add<PrintPlugin>("PrintPlugin");
  registry.add<Zelmora>("Zelmora");
  registry.add("ZelPreferencesPlugin", [defaults = environment.userDefaults] {
    return std::make_shared<ZelPreferencesPlugin>(ZelPreferencesPlugin::Options{defaults.get(), nativeDefaultsKeys()});
  });
  registry.add("MarketingPlugin", [] { return MarketingPlugin::shared(); });
}

}  // namespace qv

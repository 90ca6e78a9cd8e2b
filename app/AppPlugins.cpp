// The one list of the app's plug-in classes. To add a plug-in: include its header, add one line below
// (registry.add<ClassName>("ClassName"); a factory that fills the plug-in's Options from the environment
// when it needs the keychain, user defaults, bundle, clock or a folder; a factory for a process-wide
// instance), link its library in app/CMakeLists.txt (QUORVEX_APP_PLUGIN_LIBS), and map a service to the
// class in resources/shell/config.json. docs/ARCHITECTURE.md, "Adding a plug-in", has the whole recipe.

#include "app/AppPlugins.h"

#include "app/AppEnvironment.h"
#include "Features/Kovalt/Bridge/StoragePlugin.h"
#include "app/CredentialStore.h"
#include "app/NativeDefaultsKeys.h"
#include "app/ZelKeychainPlugin.h"
#include "backgroundsync/BackgroundSyncAPIPlugin.h"
#include "platform/marketing/RecordingMarketingService.h"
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

#include <mutex>

namespace qv {

namespace {

// The marketing bridge serves the whole app: made from the environment on the first request (any
// thread), then answered every time, so the shell and the application delegate share it.
PluginRegistry::Factory oneMarketingBridge(const AppEnvironment& environment) {
  struct Bridge {
    std::shared_ptr<UserDefaults> defaults;
    NotificationCenter* notificationCenter = nullptr;
    std::filesystem::path recordFile;
    std::once_flag made;
    std::shared_ptr<MarketingPlugin> plugin;
  };
  auto bridge = std::make_shared<Bridge>();
  bridge->defaults = environment.userDefaults;
  bridge->notificationCenter = environment.notificationCenter;
  // Empty (the app home's Library): the service's own default place.
  if (!environment.libraryFolder.empty()) bridge->recordFile = environment.libraryFolder / "Marketing" / "calls.jsonl";
  return [bridge]() -> std::shared_ptr<Plugin> {
    std::call_once(bridge->made, [&] {
      MarketingPlugin::Options options;
      options.userDefaults = bridge->defaults;
      options.service = std::make_shared<RecordingMarketingService>(
          RecordingMarketingService::Options{bridge->recordFile, bridge->defaults});
      options.notificationCenter = bridge->notificationCenter;
      bridge->plugin = std::make_shared<MarketingPlugin>(std::move(options));
    });
    return bridge->plugin;
  };
}

}  // namespace

void registerAppPlugins(PluginRegistry& registry, const AppEnvironment& environment) {
  registry.add("ZelmoraAPIPlugin", [bundle = environment.bundle, clock = environment.clock] {
    ZelmoraAPIPlugin::Devices devices;
    devices.bundle = bundle;
    devices.clock = clock;
    return std::make_shared<ZelmoraAPIPlugin>(std::move(devices));
  });
  registry.add("BackgroundSyncAPIPlugin",
               [loop = environment.mainLoop, keychain = environment.keychain, defaults = environment.userDefaults] {
                 BackgroundSyncAPIPlugin::Options options;
                 options.mainLoop = loop;
                 options.keychain = keychain;
                 options.userDefaults = defaults;
                 return std::make_shared<BackgroundSyncAPIPlugin>(std::move(options));
               });
  registry.add<StoragePlugin>("StoragePlugin");
  registry.add("ZelKeychainPlugin", [keychain = environment.keychain] {
    return std::make_shared<ZelKeychainPlugin>(ZelKeychainPlugin::Options{keychain});
  });
  registry.add("CredentialStore", [keychain = environment.keychain, defaults = environment.userDefaults,
                                   center = environment.notificationCenter] {
    CredentialStore::Options options;
    options.keychain = keychain;
    options.userDefaults = defaults;
    options.notificationCenter = center;
    return std::make_shared<CredentialStore>(std::move(options));
  });
  registry.add("ZelmoraCalendarPlugin", [loop = environment.mainLoop] {
    NativeCalendar::Options options;
    options.mainLoop = loop;
    return std::make_shared<ZelmoraCalendarPlugin>(std::move(options));
  });
  registry.add<DocumentPreview>("DocumentPreview");
  registry.add<StoredDocumentPreview>("StoredDocumentPreview");
  registry.add<DocumentShare>("DocumentShare");
  registry.add<PrintPlugin>("PrintPlugin");
  registry.add("Zelmora", [defaults = environment.userDefaults] {
    Zelmora::Options options;
    options.userDefaults = defaults;
    return std::make_shared<Zelmora>(std::move(options));
  });
  registry.add("ZelPreferencesPlugin", [defaults = environment.userDefaults] {
    return std::make_shared<ZelPreferencesPlugin>(ZelPreferencesPlugin::Options{defaults, nativeDefaultsKeys()});
  });
  registry.add("MarketingPlugin", oneMarketingBridge(environment));
}

}  // namespace qv

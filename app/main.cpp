#include "app/AppDelegate.h"
#include "app/AppEnvironment.h"
#include "app/AppPlugins.h"
#include "Features/Kovalt/Kovalt.h"
#include "backgroundsync/BackgroundSyncAdapter.h"
#include "backgroundsync/BackgroundSyncSettings.h"
#include "platform/host/ApplicationMain.h"
#include "platform/shell/PluginRegistry.h"
#include "plugins/MarketingPlugin.h"

// The SQL engine is set up by the first database open (Sqlite::initialize, once per process, whichever
// thread opens first), not here: its set-up initialises the cipher's crypto library, which a start that
// opens no database (the headless host's first page, the usage text, the hand-over to the window
// program) would pay for in time and memory. For the same reason the app's environment is built when a
// host starts (the delegate is made then), not at the top of main.
int main(int argc, char** argv) {
  return qv::applicationMain(
      argc, argv, "AppDelegate",
      [] {
        const qv::AppEnvironment environment = qv::AppEnvironment::makeDefault();
        qv::registerAppPlugins(qv::PluginRegistry::shared(), environment);
        qv::Kovalt::setUpShared(environment.kovalt());
        qv::BackgroundSyncAdapter::Options sync;
        sync.keychain = environment.keychain;
        sync.userDefaults = environment.userDefaults;
        sync.clock = environment.clock;
        qv::BackgroundSyncAdapter::setUpShared(std::move(sync));
        qv::MarketingPlugin::setUpShared([] {
          return std::dynamic_pointer_cast<qv::MarketingPlugin>(qv::PluginRegistry::shared().create("MarketingPlugin"));
        });
        return std::make_shared<qv::AppDelegate>(qv::HybridRuntime::shared(), &qv::PluginRegistry::shared(),
                                                 environment.mainLoop, environment.notificationCenter);
      },
      // The self-test's keep-callback check waits on a background run; nothing starts one here, so the
      // app's defaults in its fresh home are marked as having one running.
      [] {
        const qv::AppEnvironment environment = qv::AppEnvironment::makeDefault();
        qv::BackgroundSyncSettings({environment.keychain, environment.userDefaults}).saveSyncRunningFlag(true);
      },
      [] { return qv::AppEnvironment::appKeychain(); });
}

#include "app/AppDelegate.h"
#include "app/AppPlugins.h"
#include "backgroundsync/BackgroundSyncSettings.h"
#include "platform/foundation/Sqlite.h"
#include "platform/host/ApplicationMain.h"
#include "platform/shell/PluginRegistry.h"

int main(int argc, char** argv) {
  qv::Sqlite::initialize();  // before any thread can open a database
  qv::registerAppPlugins(qv::PluginRegistry::shared());
  return qv::applicationMain(
      argc, argv, "AppDelegate", [] { return std::make_shared<qv::AppDelegate>(); },
      // The self-test's keep-callback check waits on a background run; nothing starts one here, so its
      // fresh home is marked as having one running.
      [] { qv::BackgroundSyncSettings::saveSyncRunningFlag(true); });
}

#include "app/AppDelegate.h"
#include "app/AppPlugins.h"
#include "backgroundsync/BackgroundSyncSettings.h"
#include "platform/host/ApplicationMain.h"
#include "platform/shell/PluginRegistry.h"

// The SQL engine is set up by the first database open (Sqlite::initialize, once per process, whichever
// thread opens first), not here: its set-up initialises the cipher's crypto library, which a start that
// opens no database (the headless host's first page, the usage text, the hand-over to the window
// program) would pay for in time and memory.
int main(int argc, char** argv) {
  qv::registerAppPlugins(qv::PluginRegistry::shared());
  return qv::applicationMain(
      argc, argv, "AppDelegate", [] { return std::make_shared<qv::AppDelegate>(); },
      // The self-test's keep-callback check waits on a background run; nothing starts one here, so its
      // fresh home is marked as having one running.
      [] { qv::BackgroundSyncSettings::saveSyncRunningFlag(true); });
}

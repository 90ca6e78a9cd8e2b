#pragma once
// The start-up service: no actions, only one piece of work when the shell creates it (it is listed
// among the services that load at start, so the shell creates it as the web view loads).
//
// Start-up work (pluginInitialize(), main thread, once per process):
//   1. The playback audio hook of Options runs; anything it throws is caught and ignored, and the
//      work goes on (Linux has no audio session category; the hook is empty in the app).
//   2. The two install markers, kAppInstalledKey and kInstallVerifiedKey, are looked up in the user
//      defaults. Only their presence counts; their values are never read.
//   3. When either is absent in a home that never had preferences (below), this is a fresh
//      installation: the action kDestroyCollectionAction goes to the web content once (null data)
//      through the action channel, which holds it until the web content registers a receiver.
//   4. Then each absent marker is written with the text "true" and the defaults synchronised. The
//      action always goes out before a marker is written, so a start that ends before the first marker
//      is kept repeats the action on the next start rather than losing it.
// Every later start finds both markers: no action, no write. A marker that cannot be saved is
// reported on the device log (by key), never raised; when no preferences file could be written at all,
// the next start sends the action again.
//
// Missing markers count as a fresh installation only in a home that never had preferences: the user
// defaults found no file and no damaged one set aside (UserDefaults::fileState() kNone). Preferences
// that were damaged (set aside), or were read whole but lack a marker (a marker's key damaged inside
// valid JSON, say), never send the action: the start is noted on the device log and the missing markers
// are written again, so later starts are known ones. Preferences that cannot be read (a symbolic link
// in the place of the file included) send nothing and write nothing (the file is kept as it is), also
// noted on the device log.

#include "platform/shell/Plugin.h"

#include <functional>
#include <memory>

namespace qv {

class ActionChannel;
class UserDefaults;

class Zelmora : public Plugin {
 public:
  static constexpr const char* kAppInstalledKey = "appInstalled";
  static constexpr const char* kInstallVerifiedKey = "appInstallVerified";
  static constexpr const char* kMarkerValue = "true";
  // The action that tells the web content to drop what an earlier installation left behind.
  static constexpr const char* kDestroyCollectionAction = "destroyCollection";

  struct Options {
    // Where the markers live: the app's user defaults; required.
    std::shared_ptr<UserDefaults> userDefaults;
    // Where the action goes; null: ActionChannel::shared(). Must outlive the plug-in.
    ActionChannel* actionChannel = nullptr;
    // Puts the app's audio into playback mode; empty: nothing to do on this platform.
    std::function<void()> activatePlaybackAudio;
  };

  // Throws InvalidArgumentException without userDefaults.
  explicit Zelmora(Options options);

  void pluginInitialize() override;

 private:
  Options options_;
};

}  // namespace qv

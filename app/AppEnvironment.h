#pragma once
// Everything the app takes from its surroundings, in one record: the main loop and the background
// queue it runs work on, the notification centre, the user defaults, the keychain, the clock, the
// app's folders and bundle, the back-end client and the authenticator that answers passcode prompts.
//
// main() builds the default record (AppEnvironment::makeDefault) and hands it to the plug-in list;
// nothing below app/ ever sees the record itself. Each plug-in and service takes an Options record of
// its own, which app/ fills from this one (kovalt() is the store's projection); so a service is
// tested by building its Options, and a test that runs the whole app builds a record of temporary
// parts (tests/support/TestEnvironment.h), which lets two app instances run side by side in one
// process.
//
// A plain record: fill it on one thread before start-up, then treat it as read-only. Every member is
// set in a record from makeDefault() or TestEnvironment; code that receives one may rely on that.
//
// Ownership, here and in every Options record filled from this one: the parts that hold state (user
// defaults, keychain, clock, bundle, back-end client) are shared (std::shared_ptr), because work a
// service starts may outlive its caller, the plug-in list that made the service and this record (a
// background sync run, a queued store operation, a plug-in the web view still holds). The main loop
// and the notification centre are borrowed (plain pointers): they run and deliver that work, so
// whoever builds the record keeps them alive longer than every service made from it (the process's
// live as long as the process, a TestEnvironment's as long as the test).

#include "Features/Kovalt/KovaltEnvironment.h"
#include "platform/client/ResourceClient.h"
#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Authenticator.h"
#include "platform/security/Keychain.h"

#include <filesystem>
#include <memory>

namespace qv {

struct AppEnvironment {
  // The main thread's loop: plug-in actions, timers and answers to the web content run on it.
  MainLoop* mainLoop = nullptr;
  // Where work away from the main thread goes.
  BackgroundQueue* backgroundQueue = nullptr;
  // Where the app's services post and hear notifications.
  NotificationCenter* notificationCenter = nullptr;
  // The app's preferences.
  std::shared_ptr<UserDefaults> userDefaults;
  // The app's keychain (secrets, the passcode and its lockout).
  std::shared_ptr<Keychain> keychain;
  // What "now" is.
  std::shared_ptr<Clock> clock;
  // The app's writable folders: Documents (the store, saved documents) and Library (preferences,
  // keychain, caches). Empty: the app home's folders, made owner-only when first used.
  std::filesystem::path documentsFolder;
  std::filesystem::path libraryFolder;
  // The read-only resources (rate database, web content, configuration).
  std::shared_ptr<const Bundle> bundle;
  // The client of every request to the back end; null: the process's client, made from the app's
  // configuration on the first request.
  std::shared_ptr<ResourceClient> resourceClient;
  // Asked for the passcode when the keychain or local authentication needs it.
  std::shared_ptr<Authenticator> authenticator;

  // The process's record: the main loop, the background queue and the default notification centre;
  // the preferences file in the app home's Library folder, read now; the app's keychain (appKeychain()),
  // opened on its first use; the process clock at the moment of the call; the app home's folders and
  // the process's back-end client when first used (members left empty); the main bundle; an
  // authenticator that asks the prompt the running host has installed. main() calls it when a host
  // starts, not before: the usage text, the passcode commands and the hand-over to the window program
  // read no preferences. Throws (from the file system) when the preferences folder cannot be made.
  static AppEnvironment makeDefault();
  // The app's keychain: a FileKeychain in <Library>/Keychains of the app home, opened now (by the
  // passcode commands) or on its first use (through makeDefault()'s record); one per process.
  static std::shared_ptr<Keychain> appKeychain();

  // The document store's environment: this record's keychain, user defaults, clock, Documents folder
  // and back-end client.
  KovaltEnvironment kovalt() const;
};

}  // namespace qv

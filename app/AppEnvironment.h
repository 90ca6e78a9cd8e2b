#pragma once
// Everything the app takes from its surroundings, in one record: the main loop, the notification
// centre, the user defaults, the keychain, the clock, the app's folders and bundle, and the back-end
// client.
//
// Two things are not in it. The background pool is the host's: the shell runs plug-ins' background
// work there and a host settles by draining it, so a service on a pool of its own would escape that.
// The passcode prompt is the keychain's: the app's keychain asks the prompt the running host has
// installed (Authenticator::current()), a TestEnvironment's keychain its ScriptedAuthenticator; no
// service asks anybody but through the keychain.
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
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"

#include <filesystem>
#include <memory>

namespace qv {

struct AppEnvironment {
  // The main thread's loop: the application delegate's observers and the timers and answers of the
  // plug-ins made from this record run on it.
  MainLoop* mainLoop = nullptr;
  // Where the application delegate and the app's services post and hear notifications.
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

  // The process's record: the main loop and the default notification centre; the preferences file in
  // the app home's Library folder, read now; the app's keychain (appKeychain()), opened on its first
  // use; the process clock at the moment of the call; the app home's folders and the process's
  // back-end client when first used (members left empty); the main bundle. main() calls it when a host
  // starts, not before: the usage text, the passcode commands and the hand-over to the window program
  // read no preferences. Throws (from the file system) when the preferences folder cannot be made.
  static AppEnvironment makeDefault();
  // The app's keychain: a FileKeychain in <Library>/Keychains of the app home, opened now (by the
  // passcode commands) or on its first use (through makeDefault()'s record); one per process.
  static std::shared_ptr<Keychain> appKeychain();

  // The document store's environment: this record's keychain, user defaults, clock, Documents folder
  // and back-end client. Inline, so that a test's environment projects the store's with the same
  // code without linking the app.
  KovaltEnvironment kovalt() const {
    KovaltEnvironment store;
    store.keychain = keychain;
    store.userDefaults = userDefaults;
    store.clock = clock;
    store.documentsFolder = documentsFolder;
    store.resourceClient = resourceClient;
    return store;
  }
};

}  // namespace qv

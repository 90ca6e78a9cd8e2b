#pragma once
// What the document store takes from its surroundings: the keychain that keeps the data protection
// keys, the user defaults that keep the migration markers and sync sequence ids, the clock of its
// analytics records and of the change times on dirty rows, the Documents folder that holds the store
// folder "hrkovalt", and the back-end client that carries the adapter sync's exchanges.
//
// The app fills it (AppEnvironment::kovalt()): main() sets up the process's store with it
// (Kovalt::setUpShared) before start-up. A test builds a record of its own (a temporary keychain,
// defaults in a temporary file, a manual clock, a temporary folder, a client on a test server or a
// recording transport) and gives it to a Kovalt of its own, so no process-wide setting changes and
// several stores can live side by side.
//
// A plain record: fill it on one thread, then hand it to a Kovalt, which keeps its own copy and
// never changes it. The accessors below may be called from any thread.

#include "platform/client/ResourceClient.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace qv {

struct KovaltEnvironment {
  // The keychain of the data protection keys: the app's keychain; required.
  std::shared_ptr<Keychain> keychain;
  // The user defaults of "KovaltVersion", "KovaltSecurityVersion" and the downstream sequence ids:
  // the app's user defaults; required.
  std::shared_ptr<UserDefaults> userDefaults;
  // The clock of analytics times and of dirty rows' change times; null: the system clock.
  std::shared_ptr<Clock> clock;
  // The app's Documents folder (the store folder and the older single file live in it); empty:
  // AppFolders::documents() at each use.
  std::filesystem::path documentsFolder;
  // How long a statement waits for a store file that another connection holds locked.
  std::chrono::milliseconds busyTimeout{5000};
  // The client of the adapter sync's requests; null: ResourceClient::shared(), taken at each exchange.
  std::shared_ptr<ResourceClient> resourceClient;

  // The members above with their defaults filled in (a store is never made on a record without
  // user defaults: see requireMembers).
  UserDefaults& defaults() const { return *userDefaults; }
  Date now() const { return clock ? clock->now() : SystemClock().now(); }
  std::shared_ptr<ResourceClient> client() const { return resourceClient ? resourceClient : ResourceClient::shared(); }
  // Throws std::runtime_error (from AppFolders) when no home folder can be found.
  std::filesystem::path documents() const;
  // <documents>/hrkovalt (not created).
  std::filesystem::path storeFolder() const;

  // Throws InvalidArgumentException, naming the member, when a required member is missing. A store
  // (KovaltState, and so Kovalt) checks its record with it when it is made.
  void requireMembers() const;
};

}  // namespace qv

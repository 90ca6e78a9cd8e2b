#pragma once
// What the document store takes from its surroundings: the keychain that keeps the data protection
// keys, the user defaults that keep the migration markers and sync sequence ids, the clock of its
// analytics records, the Documents folder that holds the store folder "hrkovalt", and the back-end
// client that carries the adapter sync's exchanges.
//
// Kovalt::sharedInstance() builds the default record (every member empty: the app's own keychain,
// standard user defaults, the process clock, the app's Documents folder and the shared back-end
// client). A test builds a record of its own (a temporary keychain, defaults in a temporary file, a
// manual clock, a temporary folder, a client on a test server or a recording transport) and gives it
// to a Kovalt of its own, so no process-wide setting changes.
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
  // The keychain of the data protection keys; null: the app's keychain, taken when first needed.
  std::shared_ptr<Keychain> keychain;
  // The user defaults of "KovaltVersion", "KovaltSecurityVersion" and the downstream sequence ids;
  // null: UserDefaults::standard().
  std::shared_ptr<UserDefaults> userDefaults;
  // The clock of analytics times; null: Clock::current() at each reading.
  std::shared_ptr<Clock> clock;
  // The app's Documents folder (the store folder and the older single file live in it); empty:
  // AppFolders::documents() at each use.
  std::filesystem::path documentsFolder;
  // How long a statement waits for a store file that another connection holds locked.
  std::chrono::milliseconds busyTimeout{5000};
  // The client of the adapter sync's requests; null: ResourceClient::shared(), taken at each exchange.
  std::shared_ptr<ResourceClient> resourceClient;

  // The members above with their defaults filled in.
  UserDefaults& defaults() const { return userDefaults ? *userDefaults : UserDefaults::standard(); }
  Date now() const { return clock ? clock->now() : Clock::current()->now(); }
  std::shared_ptr<ResourceClient> client() const { return resourceClient ? resourceClient : ResourceClient::shared(); }
  // Throws std::runtime_error (from AppFolders) when no home folder can be found.
  std::filesystem::path documents() const;
  // <documents>/hrkovalt (not created).
  std::filesystem::path storeFolder() const;
};

}  // namespace qv

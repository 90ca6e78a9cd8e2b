#include "app/AppEnvironment.h"

#include "platform/security/DeferredKeychain.h"

namespace qv {

std::shared_ptr<Keychain> AppEnvironment::appKeychain() { return Keychain::sharedPointer(); }

AppEnvironment AppEnvironment::makeDefault() {
  AppEnvironment environment;
  environment.mainLoop = &MainLoop::main();
  environment.notificationCenter = &NotificationCenter::defaultCenter();
  // The process's one preferences object and keychain: every part of the app must see the same file
  // through the same object (its lock and its cache). The keychain's files open on its first use.
  environment.userDefaults = std::shared_ptr<UserDefaults>(&UserDefaults::standard(), [](UserDefaults*) {});
  environment.keychain = std::make_shared<DeferredKeychain>(appKeychain);
  environment.clock = Clock::current();
  environment.bundle = std::make_shared<const Bundle>(Bundle::main());
  return environment;
}

}  // namespace qv

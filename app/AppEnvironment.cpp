#include "app/AppEnvironment.h"

#include "platform/security/DeferredKeychain.h"

namespace qv {

namespace {

// Asks whichever prompt the running host has installed at the moment of asking: the host puts its
// prompt in place when it starts, after main() has built the environment.
class HostAuthenticator final : public Authenticator {
 public:
  AuthenticationAnswer requestPasscode(const AuthenticationRequest& request) override {
    std::shared_ptr<Authenticator> prompt = Authenticator::current();
    if (!prompt) return AuthenticationAnswer{};
    return prompt->requestPasscode(request);
  }
  void showLockout(const AuthenticationRequest& request, double secondsLeft) override {
    if (std::shared_ptr<Authenticator> prompt = Authenticator::current()) prompt->showLockout(request, secondsLeft);
  }
};

}  // namespace

std::shared_ptr<Keychain> AppEnvironment::appKeychain() { return Keychain::sharedPointer(); }

AppEnvironment AppEnvironment::makeDefault() {
  AppEnvironment environment;
  environment.mainLoop = &MainLoop::main();
  environment.backgroundQueue = &BackgroundQueue::shared();
  environment.notificationCenter = &NotificationCenter::defaultCenter();
  // The process's one preferences object and keychain: every part of the app must see the same file
  // through the same object (its lock and its cache). The keychain's files open on its first use.
  environment.userDefaults = std::shared_ptr<UserDefaults>(&UserDefaults::standard(), [](UserDefaults*) {});
  environment.keychain = std::make_shared<DeferredKeychain>(appKeychain);
  environment.clock = Clock::current();
  environment.bundle = std::make_shared<const Bundle>(Bundle::main());
  environment.authenticator = std::make_shared<HostAuthenticator>();
  return environment;
}

KovaltEnvironment AppEnvironment::kovalt() const {
  KovaltEnvironment store;
  store.keychain = keychain;
  store.userDefaults = userDefaults;
  store.clock = clock;
  store.documentsFolder = documentsFolder;
  store.resourceClient = resourceClient;
  return store;
}

}  // namespace qv

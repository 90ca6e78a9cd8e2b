#include "app/AppEnvironment.h"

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

AppEnvironment AppEnvironment::makeDefault() {
  AppEnvironment environment;
  environment.mainLoop = &MainLoop::main();
  environment.backgroundQueue = &BackgroundQueue::shared();
  environment.notificationCenter = &NotificationCenter::defaultCenter();
  // The process's one preferences object and keychain: every part of the app must see the same file
  // through the same object (its lock and its cache).
  environment.userDefaults = std::shared_ptr<UserDefaults>(&UserDefaults::standard(), [](UserDefaults*) {});
  environment.keychain = Keychain::sharedPointer();
  environment.clock = Clock::current();
  environment.documentsFolder = AppFolders::documents();
  environment.libraryFolder = AppFolders::library();
  environment.bundle = std::make_shared<const Bundle>(Bundle::main());
  environment.resourceClient = ResourceClient::shared();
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

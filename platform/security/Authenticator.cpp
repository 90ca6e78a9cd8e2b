#include "platform/security/Authenticator.h"

#include <mutex>

namespace qv {

namespace {
std::mutex currentMutex;
std::shared_ptr<Authenticator> currentAuthenticator;
}  // namespace

void Authenticator::showLockout(const AuthenticationRequest&, double) {}

std::shared_ptr<Authenticator> Authenticator::current() {
  std::lock_guard lock(currentMutex);
  return currentAuthenticator;
}

std::shared_ptr<Authenticator> Authenticator::setCurrent(std::shared_ptr<Authenticator> authenticator) {
  std::lock_guard lock(currentMutex);
  std::swap(currentAuthenticator, authenticator);
  return authenticator;
}

}  // namespace qv

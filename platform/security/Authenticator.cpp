/*
 * Keeps the process-wide authenticator in an atomic shared_ptr, so current() and setCurrent() may
 * race across threads; showLockout's default does nothing.
 */
#include "platform/security/Authenticator.h"

#include <atomic>

namespace qv {

namespace {
std::atomic<std::shared_ptr<Authenticator>> currentAuthenticator;
}  // namespace

void Authenticator::showLockout(const AuthenticationRequest&, double) {}

std::shared_ptr<Authenticator> Authenticator::current() { return currentAuthenticator.load(); }

std::shared_ptr<Authenticator> Authenticator::setCurrent(std::shared_ptr<Authenticator> authenticator) {
  return currentAuthenticator.exchange(std::move(authenticator));
}

}  // namespace qv

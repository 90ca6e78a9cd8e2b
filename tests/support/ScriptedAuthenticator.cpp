/*
 * Holds scripted answers in a deque consumed from the front, and every request and lockout in
 * vectors, all behind one mutex so a test may push answers from one thread while another prompts.
 */
#include "tests/support/ScriptedAuthenticator.h"

namespace qv::test {

// No lock: the object cannot be shared before it is built.
ScriptedAuthenticator::ScriptedAuthenticator(std::vector<AuthenticationAnswer> answers)
    : script_(answers.begin(), answers.end()) {}

void ScriptedAuthenticator::push(AuthenticationAnswer answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(answer));
}

AuthenticationAnswer ScriptedAuthenticator::requestPasscode(const AuthenticationRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded even when the script is empty, so requests() also shows prompts nobody scripted.
  requests_.push_back(request);
  if (script_.empty()) return AuthenticationAnswer::unavailable();
  AuthenticationAnswer answer = std::move(script_.front());
  script_.pop_front();
  return answer;
}

void ScriptedAuthenticator::showLockout(const AuthenticationRequest&, double secondsLeft) {
  std::lock_guard lock(mutex_);
  lockouts_.push_back(secondsLeft);
}

std::vector<double> ScriptedAuthenticator::lockouts() const {
  std::lock_guard lock(mutex_);
  return lockouts_;
}

std::vector<AuthenticationRequest> ScriptedAuthenticator::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedAuthenticator::remaining() const {
  std::lock_guard lock(mutex_);
  return script_.size();
}

}  // namespace qv::test

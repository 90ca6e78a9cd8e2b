#pragma once
// Test double: an authenticator that plays a script of answers instead of asking anyone.
//
// Each requestPasscode() takes the next scripted answer in order and records the request. When the
// script is used up it answers Unavailable, so an unexpected prompt fails instead of passing. A
// lockout shown is recorded apart, and takes no answer.

#include "platform/security/Authenticator.h"

#include <deque>
#include <mutex>
#include <vector>

namespace qv::test {

class ScriptedAuthenticator final : public Authenticator {
 public:
  ScriptedAuthenticator() = default;
  explicit ScriptedAuthenticator(std::vector<AuthenticationAnswer> answers);

  // Appends answers to the script. Any thread.
  void push(AuthenticationAnswer answer);
  void enter(const std::string& passcode) { push(AuthenticationAnswer::entered(passcode)); }
  void cancel() { push(AuthenticationAnswer::cancelled()); }

  AuthenticationAnswer requestPasscode(const AuthenticationRequest& request) override;
  // Records the lockout shown, with its seconds left.
  void showLockout(const AuthenticationRequest& request, double secondsLeft) override;

  // Every request received so far, oldest first.
  std::vector<AuthenticationRequest> requests() const;
  // Answers not yet used.
  std::size_t remaining() const;
  // The seconds left of every lockout shown so far, oldest first.
  std::vector<double> lockouts() const;

 private:
  mutable std::mutex mutex_;
  std::deque<AuthenticationAnswer> script_;
  std::vector<AuthenticationRequest> requests_;
  std::vector<double> lockouts_;
};

}  // namespace qv::test

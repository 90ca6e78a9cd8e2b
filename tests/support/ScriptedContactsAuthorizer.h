#pragma once
// Test double: a contacts authorizer whose decision and answer the test sets.
//
// It answers `status`, and when asked while it is NotDetermined, answers `answer` and takes the
// matching status (Authorized or Denied), as a user's choice would. Counts the questions that reached
// it. Any thread.

#include "platform/device/contacts/ContactsAuthorizer.h"

#include <atomic>

namespace qv::test {

class ScriptedContactsAuthorizer final : public ContactsAuthorizer {
 public:
  explicit ScriptedContactsAuthorizer(ABAuthorizationStatus status, bool answer = false)
      : status_(status), answer_(answer) {}

  ABAuthorizationStatus authorizationStatus() override { return status_.load(); }
  bool requestAccess() override;

  // How many times requestAccess() was called.
  int requests() const { return requests_.load(); }

 private:
  std::atomic<ABAuthorizationStatus> status_;
  const bool answer_;
  std::atomic<int> requests_{0};
};

}  // namespace qv::test

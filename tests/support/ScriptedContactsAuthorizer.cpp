/*
 * Simulates one user decision: only a request made while NotDetermined changes the status.
 */
#include "tests/support/ScriptedContactsAuthorizer.h"

namespace qv::test {

bool ScriptedContactsAuthorizer::requestAccess() {
  ++requests_;
  ABAuthorizationStatus expected = ABAuthorizationStatus::NotDetermined;
  // The compare-exchange leaves a status that is already decided unchanged.
  status_.compare_exchange_strong(expected,
                                  answer_ ? ABAuthorizationStatus::Authorized : ABAuthorizationStatus::Denied);
  return status_.load() == ABAuthorizationStatus::Authorized;
}

}  // namespace qv::test

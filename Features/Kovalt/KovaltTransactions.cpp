// The one store-wide transaction. The statement and the change of the transaction flag run as one
// piece of work on the operation queue, so a batch running on the queue never sees the flag change
// half-way through it.

#include "Features/Kovalt/Kovalt.h"

#include "Features/Kovalt/KovaltCollection.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/KovaltFacadeSupport.h"
#include "Features/Kovalt/KovaltQueue.h"

namespace qv {

using namespace kovalt_facade;

namespace {

// The failure line of each code the queue's transaction work answers.
std::string_view transactionLabel(int code) {
  switch (code) {
    case KOV_ALT_TRANSACTION_IN_PROGRESS:
      return "KOV_ALT_TRANSACTION_IN_PROGRESS";
    case KOV_ALT_NO_TRANSACTION_IN_PROGRESS:
      return "KOV_ALT_NO_TRANSACTION_IN_PROGRESS";
    default:
      return "KOV_ALT_TRANSACTION_FAILURE";
  }
}

// Runs one transaction step on the open store's queue, with its failure line and analytics record.
bool runTransactionStep(KovaltState& state, const char* operation, int (KovaltQueue::*step)(), Error* error) {
  try {
    const std::int64_t start = analyticsStart(state);
    int code = KOV_ALT_RC_OK;
    if (auto queue = state.currentQueue()) {
      code = ((*queue).*step)();
      if (code != KOV_ALT_RC_OK) reportFailure(error, transactionLabel(code), code);
    } else {
      code = KOV_ALT_DATABASE_NOT_OPEN;
      reportFailure(error, "KOV_ALT_DATABASE_NOT_OPEN", code);
    }
    analyticsRecord(state, "", operation, start, code);
    return code == KOV_ALT_RC_OK;
  } catch (const std::exception& e) {
    KovaltErrors::logException(e);
    return false;
  }
}

}  // namespace

bool Kovalt::startTransactionAndReturnError(Error* error) {
  return runTransactionStep(*state_, "startTransaction", &KovaltQueue::startStoreWideTransaction, error);
}

// Once the transaction has ended (however it ended: a failed COMMIT is rolled back), the pushes
// and confirmations held for it go on; only what was committed is pushed.
bool Kovalt::commitTransactionAndReturnError(Error* error) {
  const bool active = state_->_isTransactionInProgress();
  const bool committed =
      runTransactionStep(*state_, "commitTransaction", &KovaltQueue::commitStoreWideTransaction, error);
  if (active && !state_->_isTransactionInProgress()) KovaltCollection::_storeWideTransactionEnded(state_, committed);
  return committed;
}

bool Kovalt::rollbackTransactionAndReturnError(Error* error) {
  const bool active = state_->_isTransactionInProgress();
  const bool rolledBack =
      runTransactionStep(*state_, "rollbackTransaction", &KovaltQueue::rollbackStoreWideTransaction, error);
  if (active && !state_->_isTransactionInProgress()) KovaltCollection::_storeWideTransactionEnded(state_, false);
  return rolledBack;
}

}  // namespace qv
